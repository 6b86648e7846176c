// The token keeper's request and answer lines.
#include "common/oauth/keeper_protocol.h"

#include <cstring>

#include "common/oauth/oauth_sasl.h"

namespace {

const char* const ANSWER_WORDS[] = {"REFRESHED", "REFUSED", "UNREACHABLE"};
const int ANSWER_WORD_COUNT = 3;

// The line in data[0, length): its length without the LF, or -1 when it is
// not yet complete, -2 when it is malformed (over max, a byte after the
// LF, or a NUL inside).
long WholeLine(const char* data, size_t length, size_t max)
{
    const void* found = length ? std::memchr(data, '\n', length) : nullptr;
    if (!found) return length >= max ? -2 : -1;
    size_t line = static_cast<size_t>(static_cast<const char*>(found) - data);
    if (line + 1 > max || line + 1 != length) return -2;
    if (std::memchr(data, '\0', line)) return -2;
    return static_cast<long>(line);
}

// A decimal number without sign or leading zeros (but "0") that fits into
// 32 bits, ended by a space; moves *position past the space.
bool TakeNumber(const char* text, size_t length, size_t* position, uint32_t* value)
{
    size_t start = *position;
    uint64_t number = 0;
    size_t i = start;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        number = number * 10 + uint64_t(text[i] - '0');
        if (number > 0xFFFFFFFFull) return false;
        ++i;
    }
    if (i == start || i - start > 10 || (text[start] == '0' && i - start > 1)) return false;
    if (i >= length || text[i] != ' ') return false;
    *value = static_cast<uint32_t>(number);
    *position = i + 1;
    return true;
}

}  // namespace

bool FormatKeeperRequest(const char* account, uint32_t waitSeconds, uint32_t expirySeen, std::string* line)
{
    line->clear();
    if (!IsOAuthAccountName(account)) return false;
    std::string text = "REFRESH " + std::to_string(waitSeconds) + " " + std::to_string(expirySeen) + " " +
                       account + "\n";
    if (text.size() > KEEPER_REQUEST_MAX) return false;
    line->swap(text);
    return true;
}

int ParseKeeperRequest(const char* data, size_t length, KeeperRequest* request)
{
    long line = WholeLine(data, length, KEEPER_REQUEST_MAX);
    if (line == -1) return KEEPER_LINE_INCOMPLETE;
    if (line < 0) return KEEPER_LINE_MALFORMED;
    const size_t end = static_cast<size_t>(line);
    static const char VERB[] = "REFRESH ";
    const size_t verbLength = sizeof VERB - 1;
    if (end < verbLength || std::memcmp(data, VERB, verbLength) != 0) return KEEPER_LINE_MALFORMED;
    size_t position = verbLength;
    KeeperRequest parsed;
    if (!TakeNumber(data, end, &position, &parsed.waitSeconds)) return KEEPER_LINE_MALFORMED;
    if (!TakeNumber(data, end, &position, &parsed.expirySeen)) return KEEPER_LINE_MALFORMED;
    parsed.account.assign(data + position, end - position);
    if (!IsOAuthAccountName(parsed.account.c_str())) return KEEPER_LINE_MALFORMED;
    *request = parsed;
    return KEEPER_LINE_OK;
}

void FormatKeeperAnswer(int word, const std::string& reason, std::string* line)
{
    if (word < 0 || word >= ANSWER_WORD_COUNT) word = KEEPER_WORD_UNREACHABLE;
    std::string text = ANSWER_WORDS[word];
    text += ' ';
    size_t kept = reason.size() < KEEPER_REASON_MAX ? reason.size() : KEEPER_REASON_MAX;
    for (size_t i = 0; i < kept; ++i) {
        unsigned char c = static_cast<unsigned char>(reason[i]);
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    text += '\n';
    line->swap(text);
}

int ParseKeeperAnswer(const char* data, size_t length, int* word, std::string* reason)
{
    long line = WholeLine(data, length, KEEPER_ANSWER_MAX);
    if (line == -1) return KEEPER_LINE_INCOMPLETE;
    if (line < 0) return KEEPER_LINE_MALFORMED;
    const size_t end = static_cast<size_t>(line);
    for (int i = 0; i < ANSWER_WORD_COUNT; ++i) {
        size_t wordLength = std::strlen(ANSWER_WORDS[i]);
        if (end > wordLength && std::memcmp(data, ANSWER_WORDS[i], wordLength) == 0 && data[wordLength] == ' ') {
            for (size_t j = wordLength + 1; j < end; ++j) {
                unsigned char c = static_cast<unsigned char>(data[j]);
                if (c < 0x20 || c >= 0x7F) return KEEPER_LINE_MALFORMED;
            }
            *word = i;
            reason->assign(data + wordLength + 1, end - wordLength - 1);
            return KEEPER_LINE_OK;
        }
    }
    return KEEPER_LINE_MALFORMED;
}
