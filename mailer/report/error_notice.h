// Error notice mail as bytes: line breaks of the mail texts, the notice body
// and the path of the mail texts file. The Windows side (error_notice_win32)
// reads the texts file, the settings and the recipient files.
#pragma once
#include <cstddef>
#include <string>
#include <vector>
#include "common/core/lead_bytes.h"
#include "delivery_log.h"
#include "control/mail_job.h"
#include "input/settings.h"

// Name of the mail texts file in the install folder.
#define MAIL_TEXTS_FILE_NAME "tarnwick.ini"

// Heading of the recipient list in notice 2.
#define NOTICE_DESTINATION_HEADING "Destination E-Mail Address:"

// Replaces every backslash followed by "n" with CR LF, in place (the text
// keeps its length). A backslash before anything else stays.
void ConvertLineBreaks(char* text);

// Builds the path of the mail texts file: the install folder, a backslash
// unless it already ends with one, then MAIL_TEXTS_FILE_NAME. Each of the two
// appends is skipped when the joined text would be longer than 258
// characters. leadBytes (of the ANSI code page) keeps the second byte of a
// double-byte character from being taken for a backslash. output holds size
// bytes; the result is cut to fit.
void JoinMailTextsPath(char* output, size_t size, const char* installDir,
                       const LeadByteTable& leadBytes);

// Builds the body of notice noticeNumber into output (size bytes, cut to
// fit): body, then for notice 2 "<refusedAddress>\r\n\r\n", the heading
// "\r\n\r\n" and one "<name><<address>>\r\n" or "<address>\r\n" line per
// recipient, then "\r\n" and signature. body and signature already have
// their line breaks converted.
void BuildNoticeBody(char* output, size_t size, int noticeNumber, const char* body,
                     const char* refusedAddress, const std::vector<RecipientPair>& recipients,
                     const char* signature, const std::string& advice = std::string());

// The lines a notice adds before its signature when the server's answer
// (serverReply, may be null or empty) is one the advice table knows: the
// answer, then its cause and fix. Empty otherwise.
std::string NoticeAdvice(const char* serverReply);

// The fields a notice takes from the settings: recipients (notices 0 and 1
// the administrator, 2 and 3 the failed job's sender as it stands, others
// unchanged), the administrator as sender, and authentication (USEAUTH on:
// authMode 1, and AUTHNAME with AUTHPASS when AUTHNAME is set; off:
// authMode 0).
void ChooseNoticeFields(int noticeNumber, const DeliverySettings& settings, MailJob* job);

// What notice 2 names as refused: the refused recipient, or, when the server
// refused the mail itself (MAIL FROM, DATA or the end of data) and so no
// recipient, the server's reply line.
const char* NoticeRefusalText(const char* refusedAddress, const char* serverReply);
