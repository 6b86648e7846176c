// SMTP AUTH exchange (RFC 4954) after a successful EHLO.
#pragma once
#include "smtp/transport_win32.h"

// Chooses the first of CRAM-MD5, PLAIN or LOGIN from authMechanisms and runs
// its exchange with user and password. Returns 0 when the server answered
// 235, the refusing reply code, or TransportFailure (send or receive failed,
// no usable mechanism, or credentials too long for a response; in the last
// two cases nothing is sent). authMode 0 asks for nothing and returns 0.
int SmtpAuthenticate(Transport* transport, const char* user, const char* password, int authMode);
