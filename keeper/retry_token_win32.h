// The token a retry run of the mailer gets. Anyone may put a job into the
// spool folder, so a run the keeper starts must not have the keeper's
// rights: it gets LocalService's logon token where the keeper may log that
// account on (as SYSTEM on Windows), else the keeper's own token restricted
// so that Administrators only denies and no privilege but change
// notification is left.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

enum RetryTokenKind { RETRY_TOKEN_NONE, RETRY_TOKEN_LOCAL_SERVICE, RETRY_TOKEN_RESTRICTED };

// A primary token for CreateProcessAsUser in *token; returns its kind, and
// RETRY_TOKEN_NONE (no token: no retry may run) when neither could be made.
// A LocalService token that still counts Administrators is not taken.
int MakeRetryToken(HANDLE* token);

// Whether the token counts as a member of Administrators (an enabled group
// that is not for denying only).
bool TokenHasAdministrators(HANDLE token);

// The token's groups as "SID attributes" lines, for traces and tests:
// attributes as "enabled", "deny-only", "owner" words.
std::vector<std::string> DescribeTokenGroups(HANDLE token);
