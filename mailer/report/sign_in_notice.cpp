// Notice 4's body and log note.
#include "sign_in_notice.h"

#include "common/oauth/sign_in_alert.h"

namespace {

const size_t LOG_NOTE_LIMIT = 200;

// The service's error code: the error text up to its first ':' or blank.
std::string ErrorCode(const std::string& error)
{
    // "invalid_grant: expired" gives "invalid_grant". An error that starts with ':' or a blank
    // gives an empty code.
    size_t end = error.find_first_of(": ");
    return error.substr(0, end == std::string::npos ? error.size() : end);
}

}  // namespace

std::string BuildSignInNoticeBody(const std::vector<SignInTrouble>& troubles)
{
    std::string body = "This is a notice from the scan delivery service.\r\n\r\n";
    // A prepared notice text is used as it stands. Otherwise the alert text is built from the
    // account, refusal flag, error and app.
    for (const SignInTrouble& trouble : troubles)
        body += (trouble.notice.empty() ? SignInAlertText(trouble.account, trouble.refused, trouble.error, trouble.app)
                                        : trouble.notice) +
                "\r\n\r\n";
    return body;
}

std::string BuildSignInLogNote(const std::vector<SignInTrouble>& troubles)
{
    std::string note = "OAuth sign-in needs attention:";
    const std::string fix = "; see tolvexctl oauth show";
    for (size_t i = 0; i < troubles.size(); ++i) {
        std::string item = (i ? ", " : " ") + troubles[i].account;
        std::string code = ErrorCode(troubles[i].error);
        // Control characters become blanks so that the note stays on one log line.
        for (char& c : item)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        for (char& c : code)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        if (!code.empty()) item += " (" + code + ")";
        else if (!troubles[i].refused) item += " (unreachable)";
        // The check counts the trailing fix text as well. The first item that would push the total
        // past 200 characters is replaced by " ...", and the loop stops there, so no later account
        // is listed.
        if (note.size() + item.size() + fix.size() > LOG_NOTE_LIMIT) {
            note += " ...";
            break;
        }
        note += item;
    }
    return note + fix;
}
