// The certificate's end, told before sign-in fails.
#include "app_expiry_win32.h"

#include <cstdio>

#include "common/oauth/app_credentials_win32.h"
#include "common/oauth/oauth_registration_win32.h"
#include "keeper_alert_win32.h"

namespace {

// The warning repeats once a day, as the sign-in alert does.
const uint32_t WARNING_REPEAT_SECONDS = 24 * 60 * 60;

}  // namespace

void WarnOfEndingCertificate(const std::string& account)
{
    uint32_t now = OAuthClockNow();
    std::string warning = AppCertificateExpiryWarning(account.c_str(), now);
    if (warning.empty()) return;
    uint32_t last = ReadAppExpiryWarning(account.c_str());
    if (last && last <= now && now - last < WARNING_REPEAT_SECONDS) return;
    // Recorded first: a mailer that cannot be started is not retried every
    // scan.
    RecordAppExpiryWarning(account.c_str(), now);
    WriteKeeperEvent(KEEPER_EVENT_WARNING, KEEPER_EVENT_CERTIFICATE_ENDING,
                     "The app-only sign-in of the account " + account + " needs attention: " + warning + ".");
    printf("certificate %s: %s\n", account.c_str(), warning.c_str());
    fflush(stdout);
    StartAdministratorNotice();
}
