// Gathering and writing the SMTP transcript.
#include "smtp/smtp_trace_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/path.h"
#include "common/win32/protected_file_win32.h"
#include "smtp/smtp_trace.h"
#include "smtp/tls_records.h"

// Read by every trace function: while false, nothing is gathered, and any gathered text is not
// written.
bool smtpTraceEnabled = false;

namespace {

// The transcript of the current run. SmtpTraceWrite empties it by swapping it out.
std::string runText;
// Set by SmtpTraceAuthExchange; TraceClientLine masks non-AUTH lines while it is set.
bool inAuth = false;
// Content bytes sent since the last transcript line. They are written as a single note when the
// next line is added.
unsigned long long contentBytes = 0;

// How long the file is waited for while another mailer writes to it.
const DWORD TRACE_OPEN_WAIT_MS = 5000;

// With the date for the run mark line; otherwise as hh:mm:ss.mmm for each dialogue line.
void Clock(char* text, size_t size, bool withDate)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (withDate)
        snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond);
    else
        snprintf(text, size, "%02d:%02d:%02d.%03d", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

// Notes the message content that went out since the last line.
void FlushContent()
{
    // No note when no content went out.
    if (contentBytes == 0) return;
    char time[32], note[96];
    Clock(time, sizeof time, false);
    snprintf(note, sizeof note, "(message content, %llu bytes, not recorded)", contentBytes);
    TraceAppend(&runText, time, "C: ", note);
    contentBytes = 0;
}

}  // namespace

void SmtpTraceBegin(const char* host, uint16_t port, int security, bool verify)
{
    if (!smtpTraceEnabled) return;
    // A content count left over from an earlier dialogue is dropped, not noted.
    inAuth = false;
    contentBytes = 0;
    char time[32], line[200];
    Clock(time, sizeof time, true);
    const char* mode = security == SMTP_SECURITY_NONE       ? "plain SMTP"
                       : security == SMTP_SECURITY_STARTTLS ? "STARTTLS required"
                       : security == SMTP_SECURITY_IMPLICIT ? "TLS from the first byte"
                                                            : "unknown SMTP SECURITY value";
    // The host passes through TraceShowBytes, so control bytes in it cannot break the line; a null
    // host shows as empty.
    snprintf(line, sizeof line, "mailer %lu to %s port %u, %s%s", (unsigned long)GetCurrentProcessId(),
             TraceShowBytes(host ? host : "", host ? strlen(host) : 0).c_str(), (unsigned)port, mode,
             security == SMTP_SECURITY_NONE ? "" : verify ? ", certificate checked" : ", certificate NOT checked");
    // "=== date time mailer ...": the run mark opens the line.
    std::string stamp = std::string(time) + " ";
    // "===" goes in the time slot and the date stamp in the prefix slot, so the line begins with
    // the run mark that TrimTranscript looks for.
    TraceAppend(&runText, "===", stamp.c_str(), line);
}

void SmtpTraceBeginGraph(const char* graphUrl)
{
    if (!smtpTraceEnabled) return;
    inAuth = false;
    contentBytes = 0;
    char time[32], line[200];
    Clock(time, sizeof time, true);
    snprintf(line, sizeof line, "mailer %lu to Microsoft Graph at %s, HTTPS, certificate checked",
             (unsigned long)GetCurrentProcessId(),
             TraceShowBytes(graphUrl ? graphUrl : "", graphUrl ? strlen(graphUrl) : 0).c_str());
    std::string stamp = std::string(time) + " ";
    TraceAppend(&runText, "===", stamp.c_str(), line);
}

void SmtpTraceClient(const char* line, size_t length)
{
    if (!smtpTraceEnabled) return;
    // Pending content is noted first, so the transcript keeps the order in which things were sent.
    FlushContent();
    char time[32];
    Clock(time, sizeof time, false);
    TraceAppend(&runText, time, "C: ", TraceClientLine(line, length, inAuth));
}

void SmtpTraceReply(const char* reply, size_t length)
{
    if (!smtpTraceEnabled) return;
    FlushContent();
    char time[32];
    Clock(time, sizeof time, false);
    // Every line of the reply is stamped with the same time.
    TraceServerLines(reply, length, time, &runText);
}

void SmtpTraceContent(size_t length)
{
    // Only counted here; FlushContent writes the count.
    if (smtpTraceEnabled) contentBytes += length;
}

void SmtpTraceNote(const char* text)
{
    if (!smtpTraceEnabled) return;
    FlushContent();
    char time[32];
    Clock(time, sizeof time, false);
    TraceAppend(&runText, time, "-- ", text);
}

// Sets the flag even when tracing is off; nothing is written either way.
void SmtpTraceAuthExchange(bool active) { inAuth = active; }

void SmtpTraceWrite(const CheckedFolder& logFolder, OpenRefusal* refusal)
{
    // Cleared first, so the caller sees an empty reason when nothing was refused.
    if (refusal) refusal->text[0] = 0;
    if (!smtpTraceEnabled || runText.empty()) return;
    std::string addition;
    // The run's text is taken before any checks, so it is discarded if the file cannot be written.
    addition.swap(runText);
    char path[PATH_SIZE];
    if (!logFolder.path[0]) return;
    int n = snprintf(path, sizeof path, "%s\\%s", logFolder.path, SMTP_TRACE_FILE_NAME);
    // A path that would be cut short is not opened.
    if (n < 0 || size_t(n) >= sizeof path) return;

    // Opened without sharing: another mailer appending at the same moment
    // is waited for a bounded time.
    HANDLE file = INVALID_HANDLE_VALUE;
    // Retried every 50 ms, for up to 5000 ms in total, only while the file is held by another
    // writer; any other error stops at once. The unsigned subtraction of tick counts still works
    // when the counter wraps.
    DWORD start = GetTickCount();
    for (;;) {
        file = OpenCheckedFile(logFolder, path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, refusal);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
            GetTickCount() - start >= TRACE_OPEN_WAIT_MS)
            break;
        Sleep(50);
    }
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    // A size that cannot be read is treated as an empty file.
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) size = 0;
    unsigned long long existingSize = (unsigned long long)high << 32 | size;
    DWORD written = 0;
    // When both fit within the bound, the addition is simply appended at the end.
    if (existingSize + addition.size() <= SMTP_TRACE_FILE_LIMIT) {
        SetFilePointer(file, 0, nullptr, FILE_END);
        WriteFile(file, addition.data(), DWORD(addition.size()), &written, nullptr);
        CloseHandle(file);
        return;
    }
    // Too big: keep the newest part, read from the end of the file.
    std::string existing;
    // At most the bound is read, taken from the end of the file; the offset is split into the high
    // and low halves that SetFilePointer takes.
    unsigned long long keep = existingSize < SMTP_TRACE_FILE_LIMIT ? existingSize : SMTP_TRACE_FILE_LIMIT;
    LONG offsetHigh = LONG((existingSize - keep) >> 32);
    // INVALID_SET_FILE_POINTER can be a valid low half, so the error code decides whether the seek
    // failed; after a failed seek, existing stays empty.
    if (SetFilePointer(file, LONG((existingSize - keep) & 0xFFFFFFFF), &offsetHigh, FILE_BEGIN) !=
            INVALID_SET_FILE_POINTER ||
        GetLastError() == NO_ERROR) {
        existing.resize(size_t(keep));
        DWORD got = 0;
        if (!existing.empty() && !ReadFile(file, &existing[0], DWORD(existing.size()), &got, nullptr)) got = 0;
        existing.resize(got);
    }
    // For an existing 1,000,000 bytes plus 100,000, the total of 1,100,000 passes 1,048,576, so at
    // least 51,424 bytes go from the front, cut at the next run mark.
    std::string contents = TrimTranscript(existing, addition, SMTP_TRACE_FILE_LIMIT);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    WriteFile(file, contents.data(), DWORD(contents.size()), &written, nullptr);
    // The file is rewritten from its start and cut at the new length, so no old bytes remain past
    // the shorter contents.
    SetEndOfFile(file);
    CloseHandle(file);
}
