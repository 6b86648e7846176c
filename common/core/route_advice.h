// What mail servers, token services and Microsoft Graph answer, mapped to a
// short cause and what an administrator does about it. One table serves the
// delivery log's status, the error notice and `tolvexctl check`, so that the
// same answer gets the same advice everywhere.
#pragma once
#include <cstddef>
#include <string>

enum AdviceKind {
    ADVICE_SMTP_REPLY,      // a reply line: its code (0: any) and enhanced status code
    ADVICE_ERROR_CODE,      // an error code anywhere in the text, as a whole word
};

struct RouteAdvice {
    int kind;               // AdviceKind
    int replyCode;          // ADVICE_SMTP_REPLY: 535, 550 ...; 0 for any code
    const char* code;       // "5.7.139", "AADSTS700082", "invalid_grant", "ErrorSendAsDenied"
    const char* cause;
    const char* fix;
};

extern const RouteAdvice ROUTE_ADVICE[];
extern const int ROUTE_ADVICE_COUNT;

// The row for an answer, or null: an SMTP reply line (three digits, a blank
// or dash, the enhanced status code) is looked up by its code and status;
// any text (a reply line too) by the first error code of the table that it
// holds as a whole word. Reads at most length bytes; stops at a NUL.
const RouteAdvice* FindRouteAdvice(const char* answer, size_t length);
const RouteAdvice* FindRouteAdviceText(const char* answer);

// The rows for a registration that signs in as an app (tolvexctl oauth
// app): the same answers have other causes and fixes there. The app row
// for answer (an SMTP reply line or any text; an error code may stand
// inside a longer word), else the general row, or null.
// A reason that starts with APP_REASON_PREFIX comes from an app's sign-in
// or mail: StatusWithAdvice looks it up with FindAppRouteAdviceText.
#define APP_REASON_PREFIX "OAuth app: "
extern const RouteAdvice APP_ROUTE_ADVICE[];
extern const int APP_ROUTE_ADVICE_COUNT;
const RouteAdvice* FindAppRouteAdviceText(const char* answer);

// "<cause>: <fix>".
std::string RouteAdviceText(const RouteAdvice& advice);

// A status of at most STATUS_TEXT_LIMIT bytes: statusText, then in
// parentheses the advice for the answer (when the table has some) and the
// answer itself (the cause alone when the answer holds the fix already).
// What does not fit is cut from the end of the answer, so the
// cause always stands before the server's own words. An empty answer gives
// statusText alone (cut to the limit as well).
const size_t STATUS_TEXT_LIMIT = 255;
std::string StatusWithAdvice(const char* statusText, const char* answer);

// Words for a WinHTTP error number (12002, 12007, 12029, ...): what a
// person reads instead of the number. Null for a number the table lacks.
const char* WinHttpErrorWords(unsigned long code);

// The failure text with words after each "error NNNNN" it holds that the
// WinHTTP table knows: "... (error 12029)" gives "... (error 12029: no
// connection could be made ...)".
std::string ExplainWinHttpErrors(const std::string& failure);
