// Whose mailbox the Graph calls name: a person's sign-in sends as "/me"; an
// app's token belongs to no person, so its calls name the mailbox,
// "/users/{mailbox}".
#pragma once
#include <string>

// "/me" for a person's sign-in, "/users/<mailbox>" for an app (the mailbox
// as one path segment: bytes outside the unreserved set, '@' and the
// sub-delimiters a mailbox may hold are written %XX).
std::string GraphMailboxPath(const std::string& mailbox, bool app);
