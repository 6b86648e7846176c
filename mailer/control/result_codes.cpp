// The one table of result codes.
#include "result_codes.h"

// Check-mode findings (11 to 15) have no log status: Check mode writes no log
// record. "UNKOWN" is spelled as the mail texts files spell it.
const ResultCodeInfo RESULT_CODES[] = {
    {RESULT_OK, "REARY", "success"},
    {RESULT_BAD_CHARSET, nullptr, "check: the job's charset class is not 0, 1 or 2"},
    {RESULT_DOMAIN_REFUSED, nullptr, "check: a destination's domain is refused by the domain filter"},
    {RESULT_UNKNOWN_DESTINATION, nullptr, "check: a destination number has no address book entry"},
    {RESULT_NO_SENDER, nullptr, "check: the job has no sender address"},
    {RESULT_UNKNOWN_SENDER, nullptr, "check: the sender number has no address book entry"},
    {RESULT_CONNECT_FAILED, "SMTP1", "connection to the SMTP server failed, or no server is set"},
    {RESULT_TEMPORARY_FAILURE, "SMTP2", "the server answered with a reply code from 400 to 499, or the connection failed after the greeting"},
    {RESULT_PERMANENT_FAILURE, "SMTP3",
     "the server answered with a reply code from 500 to 549 or 560 to 599"},
    {RESULT_RECIPIENT_REFUSED, "SMTP4",
     "a recipient was refused (reply 550 to 559) or there was no recipient"},
    {RESULT_OTHER_FAILURE, "UNKOWN",
     "no valid switch, no job file, an unexpected reply, the error notice failed, or the run did not finish "
     "(Windows Sockets, the window or its message loop failed)"},
    // A run that finds its job held by another run writes nothing at all.
    {RESULT_JOB_BUSY, nullptr, "the job is being delivered by another run"},
    {RESULT_AUTH_FAILED, "SMTP5", "SMTP authentication failed (always for notices 0 and 1)"},
};

const int RESULT_CODE_COUNT = static_cast<int>(sizeof RESULT_CODES / sizeof RESULT_CODES[0]);

const ResultCodeInfo* FindResultCode(int code)
{
    for (const ResultCodeInfo& row : RESULT_CODES)
        if (row.code == code) return &row;
    return nullptr;
}

const char* ResultMeaning(int code)
{
    const ResultCodeInfo* row = FindResultCode(code);
    return row ? row->meaning : "not a result code of the mailer";
}
