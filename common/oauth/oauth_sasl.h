// Byte-level pieces of OAuth 2.0 sign-in to SMTP: which bearer-token
// mechanisms a server lists, the initial responses of OAUTHBEARER (RFC 7628)
// and XOAUTH2, the form bodies and answers of the token service (RFC 6749,
// RFC 8628), and the masking of secrets in texts meant for people.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bits of the mechanisms a server listed in its EHLO reply.
const int OAUTH_OFFERS_XOAUTH2 = 1;
const int OAUTH_OFFERS_OAUTHBEARER = 2;

// An AUTH line that carries a bearer token may be this long, CR LF included
// (RFC 4954 section 4); every other command keeps the usual limit.
const size_t OAUTH_AUTH_LINE_LIMIT = 12288;

// A published access token is used while it has at least this many seconds
// left; otherwise it is refreshed first.
const uint32_t OAUTH_TOKEN_MARGIN_SECONDS = 120;

// The mechanisms of every "AUTH" line of an EHLO reply ("250-AUTH ..." or
// "250 AUTH ..."): pieces split at blanks that are exactly "XOAUTH2" or
// "OAUTHBEARER". Returns a combination of the OAUTH_OFFERS_ bits.
int ParseOAuthMechanisms(const char* reply, size_t length);

// The mechanism to use among those offered: OAUTHBEARER first, then
// XOAUTH2; 0 when the server lists neither.
int ChooseOAuthMechanism(int offered);
// "OAUTHBEARER" or "XOAUTH2"; null for anything else.
const char* OAuthMechanismName(int mechanism);

// The base64 initial response of the mechanism for account and token:
// OAUTHBEARER "n,a=<account>,^Ahost=<host>^Aport=<port>^Aauth=Bearer <token>^A^A"
// (a comma or equals sign in the account escaped as =2C and =3D), XOAUTH2
// "user=<account>^Aauth=Bearer <token>^A^A". False, with *response empty,
// when a value holds a byte that would break the response (a control byte)
// or the AUTH line would exceed OAUTH_AUTH_LINE_LIMIT.
bool BuildOAuthResponse(int mechanism, const char* account, const char* host, unsigned port,
                        const std::string& token, std::string* response);

// The single byte a client sends after the server's 334 error challenge to
// end the exchange: an empty line for XOAUTH2, 0x01 (base64 "AQ==") for
// OAUTHBEARER.
const char* OAuthErrorChallengeAnswer(int mechanism);

// application/x-www-form-urlencoded: appends "name=value" (with "&" when
// body is not empty), every byte but the unreserved ones as %XX.
void AppendFormField(std::string* body, const char* name, const std::string& value);

// The members of a token service's answer that the programs use.
struct OAuthTokenReply {
    std::string accessToken;
    std::string refreshToken;       // a new one when the service rotates it
    long long expiresIn = 0;        // seconds; 0 when not given
    std::string error;              // RFC 6749 section 5.2 error code
    std::string errorDescription;
    // Device authorization (RFC 8628 section 3.2).
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;    // also Google's "verification_url"
    std::string verificationUriComplete;
    std::string message;            // Microsoft's ready-made instruction
    long long interval = 0;
};

enum OAuthReplyKind {
    OAUTH_REPLY_MALFORMED = -1,     // no JSON object
    OAUTH_REPLY_ERROR = 0,          // an object without what was asked for
    OAUTH_REPLY_OK = 1,
};

// Reads a token answer: OK when it carries an access token (and, for a
// "bearer" token_type, any type is taken as the providers spell it).
int ParseOAuthTokenReply(const char* body, size_t length, OAuthTokenReply* reply);
// Reads a device authorization answer: OK when it carries device_code,
// user_code and a verification address.
int ParseOAuthDeviceReply(const char* body, size_t length, OAuthTokenReply* reply);

// text with every occurrence of each non-empty secret replaced by
// "********", and control bytes shown as blanks: a service's words as they
// may be printed or logged.
std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets);

// The longest part of a token service's error description that goes into
// the world-readable log and the health values, in characters.
const size_t OAUTH_ERROR_DESCRIPTION_LIMIT = 120;
// The longest error code kept (codes are short words such as invalid_grant).
const size_t OAUTH_ERROR_CODE_LIMIT = 64;

// "error: description" for the log and the health values: the error code
// (at most OAUTH_ERROR_CODE_LIMIT bytes) and at most
// OAUTH_ERROR_DESCRIPTION_LIMIT characters of the description (UTF-8
// sequences are not split), with control bytes shown as blanks and every
// secret masked as MaskSecrets does. Just the code when there is no
// description.
std::string OAuthErrorSummary(const std::string& error, const std::string& description,
                              const std::vector<std::string>& secrets);

// Whether account can name an OAuth registration: 1 to 255 bytes (the
// longest registry key name), no backslash (a key path separator) and no
// control byte.
bool IsOAuthAccountName(const char* account);

// A name for the mutex that serializes refreshes of one account: the
// account's FNV-1a hash (ASCII case folded, as registry key names are) in
// hex after a fixed prefix, so that any account yields a valid object name.
std::string OAuthRefreshMutexName(const char* account);

// The endpoints and scope of a known provider: "microsoft" (Entra ID; tenant
// defaults to "organizations") or "google". False for another provider or a
// tenant that is no single path segment.
struct OAuthProvider {
    std::string deviceUrl;          // empty where the provider takes no device grant for mail
    std::string tokenUrl;
    std::string authorizeUrl;
    std::string scope;
};
bool OAuthProviderPreset(const std::string& provider, const std::string& tenant, OAuthProvider* preset);

// Base64url without padding (RFC 7636 appendix A).
std::string Base64UrlNoPad(const unsigned char* bytes, size_t length);

// The S256 code challenge of a code verifier: base64url(SHA-256(verifier)).
std::string PkceChallenge(const std::string& verifier);

// The browser's address for the authorization code grant with PKCE
// (RFC 6749 section 4.1.1, RFC 7636): authorizeUrl with response_type=code,
// client_id, redirect_uri, scope, state, code_challenge (S256), and
// access_type=offline with prompt=consent so that a refresh token is given.
std::string BuildAuthorizationUrl(const std::string& authorizeUrl, const std::string& clientId,
                                  const std::string& redirectUri, const std::string& scope,
                                  const std::string& state, const std::string& challenge);

// The query of the browser's request to the loopback redirect ("GET
// /path?query HTTP/1.1" up to its first line end), its parameters
// percent-decoded. False when the text is no GET request line with a
// query. Parameters that are absent stay empty.
struct RedirectQuery {
    std::string path;
    std::string code;
    std::string state;
    std::string error;
    std::string errorDescription;
};
bool ParseRedirectRequest(const char* request, size_t length, RedirectQuery* query);

// Whether a published access token with expiry (seconds since 1970) still
// has OAUTH_TOKEN_MARGIN_SECONDS or more left at now.
bool OAuthTokenFresh(uint64_t expiry, uint64_t now);
