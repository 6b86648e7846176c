// The SMTP transcript for administrators ("SMTP TRACE" 1): what each run
// said to the server and heard back, line by line with the time, the TLS
// protocol and cipher, but never the message content, and with every AUTH
// response masked. Kept in one file in the log folder whose size is
// bounded: the oldest dialogues go first.
#pragma once
#include <cstddef>
#include <string>

#define SMTP_TRACE_FILE_NAME "SmtpTrace.log"
// The transcript file never grows beyond this; one run's part of it stays
// within the second limit (a dialogue with thousands of recipients).
const size_t SMTP_TRACE_FILE_LIMIT = 1024 * 1024;
const size_t SMTP_TRACE_RUN_LIMIT = 64 * 1024;
// A line of the transcript shows at most this many bytes of what was said.
const size_t SMTP_TRACE_LINE_LIMIT = 512;
// What stands for a secret.
#define SMTP_TRACE_MASK "********"
// Every dialogue begins with a line that starts so.
#define SMTP_TRACE_RUN_MARK "=== "

// The line as it may stand in the transcript. "AUTH <mechanism> <initial
// response>" keeps the command and the mechanism and masks the rest; any
// other line within an AUTH exchange (inAuthExchange) is a response and is
// replaced by the mask entirely. Line ends are dropped, control and 8-bit
// bytes are shown as "\xNN", and the line is cut at SMTP_TRACE_LINE_LIMIT.
std::string TraceClientLine(const char* line, size_t length, bool inAuthExchange);

// A server reply block as transcript text: one "S: " line per line of the
// reply, shown like client lines.
void TraceServerLines(const char* reply, size_t length, const char* time, std::string* out);

// Shows bytes safely: printable ASCII as they are, the rest as "\xNN".
std::string TraceShowBytes(const char* bytes, size_t length);

// Appends "time<blank>prefix text" CR LF to the run's transcript unless the
// run's part is full; the first line that does not fit is replaced by a
// note that the rest was left out.
void TraceAppend(std::string* run, const char* time, const char* prefix, const std::string& text);

// The transcript file's new contents: existing followed by addition, with
// the oldest dialogues dropped (at a run mark, else at a line end) until it
// fits limit. An addition larger than limit keeps its newest lines only.
std::string TrimTranscript(const std::string& existing, const std::string& addition, size_t limit);
