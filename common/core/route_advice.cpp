// The cause-and-fix table and its lookup.
#include "common/core/route_advice.h"
#include <cstring>

// Order matters where one text can hold several codes: Microsoft's token
// service sends invalid_grant together with the AADSTS number that says
// why, so the numbers come first.
const RouteAdvice ROUTE_ADVICE[] = {
    // Microsoft 365 (smtp.office365.com)
    {ADVICE_SMTP_REPLY, 535, "5.7.139", "SMTP AUTH is switched off for the tenant or this mailbox",
     "turn it on with Set-CASMailbox -Identity <mailbox> -SmtpClientAuthenticationDisabled $false, or send "
     "through Microsoft Graph"},
    {ADVICE_SMTP_REPLY, 550, "5.7.30", "password sign-in (basic authentication) is switched off",
     "sign the account in with tolvexctl oauth login"},
    {ADVICE_SMTP_REPLY, 535, "5.7.3", "the server refused the account name or password",
     "check the sender entry's account and password (or AUTHNAME and AUTHPASS)"},
    {ADVICE_SMTP_REPLY, 530, "5.7.57", "the server takes mail only from a signed-in client",
     "set USEAUTH 1 and give the account a password or an OAuth registration"},
    {ADVICE_SMTP_REPLY, 550, "5.7.60", "the account has no right to send as this sender address",
     "grant it Send As on that mailbox, or send from the account's own address"},
    // Exchange answers a refused Send As with the same 554 5.2.0 as a
    // reached limit; the exception's name tells them apart, so it is looked
    // for first within a 554 reply.
    {ADVICE_ERROR_CODE, 554, "SendAsDeniedException", "the account has no right to send as this sender address",
     "grant it Send As on that mailbox (Add-RecipientPermission -AccessRights SendAs), or send from the "
     "account's own address"},
    {ADVICE_SMTP_REPLY, 554, "5.2.0", "the mailbox has reached its sending limit",
     "wait and send again, or have the limit raised"},
    {ADVICE_SMTP_REPLY, 0, "5.2.252", "the mailbox has reached its sending limit",
     "wait and send again, or have the limit raised"},
    {ADVICE_SMTP_REPLY, 550, "5.1.8", "the account is blocked from sending (suspected spam source)",
     "secure the account, then release it under Restricted entities in Microsoft 365 Defender"},
    // Gmail (smtp.gmail.com)
    {ADVICE_SMTP_REPLY, 534, "5.7.9", "Gmail needs an application-specific password for this account",
     "make an app password for it, or sign in with tolvexctl oauth login --browser --provider google"},
    {ADVICE_SMTP_REPLY, 535, "5.7.8", "the server did not accept the user name or password",
     "check the account and password; for Gmail use an app password or tolvexctl oauth login --browser "
     "--provider google"},
    // Microsoft's token service
    {ADVICE_ERROR_CODE, 0, "AADSTS50076", "multi-factor authentication is required for this sign-in",
     "run tolvexctl oauth login again and complete the second factor"},
    {ADVICE_ERROR_CODE, 0, "AADSTS50079", "multi-factor authentication is required for this sign-in",
     "run tolvexctl oauth login again and complete the second factor"},
    {ADVICE_ERROR_CODE, 0, "AADSTS65001", "consent for the application's permissions is missing",
     "grant admin consent under API permissions of the app registration, then sign in again"},
    {ADVICE_ERROR_CODE, 0, "AADSTS700082", "the refresh token has expired",
     "sign in again with tolvexctl oauth login"},
    {ADVICE_ERROR_CODE, 0, "AADSTS7000215", "the client secret is wrong or has expired",
     "make a new secret in the app registration and sign in again with --client-secret"},
    {ADVICE_ERROR_CODE, 0, "AADSTS7000218", "the application does not allow public client flows",
     "set \"Allow public client flows\" to Yes in the app registration, or give --client-secret"},
    {ADVICE_ERROR_CODE, 0, "AADSTS700016", "the application (client) id is unknown in this tenant",
     "check --client-id against the app registration and --tenant against its directory"},
    {ADVICE_ERROR_CODE, 0, "AADSTS90002", "the tenant does not exist",
     "give --tenant as the directory (tenant) id or a domain of the tenant"},
    {ADVICE_ERROR_CODE, 0, "AADSTS700027", "this certificate is not on the app registration",
     "upload the certificate's .cer under Certificates & secrets of the app registration"},
    // Google's token service, for a service account
    {ADVICE_ERROR_CODE, 0, "unauthorized_client",
     "domain-wide delegation is not granted for https://mail.google.com/",
     "grant it to the service account's client id in the Google Admin console (API controls)"},
    {ADVICE_ERROR_CODE, 0, "invalid_grant", "the sign-in was revoked or has expired",
     "sign in again with tolvexctl oauth login"},
    {ADVICE_ERROR_CODE, 0, "invalid_client", "the token service does not know this client id or secret",
     "check --client-id and --client-secret against the app registration"},
    // Microsoft Graph
    {ADVICE_ERROR_CODE, 0, "ErrorSendAsDenied", "the account has no right to send as this sender address",
     "grant it Send As on that mailbox, or send from the account's own address"},
    {ADVICE_ERROR_CODE, 0, "MailboxNotEnabledForRESTAPI", "the account has no Exchange Online mailbox",
     "give the account a mailbox licence"},
    {ADVICE_ERROR_CODE, 0, "InvalidAuthenticationToken", "Microsoft Graph refused the access token",
     "sign in again with tolvexctl oauth login and the Mail.Send scope"},
    {ADVICE_ERROR_CODE, 0, "ErrorAccessDenied", "the application lacks the Mail.Send permission",
     "add Mail.Send (delegated), grant consent and sign in again"},
    {ADVICE_ERROR_CODE, 0, "ErrorMessageSizeExceeded", "the scan is larger than the mailbox takes",
     "scan at a lower resolution or raise the mailbox's message size limit"},
};

// The count follows the array's size, so a row added or removed above needs no other edit; the
// lookups in this file walk the array with range-for and never read the count.
const int ROUTE_ADVICE_COUNT = int(sizeof ROUTE_ADVICE / sizeof ROUTE_ADVICE[0]);

// An app signs in as itself, not as a person: the same answers have other
// causes and fixes then. Looked up before the rows above.
const RouteAdvice APP_ROUTE_ADVICE[] = {
    {ADVICE_ERROR_CODE, 0, "AADSTS700027", "this certificate is not on the app registration",
     "upload the certificate's .cer under Certificates & secrets of the app registration"},
    {ADVICE_ERROR_CODE, 0, "AADSTS700016", "the app is not in this tenant",
     "check --client-id against the app registration and --tenant against its directory, and grant admin "
     "consent in that tenant"},
    {ADVICE_ERROR_CODE, 0, "AADSTS7000215", "a wrong secret was sent",
     "app-only sign-in takes a certificate: register it again with tolvexctl oauth app --certificate"},
    {ADVICE_ERROR_CODE, 0, "SendAsDenied", "the app may not send as this address",
     "Add-RecipientPermission -Identity <mailbox> -AccessRights SendAs for the app's service principal"},
    {ADVICE_SMTP_REPLY, 535, "5.7.139", "SMTP AUTH is off for the tenant",
     "send through Microsoft Graph: tolvexctl oauth app ... --send-via graph"},
    {ADVICE_SMTP_REPLY, 535, "5.7.3", "Exchange does not know the app",
     "New-ServicePrincipal with the Enterprise Application's object id, then Add-MailboxPermission on the "
     "mailbox"},
    {ADVICE_ERROR_CODE, 0, "ErrorAccessDenied", "Graph refuses the mailbox",
     "RBAC for Applications: New-ManagementRoleAssignment -Role \"Application Mail.Send\" with a scope "
     "that holds the mailbox"},
    {ADVICE_ERROR_CODE, 0, "unauthorized_client",
     "domain-wide delegation is not granted for https://mail.google.com/",
     "grant it to the service account's client id in the Google Admin console (API controls)"},
};

// Counted the same way; FindAppRouteAdviceText tries every app row before it falls back to the
// general table.
const int APP_ROUTE_ADVICE_COUNT = int(sizeof APP_ROUTE_ADVICE / sizeof APP_ROUTE_ADVICE[0]);

namespace {

// Compares byte values directly, with no locale, so a high byte or a byte of a double-byte
// character never counts as a digit.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Letters, digits and underscore join a word for HoldsWord, while a dot, dash, blank or comma ends
// one. So "invalid_grant," holds the word invalid_grant, but "AADSTS500761" does not hold
// AADSTS50076.
bool IsWordByte(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The enhanced status code at text (class.subject.detail, RFC 3463), or 0
// bytes when none stands there.
size_t EnhancedStatusLength(const char* text, size_t length)
{
    // Walks three parts of one to three digits each, and the first two must be followed by a dot.
    // For "5.7.139 Authentication unsuccessful" the parts end at 1, 3 and 7; the byte at 7 is a
    // blank, so 7 is returned.
    size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        size_t digits = 0;
        while (at < length && IsDigit(text[at]) && digits < 3) ++at, ++digits;
        // A part with no digits, as in "5..1" or ".7.1", means there is no status.
        if (digits == 0) return 0;
        if (part < 2) {
            if (at >= length || text[at] != '.') return 0;
            ++at;
        }
    }
    if (at < length && (IsDigit(text[at]) || text[at] == '.')) return 0;
    return at;
}

// The reply code an SMTP reply starts with, or 0.
int LeadingReplyCode(const char* answer, size_t length)
{
    // Three digits followed by the end, a blank, or the dash of a continued reply line:
    // "535-5.7.3" gives 535, while "5350" and "53a" give 0.
    if (length < 3 || !IsDigit(answer[0]) || !IsDigit(answer[1]) || !IsDigit(answer[2])) return 0;
    if (length > 3 && answer[3] != ' ' && answer[3] != '-') return 0;
    return (answer[0] - '0') * 100 + (answer[1] - '0') * 10 + (answer[2] - '0');
}

const RouteAdvice* FindReplyRow(const char* answer, size_t length)
{
    if (length < 3 || !IsDigit(answer[0]) || !IsDigit(answer[1]) || !IsDigit(answer[2])) return nullptr;
    if (length > 3 && answer[3] != ' ' && answer[3] != '-') return nullptr;
    int replyCode = (answer[0] - '0') * 100 + (answer[1] - '0') * 10 + (answer[2] - '0');
    // Index 4 is just past the separator; a bare "535" has nothing there and is turned away by the
    // check below.
    size_t at = 4;
    while (at < length && answer[at] == ' ') ++at;
    if (at >= length) return nullptr;
    // Blanks after the separator are skipped above, so "550  5.7.60" is read like "550 5.7.60".
    size_t statusLength = EnhancedStatusLength(answer + at, length - at);
    if (statusLength == 0) return nullptr;
    // Rows are tried in table order, and a row with reply code 0 takes any code: "554 5.2.252 ..."
    // finds the 5.2.252 row even though its reply code differs from the 554 row's.
    for (const RouteAdvice& row : ROUTE_ADVICE) {
        if (row.kind != ADVICE_SMTP_REPLY || (row.replyCode && row.replyCode != replyCode)) continue;
        // The lengths are compared first, then the bytes: the status of "550 5.7.30" finds only
        // the 5.7.30 row, never the 5.7.3 one.
        if (strlen(row.code) == statusLength && memcmp(row.code, answer + at, statusLength) == 0) return &row;
    }
    return nullptr;
}

// Tries every offset. A hit counts only when neither neighbouring byte is a word byte, and no byte
// past length is ever read.
bool HoldsWord(const char* text, size_t length, const char* word)
{
    size_t wordLength = strlen(word);
    // The bound at + wordLength <= length keeps each memcmp inside the text; a word longer than
    // the text gives no hit.
    for (size_t at = 0; at + wordLength <= length; ++at) {
        if (memcmp(text + at, word, wordLength) != 0) continue;
        bool startsWord = at == 0 || !IsWordByte(text[at - 1]);
        bool endsWord = at + wordLength == length || !IsWordByte(text[at + wordLength]);
        if (startsWord && endsWord) return true;
    }
    return false;
}

}  // namespace

const RouteAdvice* FindRouteAdvice(const char* answer, size_t length)
{
    if (!answer) return nullptr;
    // Bytes after an embedded NUL are ignored, as though the text ended there.
    const char* nul = static_cast<const char*>(memchr(answer, 0, length));
    if (nul) length = size_t(nul - answer);
    // A word that belongs to one reply code names the cause better than the
    // reply's enhanced status does.
    int replyCode = LeadingReplyCode(answer, length);
    // Pass one covers error-code rows tied to a reply code, tried only when the answer starts with
    // that code. "554 5.2.0 ... SendAsDeniedException" finds the Send As row here, before pass two
    // would return the 5.2.0 limit row. Text with no leading code gives replyCode 0, which no row
    // in this pass carries.
    for (const RouteAdvice& row : ROUTE_ADVICE)
        if (row.kind == ADVICE_ERROR_CODE && row.replyCode && row.replyCode == replyCode &&
            HoldsWord(answer, length, row.code))
            return &row;
    // Pass two covers the reply code and enhanced status at the very start of the answer.
    if (const RouteAdvice* row = FindReplyRow(answer, length)) return row;
    // Pass three covers error-code rows for any text, in table order. The first row whose code the
    // text holds wins, not the code that stands first in the text.
    for (const RouteAdvice& row : ROUTE_ADVICE)
        if (row.kind == ADVICE_ERROR_CODE && !row.replyCode && HoldsWord(answer, length, row.code)) return &row;
    return nullptr;
}

// Null gives null; otherwise the whole NUL-terminated text is searched.
const RouteAdvice* FindRouteAdviceText(const char* answer)
{
    return answer ? FindRouteAdvice(answer, strlen(answer)) : nullptr;
}

// App rows are tried first, in their own order. Only when none matches does the general table
// answer, so an AADSTS700016 from an app sign-in gets the app's cause and fix.
const RouteAdvice* FindAppRouteAdviceText(const char* answer)
{
    if (!answer) return nullptr;
    size_t length = strlen(answer);
    for (const RouteAdvice& row : APP_ROUTE_ADVICE) {
        if (row.kind == ADVICE_SMTP_REPLY) {
            // "535 5.7.3" (or "535-5.7.3") as words, at the start or inside
            // the mailer's own words.
            for (char separator : {' ', '-'}) {
                // Builds "535 5.7.3" and "535-5.7.3" and looks for either as whole words anywhere
                // in the text, unlike FindReplyRow, which reads only the start. "535 5.7.39" is no
                // hit, because '9' is a word byte.
                std::string line = std::to_string(row.replyCode) + separator + row.code;
                if (HoldsWord(answer, length, line.c_str())) return &row;
            }
        } else if (strstr(answer, row.code)) {
            // Exchange writes SendAsDenied inside longer words
            // (SendAsDeniedException): a part of a word counts here.
            return &row;
        }
    }
    // The length is already measured, so the general lookup reuses it.
    return FindRouteAdvice(answer, length);
}

// For example, "the tenant does not exist: give --tenant as the directory (tenant) id or a domain
// of the tenant".
std::string RouteAdviceText(const RouteAdvice& advice)
{
    return std::string(advice.cause) + ": " + advice.fix;
}

std::string StatusWithAdvice(const char* statusText, const char* answer)
{
    std::string status = statusText ? statusText : "";
    // The status is cut first, so the room worked out below can never go below zero.
    if (status.size() > STATUS_TEXT_LIMIT) status.resize(STATUS_TEXT_LIMIT);
    if (!answer || !answer[0]) return status;
    std::string inside;
    // An answer that already says what to do (the mailer's own OAuth texts
    // do) gets the cause alone: the room is for the server's words.
    bool app = strncmp(answer, APP_REASON_PREFIX, sizeof APP_REASON_PREFIX - 1) == 0;
    if (const RouteAdvice* advice = app ? FindAppRouteAdviceText(answer) : FindRouteAdviceText(answer))
        inside = (strstr(answer, advice->fix) ? std::string(advice->cause) : RouteAdviceText(*advice)) + "; ";
    // No leading blank is added when there is no status to separate it from.
    std::string opening = status.empty() ? "(" : " (";
    // The parentheses always close; the answer's end goes first, then the
    // advice's, when the limit is reached.
    size_t room = STATUS_TEXT_LIMIT - status.size();
    // Both parentheses must fit. With a 253-byte status, room 2 is less than the 3 bytes of " ("
    // and ")", so the status comes back alone.
    if (room < opening.size() + 1) return status;
    // For status "Failed", room is 249; after " (" and ")", 246 bytes remain for advice and
    // answer, so the result is at most 6 + 2 + 246 + 1 = 255 bytes.
    room -= opening.size() + 1;
    inside += answer;
    if (inside.size() > room) inside.resize(room);
    return status + opening + inside + ")";
}

namespace {

struct WinHttpError {
    unsigned long code;
    const char* words;
};

// The lookup is linear, so row order (12038 before 12037) does not matter; a code listed twice
// would give its first row.
const WinHttpError WINHTTP_ERRORS[] = {
    {12002, "no answer came in time"},
    {12005, "the address is not a valid URL"},
    {12006, "the address does not start with https://"},
    {12007, "the server's name does not resolve (check the spelling and this PC's DNS server)"},
    {12029, "no connection could be made (the server refused it, or a firewall or proxy is in the way)"},
    {12030, "the server broke the connection off"},
    {12038, "the server's certificate is for another name"},
    {12037, "the server's certificate has expired or is not yet valid (check this PC's clock)"},
    {12044, "the server asks for a client certificate"},
    {12045, "the server's certificate comes from an authority this PC does not trust"},
    {12057, "the revocation of the server's certificate cannot be checked"},
    {12152, "the server's answer is not valid HTTP"},
    {12157, "the secure channel failed (no TLS version or cipher in common)"},
    {12175, "the secure connection failed (certificate or TLS settings)"},
    {12180, "the proxy's automatic configuration failed"},
};

}  // namespace

const char* WinHttpErrorWords(unsigned long code)
{
    for (const WinHttpError& row : WINHTTP_ERRORS)
        if (row.code == code) return row.words;
    return nullptr;
}

// Copies the text piece by piece: everything up to and including each number after "error ", then
// the words for that number when the table knows it.
std::string ExplainWinHttpErrors(const std::string& failure)
{
    static const char marker[] = "error ";
    std::string explained;
    size_t at = 0;
    while (at < failure.size()) {
        size_t found = failure.find(marker, at);
        if (found == std::string::npos) break;
        // Using sizeof less one skips the six bytes of "error " without its NUL.
        size_t digits = found + sizeof marker - 1;
        size_t end = digits;
        // At most six digits are read below, so code stays far below an unsigned long overflow.
        unsigned long code = 0;
        while (end < failure.size() && IsDigit(failure[end]) && end - digits < 6) code = code * 10 + (failure[end++] - '0');
        explained.append(failure, at, end - at);
        at = end;
        // A number counts only when it has a digit and no digit follows it. "error 12029)" gets
        // words; "error 1202999" (seven digits) and "error x" do not. The loop still moves on,
        // because at is already past the marker.
        bool wholeNumber = end > digits && (end == failure.size() || !IsDigit(failure[end]));
        const char* words = wholeNumber ? WinHttpErrorWords(code) : nullptr;
        if (words) explained += std::string(": ") + words;
    }
    // Appends the rest after the last marker, or the whole text when there is no marker.
    explained.append(failure, at, std::string::npos);
    return explained;
}
