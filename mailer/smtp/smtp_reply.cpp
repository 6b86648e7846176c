// Reply rules and command formatting of the SMTP client.
#include "smtp_reply.h"

#include <cstdio>
#include <cstring>

#include "auth.h"
#include "common/core/text.h"
#include "control/result_codes.h"

namespace {

// Only the first count entries of codes are in use; the rest are zero and never compared, because
// IsAcceptedReply stops at count.
struct AcceptedCodes {
    int count;
    int codes[6];
};

// Indexed by ReplyKind.
const AcceptedCodes kAccepted[] = {
    {6, {220, 250, 354, 221, 334, 235}},    // Greeting
    {5, {250, 354, 221, 334, 235}},         // Hello
    {5, {250, 354, 221, 334, 235}},         // MailFrom
    {5, {250, 354, 221, 334, 235}},         // RcptTo
    {5, {354, 250, 221, 334, 235}},         // Data
    {4, {250, 221, 334, 235}},              // EndOfData
    {4, {221, 250, 334, 235}},              // Quit
    {2, {334, 235}},                        // AuthChallenge
    {1, {235}},                             // AuthResult
    {3, {250, 334, 235}},                   // Reset
    {1, {220}},                             // StartTls
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Looks only at this block's last two bytes, so a CR LF split across two receives is not seen
// here; the lastByte tracking in ReplyFeedBlock covers that case.
bool EndsWithCrLf(const char* block, size_t length)
{
    return length >= 2 && block[length - 2] == '\r' && block[length - 1] == '\n';
}

// A plain forward scan; an empty needle, or one longer than the block, never matches.
bool Contains(const char* block, size_t length, const char* needle, size_t needleLength)
{
    if (needleLength == 0 || length < needleLength) return false;
    for (size_t i = 0; i + needleLength <= length; ++i)
        if (std::memcmp(block + i, needle, needleLength) == 0) return true;
    return false;
}

}  // namespace

// The 354 after DATA gets 120 seconds and the reply to the end of data gets 600; every other kind
// gets 300.
uint32_t ReplyWaitSeconds(ReplyKind kind)
{
    switch (kind) {
    case ReplyKind::Data: return 120;
    case ReplyKind::EndOfData: return 600;
    default: return 300;
    }
}

// A kind outside the table's range is never accepted.
bool IsAcceptedReply(ReplyKind kind, int code)
{
    int index = int(kind);
    if (index < 0 || index >= int(sizeof(kAccepted) / sizeof(kAccepted[0]))) return false;
    for (int i = 0; i < kAccepted[index].count; ++i)
        if (kAccepted[index].codes[i] == code) return true;
    return false;
}

void ReplyStateInit(ReplyState* state) { std::memset(state, 0, sizeof(*state)); }

// State carries across calls. head is the first three bytes of the whole reply, not of each line.
// pattern is those bytes plus a blank, such as "250 ". For the block "250-SIZE 100\r\n250 OK\r\n",
// block[3] is '-', so the first test fails. The block holds "250 " and ends with CR LF, so the
// result is 1.
int ReplyFeedBlock(ReplyState* state, const char* block, size_t length)
{
    bool lastLineFinal = false;
    for (size_t i = 0; i < length; ++i) {
        char c = block[i];
        if (state->headLength < 3) {
            state->head[state->headLength++] = c;
            if (state->headLength == 3) {
                std::memcpy(state->pattern, state->head, 3);
                state->pattern[3] = ' ';
            }
        }
        // At LF, the line is final when the byte before was CR and the line began with three
        // digits and then a blank or CR. For "250\r\n", lineHead becomes "250\r".
        if (c == '\n') {
            // "ddd text" CR LF, or "ddd" CR LF without text (RFC 5321 4.2).
            lastLineFinal = state->lastByte == '\r' && state->lineHeadLength == 4 &&
                            IsDigit(state->lineHead[0]) && IsDigit(state->lineHead[1]) &&
                            IsDigit(state->lineHead[2]) &&
                            (state->lineHead[3] == ' ' || state->lineHead[3] == '\r');
            state->finalLineSeen = lastLineFinal;
            state->lineHeadLength = 0;
        } else {
            // Any byte after an LF clears lastLineFinal, so the last test below counts a final
            // line only when it ends this very block.
            lastLineFinal = false;
            if (state->lineHeadLength < 4) state->lineHead[state->lineHeadLength++] = c;
        }
        state->lastByte = c;
    }
    // An empty block changes nothing and never completes a reply.
    if (length == 0) return 0;

    bool endsWithCrLf = EndsWithCrLf(block, length);
    // These tests see only the current block. A block whose fourth byte is a blank is taken as a
    // one-line reply, even when it is not the reply's first block.
    if (length >= 4 && block[3] == ' ' && endsWithCrLf) return 1;
    if (state->headLength == 3 && endsWithCrLf && Contains(block, length, state->pattern, 4)) return 1;
    if (length >= 2 && block[0] == '\r' && block[1] == '\n') return 1;
    // A final line whose start arrived in an earlier block.
    if (lastLineFinal) return 1;
    return 0;
}

// Bytes go in one at a time, so whatever follows the final line is never fed into this state. For
// "250 OK\r\n354 Go\r\n", *consumed is 8.
int ReplyFeedUntilFinalLine(ReplyState* state, const char* block, size_t length, size_t* consumed)
{
    for (size_t i = 0; i < length; ++i) {
        // One byte at a time through the same line tracking as whole blocks.
        ReplyFeedBlock(state, block + i, 1);
        // A line has just ended: the reply is complete when it was final.
        if (block[i] == '\n' && state->finalLineSeen) {
            *consumed = i + 1;
            return 1;
        }
    }
    *consumed = length;
    return 0;
}

// The first line is skipped because it holds the host name. Keyword text starts after the four
// characters of code and separator. The word must end there or be followed by a blank, so "SIZEX"
// does not match. For "250-SIZE 35882577\r\n", *limit becomes 35882577.
int EhloSizeLimit(const char* reply, size_t length, uint64_t* limit)
{
    *limit = 0;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < length) {
        size_t lineEnd = lineStart;
        while (lineEnd < length && reply[lineEnd] != '\n') ++lineEnd;
        size_t textEnd = lineEnd;
        if (textEnd > lineStart && reply[textEnd - 1] == '\r') --textEnd;
        size_t text = lineStart + 4;
        if (!first && text + 4 <= textEnd && AsciiEqualNoCase(reply + text, "SIZE", 4) &&
            (text + 4 == textEnd || reply[text + 4] == ' ')) {
            uint64_t value = 0;
            size_t at = text + 4;
            while (at < textEnd && reply[at] == ' ') ++at;
            bool overflow = false;
            // Digits end at the first non-digit. Once value*10+digit would pass UINT64_MAX,
            // overflow stays set, later digits are ignored, and the limit reads as 0.
            for (; at < textEnd && reply[at] >= '0' && reply[at] <= '9'; ++at) {
                unsigned digit = unsigned(reply[at] - '0');
                if (value > (UINT64_MAX - digit) / 10) overflow = true;
                else value = value * 10 + digit;
            }
            *limit = overflow ? 0 : value;
            return 1;
        }
        first = false;
        lineStart = lineEnd + 1;
    }
    return 0;
}

// For 1234567, n is 7, and a comma goes before i = 1 and i = 4, giving "1,234,567". Twenty digits
// need at most 26 bytes of grouped.
void FormatByteCount(uint64_t count, char* output, size_t outputSize)
{
    if (!output || outputSize == 0) return;
    char digits[32];
    int n = snprintf(digits, sizeof digits, "%llu", (unsigned long long)count);
    char grouped[48];
    size_t g = 0;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) grouped[g++] = ',';
        grouped[g++] = digits[i];
    }
    grouped[g] = 0;
    CopyText(output, outputSize, grouped);
}

// "250" gives 250, while "+OK" or "050" gives TransportFailure.
int ReplyCode(const ReplyState& state)
{
    if (state.headLength < 3) return TransportFailure;
    for (int i = 0; i < 3; ++i)
        if (!IsDigit(state.head[i])) return TransportFailure;
    if (state.head[0] == '0') return TransportFailure;
    return 100 * (state.head[0] - '0') + 10 * (state.head[1] - '0') + (state.head[2] - '0');
}

// Only the line holding the first "AUTH" is parsed, and names are compared case-sensitively.
// "250-AUTH PLAIN LOGIN\r\n" splits into "AUTH", "PLAIN", "LOGIN" and an empty piece, which yields
// the numbers for PLAIN and LOGIN. A name listed twice is appended twice, and matches beyond
// capacity are dropped.
int ParseAuthMechanisms(const char* block, size_t length, int* mechanisms, int capacity)
{
    static const int kNumbers[] = {AUTH_CRAM_MD5, AUTH_PLAIN, AUTH_LOGIN, AUTH_DIGEST_MD5};
    int count = 0;
    size_t start = length;
    for (size_t i = 0; i + 4 <= length; ++i)
        if (std::memcmp(block + i, "AUTH", 4) == 0) {
            start = i;
            break;
        }
    size_t end = start;
    while (end < length && block[end] != '\n') ++end;

    size_t pieceStart = start;
    for (size_t i = start; i <= end; ++i) {
        bool separator = i == end || block[i] == ' ' || block[i] == '\r';
        if (!separator) continue;
        size_t pieceLength = i - pieceStart;
        for (int m : kNumbers) {
            const char* name = AuthMechanismName(m);
            if (pieceLength == std::strlen(name) && std::memcmp(block + pieceStart, name, pieceLength) == 0 &&
                count < capacity)
                mechanisms[count++] = m;
        }
        pieceStart = i + 1;
    }
    return count;
}

// Copying starts at index 4 whatever the block holds, stops at a NUL byte, and gives empty text
// for a block of four bytes or fewer.
void CopyReplyText(const char* block, size_t length, char* text, size_t textSize)
{
    if (!text || textSize == 0) return;
    size_t n = 0;
    for (size_t i = 4; i < length && n + 1 < textSize && block[i]; ++i) text[n++] = block[i];
    text[n] = 0;
}

// For "250-a\r\n550 no\r\n", trailing CR and LF are stripped first and the line start is then
// found, giving "550 no".
void CopyLastReplyLine(const char* block, size_t length, char* line, size_t lineSize)
{
    if (!line || lineSize == 0) return;
    line[0] = 0;
    if (!block) return;
    // The last line that holds anything but its line end.
    size_t end = length;
    while (end > 0 && (block[end - 1] == '\n' || block[end - 1] == '\r')) --end;
    size_t start = end;
    while (start > 0 && block[start - 1] != '\n') --start;
    size_t n = 0;
    for (size_t i = start; i < end && n + 1 < lineSize; ++i) {
        unsigned char c = (unsigned char)block[i];
        if (c == 0) break;
        // Shown in a log and a mail: no control characters.
        line[n++] = (c < 0x20 || c == 0x7F) ? ' ' : char(c);
    }
    line[n] = 0;
}

// Without this test, MapReplyCode would turn 65535 into 25 and the job would count as a plain
// failure instead of one worth another try.
int MapStepFailure(int reply)
{
    return reply == TransportFailure ? RESULT_TEMPORARY_FAILURE : MapReplyCode(reply);
}

int MapReplyCode(int code)
{
    // A negative code becomes a huge unsigned value and ends up as 25.
    unsigned value = unsigned(code);
    if (value >= 400 && value <= 499) return RESULT_TEMPORARY_FAILURE;
    if (value >= 500 && value <= 549) return RESULT_PERMANENT_FAILURE;
    if (value >= 550 && value <= 559) return RESULT_RECIPIENT_REFUSED;
    if (value >= 560 && value <= 599) return RESULT_PERMANENT_FAILURE;
    return RESULT_OTHER_FAILURE;
}

// Each "%s" takes the next value; a third "%s" is copied as it stands. "RCPT TO:<%s>\r\n" with
// "a@b" is 15 bytes long and needs an outputSize of at least 16.
int FormatCommandLine(char* output, size_t outputSize, const char* format, const char* first,
                      const char* second)
{
    if (!output || outputSize == 0) return -1;
    const char* values[2] = {first ? first : "", second ? second : ""};
    int nextValue = 0;
    size_t n = 0;
    bool overflow = false;
    // One byte is always kept for the NUL. When the buffer is full, put sets overflow instead of
    // truncating, and the caller then gets an empty line and -1.
    auto put = [&](char c) {
        if (n + 1 < outputSize)
            output[n++] = c;
        else
            overflow = true;
    };
    for (const char* p = format; *p && !overflow; ++p) {
        // A '%' at the end of the format fails the p[1] test on the NUL and is copied as it is.
        if (p[0] == '%' && p[1] == 's' && nextValue < 2) {
            for (const char* v = values[nextValue]; *v && !overflow; ++v)
                if (*v != '\r' && *v != '\n') put(*v);
            ++nextValue;
            ++p;
        } else {
            put(*p);
        }
    }
    if (overflow) {
        output[0] = 0;
        return -1;
    }
    output[n] = 0;
    return int(n);
}
