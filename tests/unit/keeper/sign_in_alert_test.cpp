// The "sign-in needs attention" alert: which registrations count as failing,
// and the words of the keeper's event, the notice mail and its log note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/oauth/sign_in_alert.h"
#include "report/sign_in_notice.h"

// The cases show the rule: a nonzero result counts as failing unless the last good token is newer
// than the refresh. A tie in the same second stays failing.
TEST(SignInAlert, FailingUntilSomethingNewerWorked)
{
    struct Case {
        uint32_t lastRefreshTime, lastRefreshResult, lastGood;
        bool failing;
    } cases[] = {
        {0, 0, 0, false},        // never refreshed
        {100, 0, 100, false},    // the last refresh worked
        {100, 1, 50, true},      // refused after the last good token
        {100, 2, 50, true},      // unreachable
        {100, 1, 200, false},    // signed in again since
        {100, 1, 100, true},     // the same second: the failure is the newer word
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.failing, SignInFailing(c.lastRefreshTime, c.lastRefreshResult, c.lastGood))
            << c.lastRefreshTime << " " << c.lastRefreshResult << " " << c.lastGood;
}

// A third argument of true marks a refusal and false marks an unreachable service. A fourth
// argument of true marks an app registration, whose advice is the check command instead of a new
// login.
TEST(SignInAlert, TextNamesAccountErrorAndFixOnOneLine)
{
    std::string text = SignInAlertText("scanner@contoso.com", true, "invalid_grant: AADSTS700082\r\nexpired");
    EXPECT_NE(std::string::npos, text.find("scanner@contoso.com needs attention"));
    // The CR LF inside the error becomes two spaces, which keeps the alert on one line.
    EXPECT_NE(std::string::npos, text.find("(invalid_grant: AADSTS700082  expired)"));
    EXPECT_NE(std::string::npos, text.find("tolvexctl oauth login --account scanner@contoso.com"));
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
    std::string outage = SignInAlertText("a", false, "");
    EXPECT_NE(std::string::npos, outage.find("could not reach the token service"));
    EXPECT_EQ(std::string::npos, outage.find("oauth login"));
    // An app is fixed where it is registered, not by a person's sign-in.
    std::string app = SignInAlertText("scanner@contoso.com", true, "invalid_client: AADSTS700027", true);
    EXPECT_NE(std::string::npos, app.find("tolvexctl check --account scanner@contoso.com"));
    EXPECT_EQ(std::string::npos, app.find("oauth login"));
}

TEST(SignInNotice, BodyHasAParagraphPerAccount)
{
    // Each trouble holds the account, whether the service refused it, and the error text.
    std::vector<SignInTrouble> troubles(2);
    troubles[0] = {"scanner@contoso.com", true, "invalid_grant: AADSTS700082 expired"};
    troubles[1] = {"other@example.com", false, ""};
    std::string body = BuildSignInNoticeBody(troubles);
    // The body opens with a fixed line and a blank line and gives the accounts' paragraphs in the
    // order given. It ends with CR LF CR LF.
    EXPECT_EQ(0u, body.find("This is a notice from the scan delivery service.\r\n\r\n"));
    size_t first = body.find(SignInAlertText("scanner@contoso.com", true, "invalid_grant: AADSTS700082 expired"));
    size_t second = body.find(SignInAlertText("other@example.com", false, ""));
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, second);
    EXPECT_LT(first, second);
    EXPECT_EQ(body.size() - 4, body.rfind("\r\n\r\n"));
}

TEST(SignInNotice, LogNoteNamesAccountsAndCodesWithinItsLimit)
{
    std::vector<SignInTrouble> troubles = {{"scanner@contoso.com", true, "invalid_grant: AADSTS700082 expired"},
                                           {"b@example.com", false, ""}};
    // Each account is followed by the error code before the colon, or by unreachable when it was
    // not refused.
    EXPECT_EQ("OAuth sign-in needs attention: scanner@contoso.com (invalid_grant), b@example.com (unreachable); "
              "see tolvexctl oauth show",
              BuildSignInLogNote(troubles));
    // Twenty 42-character account names would need far more than 200 characters, so the note is
    // cut and marked with an ellipsis. No CR or LF from the names is left in it.
    std::vector<SignInTrouble> many(20, SignInTrouble{std::string(40, 'a') + "\r\n", true, "invalid_grant"});
    std::string note = BuildSignInLogNote(many);
    EXPECT_LE(note.size(), 200u);
    EXPECT_NE(std::string::npos, note.find(" ...; see tolvexctl oauth show"));
    EXPECT_EQ(std::string::npos, note.find_first_of("\r\n"));
}

TEST(SignInNotice, AnEndingCertificateHasItsOwnParagraph)
{
    // A trouble with its own notice text puts that text in the body as a paragraph, in place of
    // the refresh wording. The log note still takes the code before the colon.
    SignInTrouble ending;
    ending.account = "scanner@contoso.com";
    ending.error = "certificate: the certificate expires in 19 days (2027-01-05) and must be renewed";
    ending.notice = "The app-only sign-in of the account scanner@contoso.com needs attention: the certificate "
                    "expires in 19 days (2027-01-05) and must be renewed.";
    std::string body = BuildSignInNoticeBody({ending});
    EXPECT_NE(std::string::npos, body.find(ending.notice + "\r\n\r\n"));
    EXPECT_EQ(std::string::npos, body.find("refresh")) << "not the words of a failed refresh";
    EXPECT_EQ("OAuth sign-in needs attention: scanner@contoso.com (certificate); see tolvexctl oauth show",
              BuildSignInLogNote({ending}));
}
