// The bearer-token exchange. The token goes out as the initial response of
// one AUTH line, which may be longer than any other command.
#include "smtp/oauth_auth_win32.h"

#include <cstring>
#include <string>

#include "common/core/route_advice.h"
#include "common/core/text.h"
#include "common/oauth/app_credentials_win32.h"
#include "control/result_codes.h"
#include "common/oauth/keeper_client_win32.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/oauth_sasl.h"
#include "common/oauth/oauth_token_win32.h"
#include "smtp/smtp_session_win32.h"
#include "smtp/smtp_trace_win32.h"

int smtpOAuthMechanisms = 0;

namespace {

struct WipeString {
    std::string* text;
    ~WipeString()
    {
        if (!text->empty()) std::memset(&(*text)[0], 0, text->size());
    }
};

bool SendAuthLine(Transport* transport, const std::string& line)
{
    SmtpTraceClient(line.data(), line.size());
    return TransportSend(transport, line.data(), int(line.size()), SmtpWaitSeconds(SMTP_COMMAND_SEND_WAIT)) != 0;
}

// AUTH with the initial response; a 334 is the server's error challenge,
// answered as the mechanism requires, after which its refusal follows.
int Exchange(Transport* transport, int mechanism, const std::string& response)
{
    std::string line = std::string("AUTH ") + OAuthMechanismName(mechanism) + " " + response + "\r\n";
    WipeString wipe{&line};
    if (!SendAuthLine(transport, line)) return TransportFailure;
    int result = ReadReply(transport, nullptr, 0, ReplyKind::AuthResult);
    if (result != 334) return result;
    std::string answer = std::string(OAuthErrorChallengeAnswer(mechanism)) + "\r\n";
    if (!SendAuthLine(transport, answer)) return TransportFailure;
    result = ReadReply(transport, nullptr, 0, ReplyKind::AuthResult);
    // A server that takes the answer for success has still refused the token.
    return result == 0 ? 535 : result;
}

const char KEEPER_NOT_RUNNING_TEXT[] =
    "OAuth: the token keeper is not running; start the Tarnwick Token Keeper service";

std::string KeeperReason(const std::string& said, const char* otherwise)
{
    if (said.empty()) return otherwise;
    return said.compare(0, 6, "OAuth:") == 0 ? said : "OAuth: " + said;
}

}  // namespace

// The published access token while it is fresh (two minutes or more left).
// Otherwise the token keeper is asked to refresh now; when no keeper
// answers and the keeper service is not installed, a run that may read the
// registration's secrets (an administrator's or SYSTEM's) refreshes by
// itself, and any other cannot. waitSeconds bounds the wait for the keeper
// and for the refresh turn; the exchange with the service has its own
// fixed deadline.
int ObtainOAuthAccessToken(const char* account, uint32_t waitSeconds, std::string* token, std::string* reason)
{
    uint32_t expires = 0;
    bool mayRefresh = false;
    int outcome = ReadPublishedOAuthToken(account, token, &expires, &mayRefresh, reason);
    if (outcome != OAUTH_TOKEN_READY) return outcome;
    if (!token->empty() && OAuthTokenFresh(expires, OAuthClockNow())) return OAUTH_TOKEN_READY;
    std::string said;
    DWORD started = GetTickCount();
    int answer = AskKeeperToRefresh(account, waitSeconds, &said);
    if (answer == KEEPER_REFUSED) {
        *reason = KeeperReason(said, "OAuth: the token service refused the refresh; sign in again with tolvexctl "
                                     "oauth login");
        return OAUTH_TOKEN_REFUSED;
    }
    if (answer == KEEPER_UNREACHABLE) {
        *reason = KeeperReason(said, "OAuth: the token service cannot be reached");
        return OAUTH_TOKEN_UNREACHABLE;
    }
    if (answer != KEEPER_REFRESHED) {
        if (!mayRefresh) {
            *reason = KEEPER_NOT_RUNNING_TEXT;
            return OAUTH_TOKEN_UNREACHABLE;
        }
        // With the keeper installed it alone refreshes: a second refresher
        // beside it would present the refresh token it may just have used.
        if (KeeperServiceInstalled()) {
            *reason = KeeperReason(said, KEEPER_NOT_RUNNING_TEXT) +
                      "; the Tarnwick Token Keeper service is installed, so only it refreshes";
            return OAUTH_TOKEN_UNREACHABLE;
        }
        DWORD spent = (GetTickCount() - started) / 1000;
        uint32_t left = spent < waitSeconds ? waitSeconds - spent : 1;
        outcome = RefreshOAuthAccount(account, left, reason);
        if (outcome != OAUTH_TOKEN_READY) return outcome;
    }
    outcome = ReadPublishedOAuthToken(account, token, &expires, &mayRefresh, reason);
    if (outcome == OAUTH_TOKEN_READY && (token->empty() || expires <= OAuthClockNow())) {
        *reason = "OAuth: no access token was published after the refresh";
        return OAUTH_TOKEN_UNREACHABLE;
    }
    return outcome;
}


int RefusedSignInResult(const char* account)
{
    // An app's refused sign-in is the administrator's to mend (the
    // certificate, the app's permissions), not the sender's: the job waits
    // for the mend instead of failing with a notice.
    return AppRegistrationKind(account) != APP_KIND_NONE ? RESULT_CONNECT_FAILED : RESULT_AUTH_FAILED;
}

int SmtpSignInWithOAuth(Transport* transport, const char* account, const char* host, unsigned port,
                        unsigned waitSeconds, char* reason, size_t reasonSize)
{
    int mechanism = ChooseOAuthMechanism(smtpOAuthMechanisms);
    if (!account || !mechanism || !IsOAuthAccountName(account)) return OAUTH_SIGN_IN_NOT_USED;
    std::string token, why;
    WipeString wipeToken{&token};
    int outcome = ObtainOAuthAccessToken(account, waitSeconds, &token, &why);
    if (outcome == OAUTH_TOKEN_NO_REGISTRATION) return OAUTH_SIGN_IN_NOT_USED;
    if (outcome != OAUTH_TOKEN_READY) {
        SmtpTraceNote(why.c_str());
        CopyText(reason, reasonSize, why.c_str());
        return outcome == OAUTH_TOKEN_REFUSED ? RefusedSignInResult(account) : RESULT_CONNECT_FAILED;
    }
    std::string response;
    WipeString wipeResponse{&response};
    if (!BuildOAuthResponse(mechanism, account, host, port, token, &response)) {
        why = "OAuth: the access token does not fit an AUTH line";
        SmtpTraceNote(why.c_str());
        CopyText(reason, reasonSize, why.c_str());
        return RESULT_AUTH_FAILED;
    }
    SmtpTraceAuthExchange(true);
    int result = Exchange(transport, mechanism, response);
    SmtpTraceAuthExchange(false);
    if (result == 0) return 0;
    // A token the server refused is not used again.
    if (result != TransportFailure) DropOAuthAccessToken(account);
    // An app's refusal has its own causes (no service principal, no mailbox
    // permission, SMTP AUTH off): the fix goes with the server's words.
    if (result != TransportFailure && AppRegistrationKind(account) != APP_KIND_NONE) {
        // The status puts the app's cause and fix before these words.
        why = APP_REASON_PREFIX "the server refused the token (" + std::string(lastReplyLine) + ")";
        SmtpTraceNote(why.c_str());
        CopyText(reason, reasonSize, why.c_str());
    }
    return RESULT_AUTH_FAILED;
}
