// The `oauth app` subcommand and its lines in `oauth show`.
#pragma once
#include <cstdint>
#include <string>

#include "arguments.h"

// oauth app --account A --provider microsoft|google ...: registers an
// app-only sign-in. Exits through Fail on errors.
int OAuthApp(Args* args);

// Prints the app lines of account's registration for `oauth show` (kind,
// certificate or key id, the expiry warning) and returns true, or prints
// nothing and returns false for a person's sign-in.
bool PrintOAuthAppLines(const std::string& account, uint32_t now);
