// Notice 4 from the registrations' health values.
#include "sign_in_notice_win32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "common/oauth/app_credentials_win32.h"
#include "common/oauth/oauth_registration_win32.h"
#include "common/oauth/sign_in_alert.h"
#include "common/win32/lead_bytes_win32.h"
#include "control/run.h"
#include "error_notice.h"
#include "input/job_file.h"
#include "mail_texts_win32.h"
#include "sign_in_notice.h"

namespace {

// The log record's note lives as long as the run.
std::string g_signInNote;

// Larger of two clock values, used below to find the most recent good moment of a registration.
uint32_t Latest(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Walks every listed account and can add two entries for one account: one when its app certificate
// ends soon, whose notice replaces the refresh's words, and one when its last refresh is failing.
// An account whose health cannot be read still gets the certificate check but no refresh entry.
void FindSignInTroubles(std::vector<SignInTrouble>* troubles)
{
    std::vector<std::string> accounts;
    ListOAuthAccounts(&accounts);
    for (const std::string& account : accounts) {
        // An app's certificate that ends within 30 days.
        std::string ending = AppCertificateExpiryWarning(account.c_str(), OAuthClockNow());
        if (!ending.empty()) {
            SignInTrouble trouble;
            trouble.account = account;
            trouble.error = "certificate: " + ending;
            trouble.notice = "The app-only sign-in of the account " + account + " needs attention: " + ending + ".";
            troubles->push_back(trouble);
        }
        OAuthHealth health;
        if (!ReadOAuthHealth(account.c_str(), &health)) continue;
        // The last good moment is the latest of the three times: lastRefreshSuccess 100,
        // accessIssued 150 and refreshIssued 120 give 150, the value SignInFailing weighs against
        // the last refresh.
        uint32_t lastGood = Latest(health.lastRefreshSuccess, Latest(health.accessIssued, health.refreshIssued));
        if (!SignInFailing(health.lastRefreshTime, health.lastRefreshResult, lastGood)) continue;
        SignInTrouble trouble;
        trouble.account = account;
        trouble.refused = health.lastRefreshResult == SIGN_IN_REFRESH_REFUSED;
        trouble.app = AppRegistrationKind(account.c_str()) != APP_KIND_NONE;
        trouble.error = health.lastRefreshError;
        troubles->push_back(trouble);
    }
}

}  // namespace

bool PrepareSignInNotice()
{
    std::vector<SignInTrouble> troubles;
    FindSignInTroubles(&troubles);
    // Returns before g_run or g_job is touched, so a false result leaves both as they were.
    if (troubles.empty()) return false;
    g_run.defaultsUsed = DEFAULTS_SUBJECT_AND_BODY;
    g_run.languageCharset = LanguageCharsetFor(GetSystemDefaultLangID());
    ChooseNoticeFields(NOTICE_SIGN_IN_ATTENTION, g_settings, &g_job);
    // Subject, signature and body are written after ChooseNoticeFields, so these values are the
    // ones that stand.
    CopyField(g_job.subject, SIGN_IN_NOTICE_SUBJECT);
    ReadMailText("MAIL", "SIGNATURE", g_job.signature, sizeof g_job.signature);
    ConvertLineBreaks(g_job.signature);
    std::string body = BuildSignInNoticeBody(troubles) + g_job.signature;
    CopyField(g_job.bodyText, body.c_str());
    // endNote keeps only the c_str pointer, so the note is held in g_signInNote; a local string
    // would leave it dangling once this returns.
    g_signInNote = BuildSignInLogNote(troubles);
    g_run.endNote = g_signInNote.c_str();
    return true;
}
