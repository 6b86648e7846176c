// The mailbox part of a Graph address.
#include "graph/graph_mailbox.h"

#include <cstdio>

// A person's sign-in ignores the mailbox argument entirely; only an app's token builds a path from
// it.
std::string GraphMailboxPath(const std::string& mailbox, bool app)
{
    if (!app) return "/me";
    std::string path = "/users/";
    // Each byte is kept when it is alphanumeric, one of "-_.~" or a mailbox character such as '@',
    // '+' or '='. Any other byte, non-ASCII ones included, becomes %XX, so "a b@x" gives
    // "/users/a%20b@x".
    for (unsigned char c : mailbox) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '@' || c == '+' || c == '!' || c == '$' || c == '&' || c == '\'' ||
            c == '*' || c == '=') {
            path += char(c);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            path += hex;
        }
    }
    return path;
}
