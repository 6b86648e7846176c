// What travels over the token keeper's pipe, as bytes: one request line from
// a mailer (or tolvexctl) and one answer line from the keeper. Both are
// plain ASCII lines ended by LF, with a hard size limit, so that a reader
// never keeps more than one line and a writer cannot be made to send more.
//
//   request:  "REFRESH <wait seconds> <expiry seen> <account>\n"
//   answer:   "<word> <reason>\n"   word: REFRESHED, REFUSED or UNREACHABLE
//
// <expiry seen> is the access token expiry (seconds since 1970, 0 for none)
// the asker read from the registration before asking: a keeper that has
// published a later token since then answers without asking the token
// service again, so that runs that ask at the same time cause one refresh.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The longest line either side sends or accepts, LF included.
const size_t KEEPER_REQUEST_MAX = 320;
const size_t KEEPER_ANSWER_MAX = 512;
// The longest reason an answer carries (longer ones are cut).
const size_t KEEPER_REASON_MAX = 400;

struct KeeperRequest {
    uint32_t waitSeconds = 0;
    uint32_t expirySeen = 0;
    std::string account;
};

enum KeeperLineResult {
    KEEPER_LINE_OK = 0,
    KEEPER_LINE_INCOMPLETE = 1,  // no LF yet and still below the limit: read more
    KEEPER_LINE_MALFORMED = 2,   // over the limit, or not the form above
};

// The answers (the same numbers as KeeperAnswer of keeper_client_win32.h).
enum KeeperAnswerWord {
    KEEPER_WORD_REFRESHED = 0,
    KEEPER_WORD_REFUSED = 1,
    KEEPER_WORD_UNREACHABLE = 2,
};

// False when account is no registration name (IsOAuthAccountName) or the
// line would be over KEEPER_REQUEST_MAX.
bool FormatKeeperRequest(const char* account, uint32_t waitSeconds, uint32_t expirySeen, std::string* line);

// Parses the bytes read so far (no NUL needed). OK only for one whole line,
// nothing after its LF, with a valid account name.
int ParseKeeperRequest(const char* data, size_t length, KeeperRequest* request);

// The answer line; the reason is cut to KEEPER_REASON_MAX and every byte
// that is not printable ASCII becomes "?", so that it stays one line.
void FormatKeeperAnswer(int word, const std::string& reason, std::string* line);

// Parses an answer line; *word one of KeeperAnswerWord.
int ParseKeeperAnswer(const char* data, size_t length, int* word, std::string* reason);
