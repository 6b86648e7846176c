// The warning about an app's certificate that is about to end.
#pragma once
#include <string>

// Once a day from 30 days before the end of account's certificate (an app
// registration with a certificate; nothing for any other): an event in the
// Application log and the administrator's notice mail.
void WarnOfEndingCertificate(const std::string& account);
