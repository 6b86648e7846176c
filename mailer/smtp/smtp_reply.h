// Byte-level half of the SMTP client: what counts as a successful reply for
// each command, when a reply is complete, the AUTH mechanisms a server
// offers, how a failed reply becomes a result code, and the formatter that
// builds every command and header line within its buffer.
#pragma once
#include <cstddef>
#include <cstdint>

// The kind of reply a step expects; decides which codes count as success.
enum class ReplyKind : int {
    Greeting = 0,
    Hello = 1,
    MailFrom = 2,
    RcptTo = 3,
    Data = 4,
    EndOfData = 5,
    Quit = 6,
    AuthChallenge = 7,
    AuthResult = 8,
    Reset = 9,
    StartTls = 10,          // STARTTLS: only 220 lets the handshake begin
};

// Returned by every step whose send failed, timed out, or whose receive
// failed, timed out or found the connection closed.
const int TransportFailure = 65535;

// What the log and the notice say, before the figures, when the server's
// SIZE limit is below the mail's size and nothing was sent.
const char MESSAGE_TOO_LARGE_TEXT[] = "the scan is too large for the server";
// Why a run with an empty SERV setting connects nowhere; the log status says it.
const char NO_MAIL_SERVER_TEXT[] = "no mail server is set: SERV is empty";

const int SMTP_BLOCK_SIZE = 2048;       // one receive of a reply
const int SMTP_COMMAND_SIZE = 2048;     // one formatted command or header line
const int AUTH_MECHANISM_SLOTS = 10;    // names beyond the tenth are ignored

// Waits in seconds (RFC 5321 section 4.5.3.2) for each step of the
// dialogue; an administrator may replace all of them by one value.
const uint32_t SMTP_CONNECT_WAIT = 60;
const uint32_t SMTP_COMMAND_SEND_WAIT = 300;
const uint32_t SMTP_DATA_BLOCK_WAIT = 180;
// The whole TLS handshake, from the first byte to the last.
const uint32_t SMTP_TLS_HANDSHAKE_WAIT = 120;
uint32_t ReplyWaitSeconds(ReplyKind kind);

// True when code is in the set the kind accepts as success.
bool IsAcceptedReply(ReplyKind kind, int code);

// Collects one reply from the blocks that recv returns.
struct ReplyState {
    char head[3];           // the reply's first three characters
    int headLength;
    char pattern[4];        // the three code characters and a blank
    char lineHead[4];       // first characters of the line in progress
    int lineHeadLength;
    char lastByte;          // last byte received, across blocks
    bool finalLineSeen;     // the last line ended was a final line
};

void ReplyStateInit(ReplyState* state);

// Feeds one received block. Returns 1 when the reply is complete: the
// block's fourth character is a blank and it ends with CR LF; or it holds
// the code pattern anywhere and ends with CR LF; or it begins with CR LF;
// or the last line received (assembled across blocks) is a final line
// "ddd text" ending with CR LF. Returns 0 when more blocks are needed.
int ReplyFeedBlock(ReplyState* state, const char* block, size_t length);

// Feeds received bytes up to the end of the reply's first final line
// ("ddd text" or "ddd" with CR LF), for replies that may be followed by the
// next one in the same receive (a pipelined group). *consumed tells how many
// bytes belong to this reply. Returns 1 when the reply is complete, 0 when
// all bytes were taken and more are needed.
int ReplyFeedUntilFinalLine(ReplyState* state, const char* block, size_t length, size_t* consumed);

// The SIZE extension (RFC 1870) in a reply to EHLO: 0 when it is not
// listed; 1 when it is, with *limit the largest message the server takes
// (0: no limit given, or "SIZE 0"). A number that does not fit 64 bits
// counts as no limit.
int EhloSizeLimit(const char* reply, size_t length, uint64_t* limit);

// "12,345,678" of a byte count, cut to outputSize.
void FormatByteCount(uint64_t count, char* output, size_t outputSize);

// The reply code from the first three characters: 100 x first + 10 x second
// + third. Anything but three digits, or a first digit 0, is not a reply
// code and gives TransportFailure, so that garbage can never read as 0.
int ReplyCode(const ReplyState& state);

// Rebuilds a mechanism list from a reply block: from the first "AUTH" to the
// next LF, pieces split at blanks and CRs that equal "CRAM-MD5", "PLAIN",
// "LOGIN" or "DIGEST-MD5" exactly append their numbers. Returns the count.
int ParseAuthMechanisms(const char* block, size_t length, int* mechanisms, int capacity);

// Copies the block from its fifth character on (the reply text after the
// code and separator, line end included) into text, cut to textSize.
void CopyReplyText(const char* block, size_t length, char* text, size_t textSize);

// The last non-empty line of a reply block without its line end, control
// characters shown as blanks, cut to lineSize: what the server said when it
// refused.
void CopyLastReplyLine(const char* block, size_t length, char* line, size_t lineSize);

// Result code of a dialogue step that failed after the greeting: a transport
// failure (timeout, dropped connection, failed send) is transient like a 4xx
// reply and gives 22, so the job is kept for another try; a reply code goes
// through MapReplyCode.
int MapStepFailure(int reply);

// Result code for a refusing reply: 400-499 -> 22, 500-549 and 560-599 ->
// 23, 550-559 -> 24, anything else (below 400, 600 and above, 65535) -> 25.
int MapReplyCode(int code);

// Formats a command or header line from a format whose only placeholders are
// "%s" (at most two, filled by first and second in order). CR and LF are
// removed from the inserted values, so a value can never end the line early
// or smuggle in another command. Returns the length, or -1 (output emptied)
// when the line would not fit outputSize including the NUL.
int FormatCommandLine(char* output, size_t outputSize, const char* format, const char* first,
                      const char* second = nullptr);
