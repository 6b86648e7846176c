// Result codes of a run: the mailer's exit codes, the status key each one
// shows in the delivery log, and the meaning that tools print beside a code.
#pragma once

enum ResultCode {
    RESULT_OK = 0,                      // sent; or in Check mode: the job is valid
    RESULT_BAD_CHARSET = 11,
    RESULT_DOMAIN_REFUSED = 12,
    RESULT_UNKNOWN_DESTINATION = 13,
    RESULT_NO_SENDER = 14,
    RESULT_UNKNOWN_SENDER = 15,
    RESULT_CONNECT_FAILED = 21,
    RESULT_TEMPORARY_FAILURE = 22,      // a 4xx reply
    RESULT_PERMANENT_FAILURE = 23,      // a 5xx reply outside 550 to 559
    RESULT_RECIPIENT_REFUSED = 24,      // 550 to 559, or no recipient
    RESULT_OTHER_FAILURE = 25,
    RESULT_JOB_BUSY = 26,               // another run holds the job: nothing touched
    RESULT_AUTH_FAILED = 30,
};

struct ResultCodeInfo {
    int code;
    const char* statusKey;              // key in section "MESSAGE" of the mail texts; null: none
    const char* meaning;
};

extern const ResultCodeInfo RESULT_CODES[];
extern const int RESULT_CODE_COUNT;

// The row of a result code, or null for a number that is none.
const ResultCodeInfo* FindResultCode(int code);

// One line of what a code means; a fixed text for numbers that are no
// result code.
const char* ResultMeaning(int code);
