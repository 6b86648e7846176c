/*
 * Checks the helpers that build an error notice mail. Line breaks written as backslash-n in the
 * notice texts become CRLF in place. The texts file path is joined to the install folder with a
 * lead-byte table, so a double-byte character whose trail byte is 0x5C does not count as a
 * trailing separator. The body is assembled from the text, the refused address, the recipient
 * list, optional advice and the signature, cut to fit the buffer. The remaining helpers pick the
 * notice's recipients and sign-in account from the settings and choose which refusal text and
 * advice to show.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "report/error_notice.h"

TEST(ErrorNotice, LineBreaks)
{
    // Only a backslash followed by a lowercase n is converted; in the last case the first
    // backslash is kept and the pair starting at the second one becomes CRLF.
    struct { const char* text; const char* converted; } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"one\\ntwo", "one\r\ntwo"},
        {"two\\n\\nbreaks", "two\r\n\r\nbreaks"},
        {"at the end\\n", "at the end\r\n"},
        {"\\n", "\r\n"},
        {"tab\\t and lone \\", "tab\\t and lone \\"},
        {"N\\N", "N\\N"},
        {"\\\\n", "\\\r\n"},
    };
    for (auto& c : cases) {
        // The terminator is copied too, because the conversion works in place on a C string.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        ConvertLineBreaks(text.data());
        EXPECT_STREQ(c.converted, text.data()) << c.text;
    }
}

static const LeadByteTable& ShiftJis()
{
    // A function-local static outlives the call, so the returned reference stays valid; it is
    // refilled on every call with the same result.
    static LeadByteTable table;
    FillShiftJisLeadBytes(&table);
    return table;
}

static const LeadByteTable& SingleByte()
{
    static LeadByteTable table;
    FillNoLeadBytes(&table);
    return table;
}

TEST(ErrorNotice, MailTextsPath)
{
    std::string at245(245, 'p');  // 245 + 1 + 12 = 258: still fits
    std::string at246(246, 'p');  // 259: the file name is skipped
    std::string at258(258, 'p');  // even the backslash would be 259
    struct { std::string installDir; std::string path; } cases[] = {
        {"", "\\tarnwick.ini"},
        {"C:\\Program Files\\Tolvex", "C:\\Program Files\\Tolvex\\tarnwick.ini"},
        {"C:\\Program Files\\Tolvex\\", "C:\\Program Files\\Tolvex\\tarnwick.ini"},
        {"C:\\", "C:\\tarnwick.ini"},
        {at245, at245 + "\\tarnwick.ini"},
        {at246, at246 + "\\"},
        {at258, at258},
    };
    for (auto& c : cases) {
        char path[260];
        JoinMailTextsPath(path, sizeof path, c.installDir.c_str(), ShiftJis());
        EXPECT_EQ(c.path, path) << c.installDir.size();
    }
}

TEST(ErrorNotice, MailTextsPathSeesDoubleByteTrailNotAsBackslash)
{
    // 0x95 0x5C is one Shift_JIS character whose second byte is "\".
    char path[260];
    JoinMailTextsPath(path, sizeof path, "C:\\\x95\x5C", ShiftJis());
    EXPECT_STREQ("C:\\\x95\x5C\\tarnwick.ini", path);
    // Here the last byte is a real backslash after the double-byte character, so no further
    // separator is added.
    JoinMailTextsPath(path, sizeof path, "C:\\\x95\x5C\\", ShiftJis());
    EXPECT_STREQ("C:\\\x95\x5C\\tarnwick.ini", path);
    // In a single-byte code page the same byte is a backslash.
    JoinMailTextsPath(path, sizeof path, "C:\\\x95\x5C", SingleByte());
    // Without lead bytes the trailing 0x5C reads as a separator, so the file name is appended
    // directly.
    EXPECT_STREQ("C:\\\x95\x5Ctarnwick.ini", path);
}

TEST(ErrorNotice, MailTextsPathIntoSmallOutput)
{
    std::vector<char> path(10);
    JoinMailTextsPath(path.data(), path.size(), "C:\\Program Files", SingleByte());
    // Ten bytes hold nine characters plus the NUL, so the folder itself is cut and no separator or
    // file name is added.
    EXPECT_STREQ("C:\\Progra", path.data());
}

static const std::vector<RecipientPair> kRecipients = {
    {"Anna Berg", "anna.berg@example.com"},
    {"", "plain@example.org"},
};

TEST(ErrorNotice, BodyOfNotice2ListsRefusedAddressAndRecipients)
{
    char body[7000];
    BuildNoticeBody(body, sizeof body, 2, "A recipient was refused:\r\n\r\n", "plain@example.org",
                    kRecipients, "--\r\nScan administrator");
    // Notice 2 gives the body, the refused address with a blank line, a heading, one recipient per
    // line, a blank line and then the signature.
    EXPECT_STREQ("A recipient was refused:\r\n\r\n"
                 "plain@example.org\r\n\r\n"
                 "Destination E-Mail Address:\r\n\r\n"
                 "Anna Berg<anna.berg@example.com>\r\n"
                 "plain@example.org\r\n"
                 "\r\n"
                 "--\r\nScan administrator",
                 body);
}

TEST(ErrorNotice, OtherNoticesCarryBodyAndSignatureOnly)
{
    char body[7000];
    // Every notice number other than 2, negative ones included, ignores the refused address and
    // recipients: body, CRLF, signature.
    for (int notice : {0, 1, 3, 7, -1}) {
        BuildNoticeBody(body, sizeof body, notice, "Authentication failed.\r\n", "plain@example.org",
                        kRecipients, "--\r\nAdmin");
        EXPECT_STREQ("Authentication failed.\r\n\r\n--\r\nAdmin", body) << notice;
    }
    BuildNoticeBody(body, sizeof body, 3, "", "", {}, "");
    EXPECT_STREQ("\r\n", body);
    BuildNoticeBody(body, sizeof body, 2, "", "", {}, "");
    // Even with all inputs empty, notice 2 keeps its separators and heading.
    EXPECT_STREQ("\r\n\r\nDestination E-Mail Address:\r\n\r\n\r\n", body);
}

TEST(ErrorNotice, BodyStaysWithinItsField)
{
    std::string longBody(6990, 'b');
    std::vector<RecipientPair> many(200, RecipientPair{std::string(63, 'n'), std::string(127, 'a')});
    std::string signature(4095, 's');
    std::vector<char> body(7000, 'x');  // exactly the field: an overrun trips the sanitizer
    BuildNoticeBody(body.data(), body.size(), 2, longBody.c_str(), "refused@example.org", many,
                    signature.c_str());
    // A 7000-byte field holds 6999 characters: the 6990-byte body plus nine characters of the
    // refused address, leaving out the recipients and the signature.
    ASSERT_EQ(6999u, strlen(body.data()));
    EXPECT_EQ(0, memcmp(body.data(), longBody.data(), longBody.size()));
    EXPECT_EQ(0, memcmp(body.data() + 6990, "refused@e", 9));

    // A short body with a long signature: the signature is cut, not the body.
    BuildNoticeBody(body.data(), body.size(), 3, "Short body", "", {}, std::string(8000, 's').c_str());
    std::string text(body.data());
    EXPECT_EQ(6999u, text.size());
    // 10 body bytes plus CRLF fill 12 of the 6999 characters; the signature fills the remaining
    // 6987.
    EXPECT_EQ("Short body\r\nsss", text.substr(0, 15));
}

TEST(ErrorNotice, FieldsTakenFromTheSettings)
{
    DeliverySettings settings;
    memset(&settings, 0, sizeof settings);
    CopyField(settings.adminAddr, "admin@example.com");
    CopyField(settings.adminName, "Admin");
    CopyField(settings.authName, "notices");
    CopyField(settings.authPass, "pw");
    // Notices 0, 1 and 4 go to the administrator and 2 and 3 to the job's sender. Notice 7 keeps
    // the job's own destination list. The sign-in account becomes AUTHNAME only when useAuth is
    // set.
    struct { int notice; int useAuth; const char* recipients; int authMode; const char* user; } cases[] = {
        {0, 1, "admin@example.com", 1, "notices"},
        {1, 0, "admin@example.com", 0, "job-user"},
        {2, 1, "sender@example.com", 1, "notices"},
        {3, 0, "sender@example.com", 0, "job-user"},
        {4, 1, "admin@example.com", 1, "notices"},
        {7, 0, "left@example.com", 0, "job-user"},
    };
    for (auto& c : cases) {
        MailJob job;
        memset(&job, 0, sizeof job);
        CopyField(job.fromAddress, "sender@example.com");
        CopyField(job.fromName, "Sender");
        CopyField(job.destinationList, "left@example.com");
        CopyField(job.authUser, "job-user");
        settings.useAuth = c.useAuth;
        ChooseNoticeFields(c.notice, settings, &job);
        EXPECT_STREQ(c.recipients, job.destinationList) << c.notice;
        // The sender is always replaced by the administrator, so for notices 2 and 3 the job's own
        // sender address must be taken as the recipient first.
        EXPECT_STREQ("admin@example.com", job.fromAddress) << c.notice;
        EXPECT_STREQ("Admin", job.fromName) << c.notice;
        EXPECT_EQ(c.authMode, job.authMode) << c.notice;
        EXPECT_STREQ(c.user, job.authUser) << c.notice;
    }
    // Without AUTHNAME the job's own account stays.
    MailJob job;
    memset(&job, 0, sizeof job);
    CopyField(job.authUser, "job-user");
    settings.useAuth = 1;
    settings.authName[0] = 0;
    ChooseNoticeFields(3, settings, &job);
    EXPECT_EQ(1, job.authMode);
    EXPECT_STREQ("job-user", job.authUser);
}

TEST(ErrorNotice, RefusalTextIsTheRecipientOrElseTheReply)
{
    EXPECT_STREQ("bob@example.org", NoticeRefusalText("bob@example.org", "550 no such user"));
    EXPECT_STREQ("554 5.7.1 rejected", NoticeRefusalText("", "554 5.7.1 rejected"));
    EXPECT_STREQ("", NoticeRefusalText("", ""));
    // Null arguments give an empty string, not a null pointer, so STREQ can compare.
    EXPECT_STREQ("", NoticeRefusalText(nullptr, nullptr));
}

TEST(ErrorNotice, AdviceForAKnownAnswerStandsBeforeTheSignature)
{
    // Only a recognised server answer yields advice; any other answer, empty or null, gives an
    // empty string.
    EXPECT_EQ("", NoticeAdvice("535 5.7.1 no"));
    EXPECT_EQ("", NoticeAdvice(""));
    EXPECT_EQ("", NoticeAdvice(nullptr));
    std::string advice = NoticeAdvice("550 5.7.30 Basic authentication is not supported for Client Submission.");
    EXPECT_EQ("The mail server answered: 550 5.7.30 Basic authentication is not supported for Client "
              "Submission.\r\nCause: password sign-in (basic authentication) is switched off.\r\n"
              "What the administrator can do: sign the account in with tolvexctl oauth login.\r\n",
              advice);
    char body[512];
    BuildNoticeBody(body, sizeof body, 3, "Authentication failed.\r\n", "", {}, "-- Desk", advice);
    // Advice goes between the body's separator and the signature, followed by its own CRLF.
    EXPECT_EQ("Authentication failed.\r\n\r\n" + advice + "\r\n-- Desk", std::string(body));
    // Cut to the output like everything else.
    char small[40];
    BuildNoticeBody(small, sizeof small, 3, "Authentication failed.\r\n", "", {}, "-- Desk", advice);
    // Forty bytes hold 39 characters plus the NUL, with the advice cut like the body and
    // signature.
    EXPECT_EQ(39u, strlen(small));
}
