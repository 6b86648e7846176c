// Transcript lines, masks and the bound of the transcript file.
#include "smtp/smtp_trace.h"

#include <cstdio>
#include <cstring>

#include "common/core/text.h"

std::string TraceShowBytes(const char* bytes, size_t length)
{
    std::string out;
    char escaped[8];
    for (size_t i = 0; i < length && out.size() < SMTP_TRACE_LINE_LIMIT; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    if (out.size() > SMTP_TRACE_LINE_LIMIT) out.resize(SMTP_TRACE_LINE_LIMIT);
    return out;
}

std::string TraceClientLine(const char* line, size_t length, bool inAuthExchange)
{
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    // A response of an exchange is base64 and never holds a blank, so it
    // cannot be taken for the AUTH command itself.
    if (length >= 5 && AsciiEqualNoCase(line, "AUTH ", 5)) {
        // Keep "AUTH MECHANISM", mask whatever follows it.
        size_t end = 5;
        while (end < length && line[end] != ' ') ++end;
        std::string shown = TraceShowBytes(line, end);
        if (end < length) shown += " " SMTP_TRACE_MASK;
        return shown;
    }
    if (inAuthExchange) return SMTP_TRACE_MASK;
    return TraceShowBytes(line, length);
}

void TraceServerLines(const char* reply, size_t length, const char* time, std::string* out)
{
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && reply[end] != '\n') ++end;
        size_t textEnd = end;
        if (textEnd > start && reply[textEnd - 1] == '\r') --textEnd;
        TraceAppend(out, time, "S: ", TraceShowBytes(reply + start, textEnd - start));
        start = end + 1;
    }
}

void TraceAppend(std::string* run, const char* time, const char* prefix, const std::string& text)
{
    static const std::string full = "(transcript of this run full: the rest is left out)\r\n";
    // Once the note is there, nothing follows it.
    if (run->size() >= full.size() && run->compare(run->size() - full.size(), full.size(), full) == 0) return;
    std::string line = std::string(time) + " " + prefix + text + "\r\n";
    if (run->size() + line.size() + full.size() > SMTP_TRACE_RUN_LIMIT) {
        *run += full;
        return;
    }
    *run += line;
}

std::string TrimTranscript(const std::string& existing, const std::string& addition, size_t limit)
{
    std::string all = existing + addition;
    if (all.size() <= limit) return all;
    size_t cut = all.size() - limit;
    // The first dialogue that starts at or after the cut, else the first line.
    size_t mark = all.find("\r\n" SMTP_TRACE_RUN_MARK, cut > 2 ? cut - 2 : 0);
    if (mark != std::string::npos) return all.substr(mark + 2);
    size_t line = all.find("\r\n", cut);
    return line == std::string::npos ? std::string() : all.substr(line + 2);
}
