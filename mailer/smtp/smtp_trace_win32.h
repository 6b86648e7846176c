// The transcript of the SMTP dialogues of one run, gathered while they run
// and appended to the transcript file in the log folder afterwards.
#pragma once
#include "common/core/checked_path.h"
#include <cstddef>
#include <cstdint>

// "SMTP TRACE": set by the delivery run; off, nothing is gathered or written.
extern bool smtpTraceEnabled;

// Begins the transcript of one dialogue with its time, server and security.
void SmtpTraceBegin(const char* host, uint16_t port, int security, bool verify);
// The same mark for a run whose mail goes through Microsoft Graph at
// graphUrl (its own address, port included) instead of an SMTP server.
void SmtpTraceBeginGraph(const char* graphUrl);
// A command line the client sent (masked as smtp_trace.h says).
void SmtpTraceClient(const char* line, size_t length);
// A whole reply the server sent.
void SmtpTraceReply(const char* reply, size_t length);
// Message content went out: counted, never shown.
void SmtpTraceContent(size_t length);
// A note of the client's own ("TLS 1.2, AES-256 ...", "connection failed").
void SmtpTraceNote(const char* text);
// Within an AUTH exchange every client line but the AUTH command is masked.
void SmtpTraceAuthExchange(bool active);
// Appends what was gathered to SMTP_TRACE_FILE_NAME in the log folder
// (keeping the file within its bound) and starts afresh. Without a log
// folder nothing is written. The file is opened through the checked open: a
// link in its place is neither written nor cut, and refusal says why.
struct OpenRefusal;
void SmtpTraceWrite(const CheckedFolder& logFolder, OpenRefusal* refusal);
