// The cause-and-fix table: which answers find which advice, and the status
// that puts the cause before the server's words within its limit.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "common/core/route_advice.h"

namespace {

struct AdviceCase {
    const char* answer;
    const char* code;       // the row's code, or null for no advice
    const char* inAdvice;   // a word the cause or fix must hold
};

TEST(RouteAdvice, AnswersFindTheirRow)
{
    const AdviceCase cases[] = {
        {"535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the Tenant.",
         "5.7.139", "Set-CASMailbox"},
        {"535 5.7.139", "5.7.139", "Graph"},
        {"550 5.7.30 Basic authentication is not supported for Client Submission.", "5.7.30",
         "tolvexctl oauth login"},
        {"535 5.7.3 Authentication unsuccessful", "5.7.3", "password"},
        {"530 5.7.57 Client not authenticated to send mail.", "5.7.57", "USEAUTH"},
        {"550 5.7.60 SMTP; Client does not have permissions to send as this sender", "5.7.60", "Send As"},
        {"554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException", "5.2.0", "limit"},
        {"550 5.2.252 SendAsDenied; quota", "5.2.252", "limit"},      // any reply code
        // The same 554 5.2.0 for a refused Send As: the exception names it.
        {"554 5.2.0 STOREDRV.Submission.Exception:SendAsDeniedException.MapiExceptionSendAsDenied; Failed",
         "SendAsDeniedException", "Add-RecipientPermission"},
        {"554-5.2.0 STOREDRV.Submission.Exception:SendAsDeniedException", "SendAsDeniedException", "Send As"},
        {"550 5.7.1 SendAsDeniedException", nullptr, nullptr},       // only within its reply code
        {"554 5.2.252 x", "5.2.252", "limit"},
        {"534-5.7.9 Application-specific password required.", "5.7.9", "app password"},
        {"534 5.7.9 Application-specific password required.", "5.7.9", "app password"},
        {"535-5.7.8 Username and Password not accepted.", "5.7.8", "password"},
        // Token service errors, also inside the mailer's own words; the
        // AADSTS number wins over the invalid_grant that comes with it.
        {"invalid_grant: AADSTS700082: The refresh token has expired due to inactivity.", "AADSTS700082",
         "sign in again"},
        {"error: invalid_grant\nerror_description: AADSTS50076: Due to a configuration change",
         "AADSTS50076", "second factor"},
        {"AADSTS50079: The user is required to use multi-factor authentication.", "AADSTS50079", "second factor"},
        {"AADSTS65001: The user or administrator has not consented", "AADSTS65001", "consent"},
        {"invalid_client (AADSTS7000215: Invalid client secret provided.)", "AADSTS7000215", "secret"},
        {"OAuth: the token service refused the refresh (invalid_grant: AADSTS70000: revoked)", "invalid_grant",
         "sign in again"},
        {"ErrorSendAsDenied", "ErrorSendAsDenied", "Send As"},
        // No advice: other codes, a status in the wrong place, a code
        // inside a longer word, a status with more parts.
        {"535 5.7.1 Authentication failed", nullptr, nullptr},
        {"550 5.1.1 User unknown", nullptr, nullptr},
        {"250 5.7.139", nullptr, nullptr},          // the reply code decides
        {"5355.7.139", nullptr, nullptr},
        {"x535 5.7.139", nullptr, nullptr},
        {"535 5.7.1391", nullptr, nullptr},
        {"535 5.7.139.2", nullptr, nullptr},
        {"AADSTS7000821 whatever", nullptr, nullptr},
        {"not_invalid_grant", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const AdviceCase& c : cases) {
        const RouteAdvice* row = FindRouteAdviceText(c.answer);
        if (!c.code) {
            EXPECT_EQ(nullptr, row) << c.answer << " -> " << (row ? row->code : "");
            continue;
        }
        ASSERT_NE(nullptr, row) << c.answer;
        EXPECT_STREQ(c.code, row->code) << c.answer;
        EXPECT_NE(std::string::npos, RouteAdviceText(*row).find(c.inAdvice)) << c.answer;
    }
    EXPECT_EQ(nullptr, FindRouteAdviceText(nullptr));
}

TEST(RouteAdvice, AnAppsRefusalsFindTheAppRows)
{
    const AdviceCase cases[] = {
        {"invalid_client: AADSTS700027: The certificate with identifier used to sign the client assertion is not "
         "registered on application.", "AADSTS700027", ".cer under Certificates & secrets"},
        {"unauthorized_client: AADSTS700016: Application with identifier 'x' was not found", "AADSTS700016",
         "not in this tenant"},
        {"invalid_client: AADSTS7000215: Invalid client secret provided.", "AADSTS7000215", "wrong secret"},
        {"535 5.7.3 Authentication unsuccessful", "5.7.3", "Enterprise Application's object id"},
        {"554 5.2.0 STOREDRV.Submission.Exception:SendAsDeniedException.MapiExceptionSendAsDenied", "SendAsDenied",
         "Add-RecipientPermission"},
        {"535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled", "5.7.139",
         "--send-via graph"},
        {"Microsoft Graph: HTTP 403 ErrorAccessDenied: Access is denied.", "ErrorAccessDenied",
         "New-ManagementRoleAssignment"},
        {"unauthorized_client: Client is unauthorized to retrieve access tokens using this method",
         "unauthorized_client", "Google Admin console"},
        // What the app rows do not hold comes from the general table.
        {"554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException", "5.2.0", "limit"},
        {"550 5.7.3 x", nullptr, nullptr},          // the reply code decides
        {"535 5.7.30", nullptr, nullptr},
    };
    for (const AdviceCase& c : cases) {
        const RouteAdvice* row = FindAppRouteAdviceText(c.answer);
        if (!c.code) {
            EXPECT_EQ(nullptr, row) << c.answer << " -> " << (row ? row->code : "");
            continue;
        }
        ASSERT_NE(nullptr, row) << c.answer;
        EXPECT_STREQ(c.code, row->code) << c.answer;
        EXPECT_NE(std::string::npos, RouteAdviceText(*row).find(c.inAdvice)) << c.answer;
    }
    for (int i = 0; i < APP_ROUTE_ADVICE_COUNT; ++i)
        EXPECT_LT(RouteAdviceText(APP_ROUTE_ADVICE[i]).size(), 200u) << APP_ROUTE_ADVICE[i].code;
    // The status of an app's reason gets the app's cause and fix.
    EXPECT_EQ(StatusWithAdvice("Authentication failed", "OAuth app: the server refused the token (535 5.7.3 x)"),
              "Authentication failed (Exchange does not know the app: New-ServicePrincipal with the Enterprise "
              "Application's object id, then Add-MailboxPermission on the mailbox; OAuth app: the server refused "
              "the token (535 5.7.3 x))");
    EXPECT_NE(StatusWithAdvice("Authentication failed", "535 5.7.3 x").find("password"), std::string::npos);
    // A person's sign-in keeps its own advice for the same answer.
    EXPECT_NE(std::string::npos, RouteAdviceText(*FindRouteAdviceText("535 5.7.3 x")).find("password"));
    EXPECT_EQ(nullptr, FindAppRouteAdviceText(nullptr));
}

TEST(RouteAdvice, ReadsOnlyTheGivenBytes)
{
    // "535 5.7.139" cut after "535 5.7.13" is no 5.7.139.
    const char answer[] = "535 5.7.139";
    EXPECT_EQ(nullptr, FindRouteAdvice(answer, 10));
    EXPECT_NE(nullptr, FindRouteAdvice(answer, 11));
    // A NUL ends the text.
    const char withNul[] = "535 5.7.1\0" "39";
    EXPECT_EQ(nullptr, FindRouteAdvice(withNul, sizeof withNul - 1));
}

TEST(RouteAdvice, StatusPutsTheCauseBeforeTheServerWords)
{
    std::string reply = "535 5.7.139 Authentication unsuccessful, SmtpClientAuthentication is disabled for the "
                        "Tenant. Visit https://aka.ms/smtp_auth_disabled for more information. [" +
                        std::string(150, 'X') + "]";
    std::string status = StatusWithAdvice("Authentication failed", reply.c_str());
    EXPECT_EQ(STATUS_TEXT_LIMIT, status.size());
    EXPECT_EQ(0u, status.find("Authentication failed (SMTP AUTH is switched off")) << status;
    size_t fix = status.find("Set-CASMailbox");
    size_t words = status.find("535 5.7.139");
    ASSERT_NE(std::string::npos, fix);
    ASSERT_NE(std::string::npos, words) << status;
    EXPECT_LT(fix, words);
    EXPECT_EQ(')', status.back());

    // Without advice the answer stands alone; without an answer the text.
    EXPECT_EQ("Could not connect to the mail server (no mail server is set: SERV is empty)",
              StatusWithAdvice("Could not connect to the mail server", "no mail server is set: SERV is empty"));
    EXPECT_EQ("Sent", StatusWithAdvice("Sent", nullptr));
    EXPECT_EQ("Sent", StatusWithAdvice("Sent", ""));
    EXPECT_EQ("(451 4.3.0 later)", StatusWithAdvice("", "451 4.3.0 later"));
    // An overlong status text alone is cut to the limit too.
    EXPECT_EQ(STATUS_TEXT_LIMIT, StatusWithAdvice(std::string(400, 's').c_str(), "x").size());
}

TEST(RouteAdvice, EveryRowIsComplete)
{
    for (int i = 0; i < ROUTE_ADVICE_COUNT; ++i) {
        const RouteAdvice& row = ROUTE_ADVICE[i];
        ASSERT_TRUE(row.code && row.cause && row.fix) << i;
        EXPECT_TRUE(row.code[0] && row.cause[0] && row.fix[0]) << i;
        // Short enough that the cause, the fix and some of the answer fit
        // a status behind "Authentication failed (".
        EXPECT_LT(RouteAdviceText(row).size(), 200u) << row.code;
        // A row that a later row shadows would never be found.
        std::string probe = row.kind == ADVICE_SMTP_REPLY
                                ? std::to_string(row.replyCode ? row.replyCode : 550) + " " + row.code + " x"
                            : row.replyCode ? std::to_string(row.replyCode) + " 5.0.0 x:" + row.code + " x"
                                            : std::string("x ") + row.code + " x";
        EXPECT_EQ(&row, FindRouteAdviceText(probe.c_str())) << row.code;
    }
}

}  // namespace

namespace {

TEST(RouteAdvice, WinHttpNumbersBecomeWords)
{
    EXPECT_EQ("the token service cannot be reached (error 12029: no connection could be made (the server refused "
              "it, or a firewall or proxy is in the way))",
              ExplainWinHttpErrors("the token service cannot be reached (error 12029)"));
    EXPECT_EQ("error 12007: the server's name does not resolve (check the spelling and this PC's DNS server)",
              ExplainWinHttpErrors("error 12007"));
    // Numbers the table lacks, longer numbers and texts without one stay.
    for (const char* kept : {"x (error 99999)", "error 120290", "error ", "errors 12029x", "", "error 1202"})
        EXPECT_EQ(kept, ExplainWinHttpErrors(kept)) << kept;
    EXPECT_EQ(nullptr, WinHttpErrorWords(0));
}

}  // namespace
