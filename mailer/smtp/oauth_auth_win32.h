// SMTP sign-in with an OAuth 2.0 bearer token: OAUTHBEARER (RFC 7628) or
// XOAUTH2, for an account that has an OAuth registration.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "smtp/transport_win32.h"

// Bearer-token mechanisms (OAUTH_OFFERS_ bits) the server listed in its last
// reply to EHLO or HELO.
extern int smtpOAuthMechanisms;

// SmtpSignInWithOAuth leaves the password mechanisms to the caller.
const int OAUTH_SIGN_IN_NOT_USED = -1;

// Signs in as account when it has an OAuth registration and the server
// lists OAUTHBEARER or XOAUTH2: gets the access token (refreshing it when
// needed, every wait bounded by waitSeconds) and sends it as the initial
// response. Returns OAUTH_SIGN_IN_NOT_USED when the account has no
// registration or the server lists neither mechanism; 0 when the server
// answered 235; RESULT_AUTH_FAILED when the server refused the token (the
// cached one is dropped, so that the next run refreshes) or the service
// refused the refresh; RESULT_CONNECT_FAILED when the token service could
// not be asked. reason (reasonSize bytes) says why in the last two cases
// and is left alone otherwise.
int SmtpSignInWithOAuth(Transport* transport, const char* account, const char* host, unsigned port,
                        unsigned waitSeconds, char* reason, size_t reasonSize);

// The account's access token for a sign-in (SMTP or Microsoft Graph): the
// published one while it is fresh, else one the token keeper (or, for a
// run that may read the secrets, the run itself) refreshes now, every wait
// bounded by waitSeconds. OAuthTokenOutcome; *reason says why otherwise.
int ObtainOAuthAccessToken(const char* account, uint32_t waitSeconds, std::string* token, std::string* reason);

// The result of a sign-in the token service refused: RESULT_AUTH_FAILED
// (the sender gets a notice) for a person's registration,
// RESULT_CONNECT_FAILED (the job is kept) for an app's.
int RefusedSignInResult(const char* account);
