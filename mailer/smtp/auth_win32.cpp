// The three AUTH exchanges. Every response is built before the AUTH command
// goes out, so credentials that cannot be sent never start an exchange.
#include "smtp/auth_win32.h"

#include <cstring>

#include "smtp/auth.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/smtp_trace_win32.h"

namespace {

// Clears a buffer that held credentials or responses derived from them.
struct WipeOnExit {
    char* buffer;
    size_t size;
    ~WipeOnExit() { std::memset(buffer, 0, size); }
};

int AuthCramMd5(Transport* transport, const char* user, const char* password)
{
    char challenge[AUTH_CHALLENGE_TEXT_SIZE] = {0};
    char response[AUTH_RESPONSE_SIZE] = {0};
    WipeOnExit wipe{response, sizeof(response)};
    // Refuse before sending anything when the user name alone is too long.
    if (BuildCramMd5Response("\r\n", user, password, response, sizeof(response)) < 0) return TransportFailure;

    if (SmtpSendCommand(transport, "AUTH %s\r\n", AuthMechanismName(AUTH_CRAM_MD5)) != 0) return TransportFailure;
    int result = ReadReply(transport, challenge, sizeof(challenge), ReplyKind::AuthChallenge);
    if (result != 0) return result;
    if (BuildCramMd5Response(challenge, user, password, response, sizeof(response)) < 0) return TransportFailure;
    if (SmtpSendCommand(transport, "%s\r\n", response) != 0) return TransportFailure;
    return ReadReply(transport, nullptr, 0, ReplyKind::AuthResult);
}

int AuthPlain(Transport* transport, const char* user, const char* password)
{
    char response[AUTH_RESPONSE_SIZE] = {0};
    WipeOnExit wipe{response, sizeof(response)};
    if (BuildPlainResponse(user, password, response, sizeof(response)) < 0) return TransportFailure;
    if (SmtpSendCommand(transport, "AUTH %s %s\r\n", AuthMechanismName(AUTH_PLAIN), response) != 0)
        return TransportFailure;
    return ReadReply(transport, nullptr, 0, ReplyKind::AuthResult);
}

int AuthLogin(Transport* transport, const char* user, const char* password)
{
    char challenge[AUTH_CHALLENGE_TEXT_SIZE] = {0};
    char userResponse[AUTH_RESPONSE_SIZE] = {0};
    char passwordResponse[AUTH_RESPONSE_SIZE] = {0};
    WipeOnExit wipeUser{userResponse, sizeof(userResponse)};
    WipeOnExit wipePassword{passwordResponse, sizeof(passwordResponse)};
    if (BuildLoginResponse(user, userResponse, sizeof(userResponse)) < 0 ||
        BuildLoginResponse(password, passwordResponse, sizeof(passwordResponse)) < 0)
        return TransportFailure;

    if (SmtpSendCommand(transport, "AUTH %s\r\n", AuthMechanismName(AUTH_LOGIN)) != 0) return TransportFailure;
    // The prompt ("Username:") is read but not examined.
    int result = ReadReply(transport, challenge, sizeof(challenge), ReplyKind::AuthChallenge);
    if (result != 0) return result;

    if (SmtpSendCommand(transport, "%s\r\n", userResponse) != 0) return TransportFailure;
    result = ReadReply(transport, nullptr, 0, ReplyKind::AuthResult);
    if (result == 0) return 0;      // accepted without asking for the password
    if (result != 334) return result;

    if (SmtpSendCommand(transport, "%s\r\n", passwordResponse) != 0) return TransportFailure;
    return ReadReply(transport, nullptr, 0, ReplyKind::AuthResult);
}

}  // namespace

int SmtpAuthenticate(Transport* transport, const char* user, const char* password, int authMode)
{
    if (authMode == 0) return 0;
    if (!user) user = "";
    if (!password) password = "";
    // Every response of the exchange is masked in the transcript.
    SmtpTraceAuthExchange(true);
    int result = TransportFailure;
    switch (ChooseAuthMechanism(authMechanisms, authMechanismCount)) {
    case AUTH_CRAM_MD5: result = AuthCramMd5(transport, user, password); break;
    case AUTH_PLAIN: result = AuthPlain(transport, user, password); break;
    case AUTH_LOGIN: result = AuthLogin(transport, user, password); break;
    default: SmtpTraceNote("no AUTH mechanism in common with the server"); break;
    }
    SmtpTraceAuthExchange(false);
    return result;
}
