// HTTPS requests to an OAuth token service through the system's WinHTTP,
// loaded at run time so that the programs still start where it is missing.
// The server's certificate is checked by WinHTTP against the system's
// trusted roots; only https addresses are taken.
#pragma once
#include <cstdint>
#include <string>

enum HttpsOutcome {
    HTTPS_ANSWERED = 1,         // *status and *answer hold the service's answer
    HTTPS_UNREACHABLE = 0,      // no answer: name, connection, TLS, timeout (*failure says which)
    HTTPS_REFUSED_URL = -1,     // not an https address WinHTTP can take
    HTTPS_UNAVAILABLE = -2,     // no WinHTTP on this system
};

// The longest answer read; a longer one is cut there.
const size_t HTTPS_ANSWER_LIMIT = 64 * 1024;

// POSTs body as application/x-www-form-urlencoded to url and reads the
// answer, every wait (name, connection, send, receive) bounded by
// waitSeconds. *failure gets a short reason for people on every outcome
// but HTTPS_ANSWERED.
int HttpsPostForm(const char* url, const std::string& body, uint32_t waitSeconds, int* status,
                  std::string* answer, std::string* failure);
