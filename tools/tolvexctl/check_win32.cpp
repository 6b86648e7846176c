// check: walks the route a scan job takes to the mail server, one step at a
// time, with the mailer's own socket, TLS and SMTP code, and prints one line
// per step: OK, FAIL with what to do, or SKIP when an earlier step failed.
// Nothing is sent unless --send-test asks for a test mail to ADMIN ADDR.
// No password, token or secret is ever printed.
#include <winsock.h>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common/core/base64.h"
#include "common/core/route_advice.h"
#include "common/oauth/app_credentials_win32.h"
#include "common/oauth/oauth_http_win32.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_sasl.h"
#include "common/oauth/oauth_token_win32.h"
#include "compose/mail_date_win32.h"
#include "graph/graph_message.h"
#include "graph/graph_send_win32.h"
#include "input/address_book.h"
#include "input/address_book_win32.h"
#include "input/settings.h"
#include "input/settings_win32.h"
#include "smtp/auth.h"
#include "smtp/auth_win32.h"
#include "graph/graph_mailbox.h"
#include "smtp/oauth_auth_win32.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/socket_win32.h"
#include "smtp/tls_win32.h"
#include "smtp/transport_win32.h"

namespace {

// Exit codes of check: the first step that failed decides.
const int CHECK_SETTINGS_FAILED = 3;     // the settings do not make a route
const int CHECK_SERVER_UNREACHED = 4;    // name resolution, connection or greeting
// The TLS handshake failed, or the server does not offer STARTTLS when SMTP SECURITY is 1.
const int CHECK_TLS_FAILED = 5;
const int CHECK_SIGN_IN_FAILED = 6;      // EHLO or authentication
// The server refused the reset, MAIL FROM, RCPT TO, DATA or the mail itself, or Graph answered
// sendMail with a status other than 202.
const int CHECK_TEST_MAIL_REFUSED = 7;

// Each network wait when SMTP TIMEOUT is not set: a check should not sit
// for the five minutes a delivery may wait.
const uint32_t CHECK_DEFAULT_WAIT = 30;

// Set only by StepFail, and only while it is still 0, so the first failing step decides the exit
// code. CommandCheck returns it; 0 means no step failed.
int g_exitCode = 0;

// Server words and certificate names may hold anything: control bytes are
// shown escaped, so that one step stays one line.
std::string Printable(const std::string& text)
{
    std::string shown;
    char escaped[8];
    for (unsigned char c : text) {
        // DEL (0x7F) is escaped as well as every byte below 0x20, so a reply ending in CR LF shows
        // as "\x0D\x0A". Bytes above 0x7F pass through unchanged.
        if (c < 0x20 || c == 0x7F) {
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

void StepOk(const char* step, const std::string& what)
{
    printf("OK   %s: %s\n", step, Printable(what).c_str());
    // Flushed per line so that each step shows as soon as it is decided, before the next step's
    // network wait begins.
    fflush(stdout);
}

void StepFail(const char* step, const std::string& what, const std::string& fix, int code)
{
    std::string line = "FAIL " + std::string(step) + ": " + Printable(what);
    // An empty fix leaves out the "What to do" part, as in the Windows Sockets start failure.
    if (!fix.empty()) line += ". What to do: " + Printable(fix);
    printf("%s\n", line.c_str());
    fflush(stdout);
    if (!g_exitCode) g_exitCode = code;
}

void StepSkip(const char* step, const char* why)
{
    printf("SKIP %s: not tried (%s)\n", step, why);
    fflush(stdout);
}

// The fix the advice table has for a server's or service's answer, or
// fallback.
std::string FixFor(const std::string& answer, const std::string& fallback)
{
    const RouteAdvice* advice = FindRouteAdviceText(answer.c_str());
    return advice ? RouteAdviceText(*advice) : fallback;
}

const char* SecurityName(uint32_t security)
{
    switch (security) {
    case SMTP_SECURITY_NONE: return "0 (plain)";
    case SMTP_SECURITY_STARTTLS: return "1 (STARTTLS)";
    case SMTP_SECURITY_IMPLICIT: return "2 (TLS from the first byte)";
    default: return "unknown";
    }
}

// The account a job signs in with, and what it signs in with.
struct SignIn {
    std::string account;
    std::string password;
    // Filled by HasRegistration; when true, the sign-in step tries the OAuth token before any
    // password.
    bool registered = false;     // an OAuth registration exists
};

bool HasRegistration(const std::string& account)
{
    // An empty name, or one that IsOAuthAccountName rejects, is never looked up in the
    // registration store.
    if (account.empty() || !IsOAuthAccountName(account.c_str())) return false;
    OAuthRegistration registration;
    // Any store result other than OAUTH_STORE_MISSING counts as a registration.
    return ReadOAuthRegistration(account.c_str(), &registration) != OAUTH_STORE_MISSING;
}

// The accounts that jobs and notices sign in with: every sender entry's
// account and AUTHNAME, each once, with its password.
std::vector<SignIn> ConfiguredAccounts(const DeliverySettings& settings, const AddressBooks& books)
{
    std::vector<SignIn> accounts;
    // Skips empty account names and names already listed, keeping the first password seen. Sender
    // entries are added before AUTHNAME, so if AUTHNAME repeats a sender's account, that sender's
    // password is kept and AUTHPASS is not used.
    auto add = [&](const char* account, const char* password) {
        if (!account[0]) return;
        for (const SignIn& known : accounts)
            if (known.account == account) return;
        SignIn signIn;
        signIn.account = account;
        signIn.password = password;
        signIn.registered = HasRegistration(account);
        accounts.push_back(signIn);
    };
    // Bounded by SENDER_CAPACITY as well as senderCount, so a larger count never reads past the
    // senders array.
    for (int i = 0; i < books.senderCount && i < SENDER_CAPACITY; ++i)
        add(books.senders[i].account, books.senders[i].password);
    add(settings.authName, settings.authPass);
    return accounts;
}

// Step 1: the settings make a route. Returns false when nothing can be
// tried (no server, an unknown security mode).
bool CheckSettings(const DeliverySettings& settings, const std::vector<SignIn>& accounts, const SignIn* chosen,
                   const std::string& wantedAccount, bool sendTest, const std::string& graphUrl)
{
    // Returning true lets the walk go on even after a FAIL here, so one run shows every problem.
    // Only an empty SERV or an unknown security mode return false.
    const char* step = "settings";
    // CommandCheck leaves graphUrl non-empty only when chosen is non-null and registered and
    // USEAUTH is not 0, so chosen can be dereferenced here. SERV, PORT and SMTP SECURITY are not
    // checked on this route.
    if (!graphUrl.empty() && settings.useAuth != 0) {
        if (sendTest && !settings.adminAddr[0]) {
            StepFail(step, "ADMIN ADDR is empty: the test mail has no recipient",
                     "tolvexctl settings --admin-addr ADDRESS", CHECK_SETTINGS_FAILED);
            // Still returns true, so the Graph steps run; g_exitCode already holds
            // CHECK_SETTINGS_FAILED.
            return true;
        }
        StepOk(step, "USEAUTH " + std::to_string(settings.useAuth) + " as " + chosen->account +
                         ", which sends through Microsoft Graph at " + graphUrl);
        return true;
    }
    if (!settings.serv[0]) {
        StepFail(step, "SERV is empty: no mail server is set", "tolvexctl settings --serv HOST (as the configuration "
             "program would)", CHECK_SETTINGS_FAILED);
        return false;
    }
    // A value above SMTP_SECURITY_IMPLICIT stops the check, because no connection mode can be
    // chosen.
    if (settings.smtpSecurity > SMTP_SECURITY_IMPLICIT) {
        StepFail(step, "SMTP SECURITY is " + std::to_string(settings.smtpSecurity) + ", which the mailer refuses",
             "tolvexctl settings --smtp-security 0, 1 or 2", CHECK_SETTINGS_FAILED);
        return false;
    }
    std::string summary = std::string("SERV ") + settings.serv + ", port " + std::to_string(settings.port) +
                          ", SMTP SECURITY " + SecurityName(settings.smtpSecurity);
    bool coherent = true;
    // Only these pairs are refused: port 0, port 465 without mode 2, and port 587 with mode 2.
    // Port 25 or any other port passes with any mode.
    if (settings.port == 0) {
        StepFail(step, summary + "; PORT is 0", "tolvexctl settings --port 587 (or 465, 25)", CHECK_SETTINGS_FAILED);
        coherent = false;
    } else if (settings.port == 465 && settings.smtpSecurity != SMTP_SECURITY_IMPLICIT) {
        StepFail(step, summary + "; port 465 speaks TLS from the first byte", "tolvexctl settings --smtp-security 2, "
             "or --port 587 with --smtp-security 1", CHECK_SETTINGS_FAILED);
        coherent = false;
    } else if (settings.port == 587 && settings.smtpSecurity == SMTP_SECURITY_IMPLICIT) {
        StepFail(step, summary + "; port 587 starts in clear", "tolvexctl settings --smtp-security 1, or --port 465",
             CHECK_SETTINGS_FAILED);
        coherent = false;
    }
    if (settings.useAuth != 0) {
        // The --account given matched no configured account. When no --account was given and no
        // account exists, the next branch reports it instead.
        if (!wantedAccount.empty() && !chosen) {
            StepFail(step, "no sender entry and no AUTHNAME uses the account " + wantedAccount,
                 "give a sender entry that account (tolvexctl books --sender \"N;name;address;" + wantedAccount +
                     ";\") or set --auth-name " + wantedAccount,
                 CHECK_SETTINGS_FAILED);
            coherent = false;
        } else if (accounts.empty()) {
            StepFail(step, "USEAUTH is " + std::to_string(settings.useAuth) + " but no sender entry and no AUTHNAME names "
                 "an account", "give the sender entries an account and password, or set --auth-name and "
                 "--auth-pass", CHECK_SETTINGS_FAILED);
            coherent = false;
        }
        // Every configured account is checked, not only the chosen one, because each sender
        // entry's account and AUTHNAME may sign a job in.
        for (const SignIn& signIn : accounts) {
            if (!signIn.registered && signIn.password.empty()) {
                StepFail(step, "the account " + signIn.account + " has neither a password nor an OAuth registration",
                     "store its password, or sign it in with tolvexctl oauth login --account " + signIn.account,
                     CHECK_SETTINGS_FAILED);
                coherent = false;
            }
        }
    }
    if (sendTest && !settings.adminAddr[0]) {
        StepFail(step, "ADMIN ADDR is empty: the test mail has no recipient", "tolvexctl settings --admin-addr ADDRESS",
             CHECK_SETTINGS_FAILED);
        coherent = false;
    }
    // The summary line is printed only when no check above failed. A failed port rule has already
    // printed the summary in its FAIL line.
    if (coherent) {
        if (settings.useAuth == 0)
            summary += ", USEAUTH 0 (no sign-in)";
        else if (chosen)
            summary += ", USEAUTH " + std::to_string(settings.useAuth) + " as " + chosen->account +
                       (chosen->registered ? " (OAuth registration)" : " (password)");
        StepOk(step, summary);
    }
    return true;
}

// Step 2: every address of SERV.
bool CheckNames(const char* server)
{
    std::vector<std::string> addresses;
    // An empty address list stands for every kind of resolution failure; this step does not tell
    // DNS errors apart.
    SocketResolveHost(server, &addresses);
    if (addresses.empty()) {
        StepFail("name resolution", std::string(server) + " does not resolve to any address",
             "check the spelling of SERV and this PC's DNS server (nslookup " + std::string(server) + ")",
             CHECK_SERVER_UNREACHED);
        return false;
    }
    std::string list;
    for (const std::string& address : addresses) list += (list.empty() ? "" : ", ") + address;
    StepOk("name resolution", std::string(server) + " is " + list);
    return true;
}

std::string CertificateName(PCCERT_CONTEXT certificate, CERT_NAME_BLOB* name)
{
    char text[512];
    // The name is given as an X.500 string with its relative names reversed from their encoded
    // order. Text longer than 512 bytes is cut by CertNameToStrA.
    DWORD length = CertNameToStrA(certificate->dwCertEncodingType, name, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                                  text, sizeof text);
    // CertNameToStrA counts the terminating NUL, so a length of 1 means an empty name, which is
    // shown as "(none)".
    return length > 1 ? std::string(text) : std::string("(none)");
}

// Subject, issuer and expiry of the certificate the server last showed.
std::string CertificateSummary()
{
    // The DER bytes of the certificate from the last handshake. They are empty when no certificate
    // came, for example when the connection ended before one was sent.
    const std::string& der = TlsLastServerCertificate();
    if (der.empty()) return "the server showed no certificate";
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()));
    if (!certificate) return "the server's certificate cannot be read";
    std::string summary = "certificate for " + CertificateName(certificate, &certificate->pCertInfo->Subject) +
                          ", issued by " + CertificateName(certificate, &certificate->pCertInfo->Issuer);
    SYSTEMTIME until;
    char date[64];
    // NotAfter is a FILETIME; only its year, month and day are shown, and the date is left out if
    // the conversion fails.
    if (FileTimeToSystemTime(&certificate->pCertInfo->NotAfter, &until)) {
        snprintf(date, sizeof date, ", valid until %04u-%02u-%02u", until.wYear, until.wMonth, until.wDay);
        summary += date;
    }
    // The context is freed only after both names and the date have been read from it.
    CertFreeCertificateContext(certificate);
    return summary;
}

std::string TlsFix(int failure, const DeliverySettings& settings)
{
    switch (failure) {
    case TLS_FAILURE_UNTRUSTED:
        return "trust the issuing CA with tolvexctl trust-ca CA.pem (SMTP VERIFY 0 turns the check off, which "
               "lets any server pose as this one)";
    case TLS_FAILURE_NAME_MISMATCH:
        return std::string("set SERV to a name the certificate carries (now ") + settings.serv + ")";
    case TLS_FAILURE_EXPIRED: return "have the server's certificate renewed, and check this PC's clock";
    // A server that lists no STARTTLS and one that refuses it get the same advice: switch to TLS
    // from the first byte on 465, or use a port that offers STARTTLS.
    case TLS_FAILURE_NOT_OFFERED:
    case TLS_FAILURE_REFUSED:
        return "use port 465 with tolvexctl settings --smtp-security 2, or a port that offers STARTTLS";
    case TLS_FAILURE_UNAVAILABLE: return "this system has no usable TLS (Schannel); relay through a newer machine";
    case TLS_FAILURE_CERTIFICATE:
        return "the certificate is not meant for a mail server or is revoked: have it replaced";
    // Any other failure code, TLS_FAILURE_NONE included, gets the general port-and-version advice.
    default:
        return "check that the port speaks the SMTP SECURITY set (465: 2, 587 and 25: 1) and that the server takes "
               "TLS 1.2 (Windows XP speaks TLS 1.0 only)";
    }
}

void TlsOk(const Transport& transport)
{
    char description[128];
    TransportDescribe(transport, description, sizeof description);
    StepOk("TLS", std::string(description) + "; " + CertificateSummary());
}

std::string MechanismList()
{
    std::string list;
    // Names come from the mechanisms the last EHLO listed. A mechanism for which AuthMechanismName
    // gives null is left out, and the OAuth mechanisms come from their own offer bits.
    for (int i = 0; i < authMechanismCount && i < AUTH_MECHANISM_SLOTS; ++i) {
        const char* name = AuthMechanismName(authMechanisms[i]);
        if (name) list += std::string(list.empty() ? "" : " ") + name;
    }
    if (smtpOAuthMechanisms & OAUTH_OFFERS_OAUTHBEARER) list += std::string(list.empty() ? "" : " ") + "OAUTHBEARER";
    if (smtpOAuthMechanisms & OAUTH_OFFERS_XOAUTH2) list += std::string(list.empty() ? "" : " ") + "XOAUTH2";
    return list;
}

// Step 5: what the server offers.
bool CheckHello(Transport* transport, const char* hostName, int32_t* esmtp)
{
    // A nonzero result is either TransportFailure, when the connection ended, or a refusal whose
    // text is in lastReplyLine.
    int result = SmtpHello(transport, hostName, esmtp);
    if (result != 0) {
        std::string reply = lastReplyLine;
        StepFail("EHLO", result == TransportFailure ? "the connection ended" : "the server refused EHLO and HELO: " + reply,
             FixFor(reply, "check that SERV and PORT name a mail server"), CHECK_SIGN_IN_FAILED);
        return false;
    }
    // esmtp is 1 only when EHLO was taken. Any other value means only HELO worked, so no
    // extensions are listed.
    if (*esmtp != 1) {
        StepOk("EHLO", "the server takes HELO only: no SIZE, AUTH or PIPELINING");
        return true;
    }
    std::string offers;
    if (smtpSizeOffered)
        offers += smtpSizeLimit ? "SIZE " + std::to_string(smtpSizeLimit) : std::string("SIZE (no limit given)");
    else
        offers += "no SIZE";
    std::string mechanisms = MechanismList();
    offers += mechanisms.empty() ? ", no AUTH" : ", AUTH " + mechanisms;
    offers += smtpPipeliningOffered ? ", PIPELINING" : ", no PIPELINING";
    // STARTTLS is mentioned only when the server offers it but SMTP SECURITY 0 keeps the session
    // in clear.
    if (smtpSecurity == SMTP_SECURITY_NONE && smtpStartTlsOffered) offers += ", STARTTLS (not used: SMTP SECURITY 0)";
    StepOk("EHLO", offers);
    return true;
}

// Step 6: the sign-in a job makes.
bool CheckSignIn(Transport* transport, const DeliverySettings& settings, const SignIn* signIn, int32_t esmtp)
{
    const char* step = "authentication";
    if (settings.useAuth == 0) {
        StepOk(step, "not used (USEAUTH 0)");
        return true;
    }
    // chosen was null in CommandCheck: no configured account exists, or none matched --account.
    if (!signIn) {
        StepFail(step, "no account to sign in with", "see the settings step", CHECK_SIGN_IN_FAILED);
        return false;
    }
    if (esmtp != 1) {
        StepFail(step, "the server took HELO only, so the mailer cannot sign in", "use a port that speaks ESMTP (587)",
             CHECK_SIGN_IN_FAILED);
        return false;
    }
    // A registered account tries its OAuth token first, as the mailer does.
    if (signIn->registered) {
        char reason[512] = "";
        int result = SmtpSignInWithOAuth(transport, signIn->account.c_str(), settings.serv, settings.port,
                                         SmtpWaitSeconds(SMTP_CONNECT_WAIT), reason, sizeof reason);
        if (result == 0) {
            StepOk(step, "signed in as " + signIn->account + " with its OAuth token");
            return true;
        }
        // OAUTH_SIGN_IN_NOT_USED means the server listed neither bearer mechanism. Any other
        // nonzero result is a refusal that ends the step without trying the password.
        if (result != OAUTH_SIGN_IN_NOT_USED) {
            // The reason from the OAuth code comes first, then the server's last reply line, then
            // a generic text. For example, a 535 reply with no reason text is shown as that reply.
            std::string why = reason[0] ? std::string(reason) : std::string(lastReplyLine);
            if (why.empty()) why = "the server refused the token";
            StepFail(step, signIn->account + ": " + why,
                 FixFor(why, "check the registration with tolvexctl oauth show, and sign in again with tolvexctl "
                             "oauth login"),
                 CHECK_SIGN_IN_FAILED);
            return false;
        }
        // The server lists neither bearer mechanism: the mailer falls back
        // to the password, as a job would.
        if (signIn->password.empty()) {
            StepFail(step, "the server offers neither OAUTHBEARER nor XOAUTH2 (AUTH " + MechanismList() + ")",
                 settings.smtpSecurity == SMTP_SECURITY_NONE
                     ? "many servers list AUTH only over TLS: tolvexctl settings --smtp-security 1"
                     : "use the provider's submission server (smtp.office365.com, smtp.gmail.com)",
                 CHECK_SIGN_IN_FAILED);
            return false;
        }
    }
    // Reached by password accounts and by registered ones with a password whose server lists no
    // bearer mechanism. A zero from ChooseAuthMechanism means none of the listed mechanisms is one
    // the mailer speaks.
    if (authMechanismCount == 0 || !ChooseAuthMechanism(authMechanisms, authMechanismCount)) {
        StepFail(step, "the server offers no AUTH mechanism the mailer speaks (CRAM-MD5, PLAIN, LOGIN)",
             settings.smtpSecurity == SMTP_SECURITY_NONE
                 ? "many servers list AUTH only over TLS: tolvexctl settings --smtp-security 1"
                 : "sign the account in with tolvexctl oauth login, or ask for AUTH PLAIN or LOGIN",
             CHECK_SIGN_IN_FAILED);
        return false;
    }
    int result = SmtpAuthenticate(transport, signIn->account.c_str(), signIn->password.c_str(), 1);
    if (result != 0) {
        std::string reply = lastReplyLine;
        StepFail(step, signIn->account + ": " + (reply.empty() ? std::string("the connection ended") : reply),
             FixFor(reply, "check the account and password of the sender entry (or AUTHNAME and AUTHPASS)"),
             CHECK_SIGN_IN_FAILED);
        return false;
    }
    // ChooseAuthMechanism is called again on the same list only to name the mechanism the sign-in
    // used.
    StepOk(step, std::string("signed in as ") + signIn->account + " with " +
                 AuthMechanismName(ChooseAuthMechanism(authMechanisms, authMechanismCount)));
    return true;
}

// Step 7: a short mail from and to ADMIN ADDR.
bool SendTestMail(Transport* transport, const DeliverySettings& settings, const char* hostName)
{
    const char* step = "test mail";
    std::string address = settings.adminAddr;
    // Each SMTP call runs only while the one before it returned 0, so the first failure's code and
    // lastReplyLine are what the FAIL line reports.
    int result = SmtpReset(transport);
    if (result == 0) result = SmtpMailFrom(transport, address.c_str());
    if (result == 0) result = SmtpRcptTo(transport, address.c_str());
    if (result == 0) result = SmtpData(transport);
    if (result == 0) {
        char date[64];
        FillMailDate(date, sizeof date);
        // Header and body lines end in CRLF, as SMTP requires, and ADMIN ADDR is both sender and
        // recipient.
        std::string mail = "Date: " + std::string(date) + "\r\nFrom: <" + address + ">\r\nTo: <" + address +
                           ">\r\nSubject: Tarnwick mail route test\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
                           "This test mail was sent by tolvexctl check on " +
                           std::string(hostName) + ".\r\nThe route from the scanner's PC to " + settings.serv +
                           " works.\r\n";
        result = SmtpSendRaw(transport, mail.data(), int(mail.size()));
        if (result == 0) result = SmtpEndData(transport);
    }
    if (result != 0) {
        // TransportFailure means the connection dropped; any other nonzero code shows the server's
        // last reply.
        std::string reply = result == TransportFailure ? std::string("the connection ended") : std::string(lastReplyLine);
        StepFail(step, "not taken: " + reply, FixFor(reply, "check ADMIN ADDR and the account's right to send as it"),
             CHECK_TEST_MAIL_REFUSED);
        return false;
    }
    StepOk(step, "sent to " + address + ": " + std::string(lastReplyLine));
    return true;
}

// The Graph route: the account's token, GET /me with it, and on request a
// test mail through sendMail, each exchange bounded by the check's wait.
struct GraphCall {
    // Starts as HTTPS_UNREACHABLE, so a GraphCall that is never made reads as "no answer" in
    // GraphAnswerText.
    int outcome = HTTPS_UNREACHABLE;
    HttpsAnswer answer;
    std::string errorCode, errorMessage;
};

GraphCall CallGraph(const char* method, const std::string& url, const std::string& token,
                    const std::string& contentType, const std::string& body)
{
    GraphCall call;
    HttpsRequest request;
    request.method = method;
    request.url = url.c_str();
    request.headers = "Authorization: Bearer " + token + "\r\n";
    if (!contentType.empty()) request.headers += "Content-Type: " + contentType + "\r\n";
    request.body = body;
    // The HTTPS exchange gets the same wait as an SMTP connect, which the timeout override set in
    // CommandCheck governs.
    request.waitSeconds = SmtpWaitSeconds(SMTP_CONNECT_WAIT);
    request.serverName = "Microsoft Graph";
    call.outcome = HttpsExchange(request, &call.answer);
    // The Graph error body is parsed only when an answer came. Otherwise errorCode and
    // errorMessage stay empty and the fix is looked up by the answer text.
    if (call.outcome == HTTPS_ANSWERED) ParseGraphError(call.answer.body, &call.errorCode, &call.errorMessage);
    return call;
}

// "HTTP 403 ErrorAccessDenied: Access is denied." or why no answer came.
std::string GraphAnswerText(const GraphCall& call, const std::string& url)
{
    if (call.outcome != HTTPS_ANSWERED) return url + ": " + ExplainWinHttpErrors(call.answer.failure);
    std::string text = "HTTP " + std::to_string(call.answer.status);
    if (!call.errorCode.empty()) text += " " + call.errorCode;
    // Only the first 200 characters of Graph's message are kept, so a long error stays a readable
    // line.
    if (!call.errorMessage.empty()) text += ": " + call.errorMessage.substr(0, 200);
    return text;
}

void WalkGraph(const DeliverySettings& settings, const SignIn& signIn, const std::string& graphUrl, bool sendTest)
{
    std::string token, reason;
    int obtained = ObtainOAuthAccessToken(signIn.account.c_str(), SmtpWaitSeconds(SMTP_CONNECT_WAIT), &token,
                                          &reason);
    // A READY result with an empty token is treated as a failure too, so no request is sent
    // without a bearer value.
    if (obtained != OAUTH_TOKEN_READY || token.empty()) {
        StepFail("token", signIn.account + ": " + (reason.empty() ? std::string("no access token") : reason),
                 FixFor(reason, "check the registration with tolvexctl oauth show, and sign in again with "
                                "tolvexctl oauth login"),
                 CHECK_SIGN_IN_FAILED);
        // Without a token, neither Graph step can run, so both are listed as skipped.
        StepSkip("Graph", "no access token");
        if (sendTest) StepSkip("test mail", "no access token");
        return;
    }
    StepOk("token", "an access token for " + signIn.account);

    // An app's token names the mailbox and may only send (Mail.Send): there
    // is nothing it may read, so the test mail is Graph's test.
    bool app = AppRegistrationKind(signIn.account.c_str()) != APP_KIND_NONE;
    const std::string mailbox = GraphMailboxPath(signIn.account, app);
    const std::string meUrl = graphUrl + "/me";
    GraphCall me;
    // For an app token, GET /me is not sent and me keeps its unreachable default. going is then
    // true from app alone.
    if (!app) me = CallGraph("GET", meUrl, token, "", "");
    // The test mail is tried only when the token is an app's or GET /me answered exactly 200; any
    // other status, or no answer, skips it.
    bool going = app || (me.outcome == HTTPS_ANSWERED && me.answer.status == 200);
    if (app) {
        StepSkip("Graph", ("an app's token may only send as " + signIn.account + "; --send-test sends through " +
                           graphUrl + mailbox)
                              .c_str());
    } else if (going) {
        StepOk("Graph", "GET " + meUrl + " answered 200");
    } else {
        std::string what = GraphAnswerText(me, meUrl);
        StepFail("Graph", "GET " + meUrl + ": " + what,
                 FixFor(me.errorCode.empty() ? what : me.errorCode,
                        me.outcome == HTTPS_ANSWERED ? "check the registration's scope (Mail.Send) and the mailbox"
                                                     : "check the Graph address and this PC's way to the Internet"),
                 me.outcome == HTTPS_ANSWERED ? CHECK_SIGN_IN_FAILED : CHECK_SERVER_UNREACHED);
    }
    if (sendTest) {
        if (!going) {
            StepSkip("test mail", "Graph did not answer GET /me");
        } else {
            char date[64];
            FillMailDate(date, sizeof date);
            std::string address = settings.adminAddr;
            std::string mime = "Date: " + std::string(date) + "\r\nFrom: <" + signIn.account + ">\r\nTo: <" +
                               address + ">\r\nSubject: Tarnwick mail route test\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=us-ascii\r\n\r\nThis test mail was sent by "
                               "tolvexctl check through Microsoft Graph.\r\n";
            // Base64 length is four characters for every three bytes, rounded up: a 100-byte MIME
            // text needs (100+2)/3*4 = 136 characters, so the buffer is sized exactly before
            // encoding into it.
            std::string body((mime.size() + 2) / 3 * 4, '\0');
            Base64Encode(reinterpret_cast<const unsigned char*>(mime.data()), int32_t(mime.size()), &body[0]);
            const std::string sendUrl = graphUrl + mailbox + "/sendMail";
            GraphCall sent = CallGraph("POST", sendUrl, token, "text/plain", body);
            // Only status 202 counts as taken; any other status, or no answer, is reported with
            // the Graph error code when one came.
            if (sent.outcome == HTTPS_ANSWERED && sent.answer.status == 202) {
                StepOk("test mail", "sent to " + address + " through Microsoft Graph");
            } else {
                std::string what = GraphAnswerText(sent, sendUrl);
                StepFail("test mail", "not taken: " + what,
                         FixFor(sent.errorCode.empty() ? what : sent.errorCode,
                                "check ADMIN ADDR and the account's right to send"),
                         CHECK_TEST_MAIL_REFUSED);
            }
        }
    }
    // The token's bytes are overwritten before the string is freed.
    SecureZeroMemory(&token[0], token.size());
}

// Steps 3 to 7 on one connection.
void WalkConnection(const DeliverySettings& settings, const SignIn* signIn, bool sendTest)
{
    WSADATA winsock;
    // Windows Sockets 1.1 is requested. After a successful start, every return path below ends
    // with WSACleanup.
    if (WSAStartup(MAKEWORD(1, 1), &winsock) != 0) {
        StepFail("connect", "Windows Sockets cannot start", "", CHECK_SERVER_UNREACHED);
        return;
    }
    char hostName[256] = "localhost";
    // If gethostname fails or gives an empty name, "localhost" is the name sent in EHLO and
    // written in the test mail.
    if (gethostname(hostName, sizeof hostName) != 0 || !hostName[0]) strcpy(hostName, "localhost");

    // These are globals of the mailer's SMTP and transport code, set before any connection is
    // made. From here on this function reads smtpSecurity and smtpVerify rather than settings.
    smtpPort = settings.port;
    smtpSecurity = int(settings.smtpSecurity);
    smtpVerify = settings.smtpVerify != 0;
    Transport transport;
    const char* steps[] = {"TLS", "EHLO", "authentication", "test mail"};
    // Prints SKIP from steps[first] onward and lists "test mail" only with --send-test. For
    // example, skipFrom(1, ...) skips EHLO and authentication, and the test mail too when it was
    // asked for.
    auto skipFrom = [&](int first, const char* why) {
        for (int i = first; i < 4; ++i)
            if (i < 3 || sendTest) StepSkip(steps[i], why);
    };
    // A handshake that failed: what the channel said and, when a
    // certificate came, who answered; the connection ends there.
    auto handshakeFailed = [&](int failure) {
        // Closes the connection, skips the later steps and cleans up Windows Sockets, so each
        // caller returns right after calling it.
        std::string what = TlsFailureText(failure);
        if (!TlsLastServerCertificate().empty()) what += "; " + CertificateSummary();
        StepFail("TLS", what, TlsFix(failure, settings), CHECK_TLS_FAILED);
        TransportClose(&transport);
        skipFrom(1, "no secure connection");
        WSACleanup();
    };

    // The number of seconds printed in a connect failure is this wait.
    uint32_t wait = SmtpWaitSeconds(SMTP_CONNECT_WAIT);
    if (!TransportConnect(&transport, settings.serv, settings.port, wait)) {
        StepFail("connect", std::string("no connection to ") + settings.serv + " port " + std::to_string(settings.port) +
             " within " + std::to_string(wait) + " s",
             "check PORT (587 with SMTP SECURITY 1, 465 with 2, 25), that the server runs and that no firewall "
             "blocks the port",
             CHECK_SERVER_UNREACHED);
        skipFrom(0, "no connection");
        WSACleanup();
        return;
    }
    bool secured = false;
    // With TLS from the first byte, the handshake comes before the greeting. If it fails, connect
    // is still reported OK, because the TCP connection was made.
    if (smtpSecurity == SMTP_SECURITY_IMPLICIT) {
        int failure = TLS_FAILURE_NONE;
        if (!TransportStartTls(&transport, settings.serv, smtpVerify, SmtpWaitSeconds(SMTP_TLS_HANDSHAKE_WAIT),
                               &failure)) {
            StepOk("connect", std::string("connected to ") + settings.serv + " port " + std::to_string(settings.port));
            handshakeFailed(failure);
            return;
        }
        secured = true;
    }
    // The greeting is read over TLS in mode 2 and in clear otherwise; a failure here is blamed on
    // the connection, not on TLS.
    int greeting = ReadReply(&transport, nullptr, 0, ReplyKind::Greeting);
    if (greeting != 0) {
        std::string reply = greeting == TransportFailure ? std::string("no greeting came") : std::string(lastReplyLine);
        StepFail("connect", std::string("connected to ") + settings.serv + " port " + std::to_string(settings.port) +
             ", but " + reply,
             FixFor(reply, "check that PORT is the mail server's and matches SMTP SECURITY (465 needs 2)"),
             CHECK_SERVER_UNREACHED);
        TransportClose(&transport);
        skipFrom(secured ? 1 : 0, "no greeting");
        WSACleanup();
        return;
    }
    StepOk("connect", std::string("connected to ") + settings.serv + " port " + std::to_string(settings.port) + ": " +
                      lastReplyLine);
    // The TLS line for mode 2 is printed only after the connect line, so lines follow the route's
    // order.
    if (secured) TlsOk(transport);

    int32_t esmtp = 0;
    if (smtpSecurity == SMTP_SECURITY_STARTTLS) {
        // For STARTTLS, an EHLO is sent first to learn what the server offers. A failed EHLO, a
        // HELO-only server or a missing STARTTLS offer are all reported as "no STARTTLS".
        if (SmtpHello(&transport, hostName, &esmtp) != 0 || esmtp != 1 || !smtpStartTlsOffered) {
            StepFail("TLS", "the server does not offer STARTTLS", TlsFix(TLS_FAILURE_NOT_OFFERED, settings),
                 CHECK_TLS_FAILED);
            SmtpQuit(&transport);
            TransportClose(&transport);
            skipFrom(1, "no secure connection");
            WSACleanup();
            return;
        }
        if (SmtpStartTls(&transport, settings.serv) != 0) {
            // smtpTlsFailure holds the reason SmtpStartTls left for the failed handshake.
            handshakeFailed(smtpTlsFailure);
            return;
        }
        TlsOk(transport);
    } else if (smtpSecurity == SMTP_SECURITY_NONE) {
        StepOk("TLS", "not used (SMTP SECURITY 0): everything, a password too, goes in clear");
    }

    // CheckHello sends EHLO again; after STARTTLS this is a fresh greeting over the secured
    // channel, whose offers replace those from before.
    bool going = CheckHello(&transport, hostName, &esmtp);
    if (going) going = CheckSignIn(&transport, settings, signIn, esmtp);
    else StepSkip("authentication", "EHLO failed");
    if (sendTest) {
        if (going) SendTestMail(&transport, settings, hostName);
        else StepSkip("test mail", "the sign-in failed");
    }
    // QUIT is sent only while the transport is still open; a step that lost the connection just
    // closes it.
    if (TransportIsOpen(transport)) SmtpQuit(&transport);
    TransportClose(&transport);
    WSACleanup();
}

}  // namespace

int CommandCheck(Args* args)
{
    std::string account;
    bool sendTest = false;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--account") account = args->Value(arg);
        else if (arg == "--send-test") sendTest = true;
        else USAGE_ERROR("check: unknown option %s", arg.c_str());
    }

    DeliverySettings settings;
    // Static, so the address books are not kept on the stack.
    static AddressBooks books;
    ReadMailerConfiguration(&settings, &books);
    PrintQueueLine();
    // Every network wait of the check uses SMTP TIMEOUT when it is set, and 30 seconds otherwise.
    SetSmtpTimeoutOverride(settings.smtpTimeoutSeconds ? settings.smtpTimeoutSeconds : CHECK_DEFAULT_WAIT);

    std::vector<SignIn> accounts = ConfiguredAccounts(settings, books);
    const SignIn* chosen = nullptr;
    // Without --account, the first configured account is chosen, so a sender entry's account comes
    // before AUTHNAME. chosen points into accounts, which is not changed after this loop.
    for (const SignIn& signIn : accounts)
        if (account.empty() || signIn.account == account) {
            chosen = &signIn;
            break;
        }
    // A job whose account's registration chose Microsoft Graph goes there,
    // not to SERV (the mailer takes that route only when it signs in).
    std::string graphUrl;
    // graphUrl is kept only when a chosen, registered account signs in and GraphRouteFor finds a
    // Graph route for it. In every other case the SMTP route to SERV is checked.
    if (!chosen || settings.useAuth == 0 || !chosen->registered || !GraphRouteFor(chosen->account.c_str(), &graphUrl))
        graphUrl.clear();

    if (!CheckSettings(settings, accounts, chosen, account, sendTest, graphUrl)) {
        // When the settings give no route, every later step is listed as skipped; the exit code is
        // already CHECK_SETTINGS_FAILED.
        for (const char* step : {"name resolution", "connect", "TLS", "EHLO", "authentication"})
            StepSkip(step, "the settings make no route");
        if (sendTest) StepSkip("test mail", "the settings make no route");
        return g_exitCode;
    }
    // The Graph route replaces name resolution and every SMTP step; its success line is printed
    // only if no step failed.
    if (!graphUrl.empty()) {
        WalkGraph(settings, *chosen, graphUrl, sendTest);
        if (g_exitCode == 0)
            printf("Every step passed%s.\n", sendTest ? "; look for the test mail at ADMIN ADDR" : "");
        return g_exitCode;
    }
    if (!CheckNames(settings.serv)) {
        for (const char* step : {"connect", "TLS", "EHLO", "authentication"}) StepSkip(step, "the name does not resolve");
        if (sendTest) StepSkip("test mail", "the name does not resolve");
        return g_exitCode;
    }
    // chosen may be null here; CheckSignIn reports that as a failure unless USEAUTH is 0.
    WalkConnection(settings, chosen, sendTest);
    if (g_exitCode == 0) printf("Every step passed%s.\n", sendTest ? "; look for the test mail at ADMIN ADDR" : "");
    return g_exitCode;
}
