// Error notice mail as bytes: line breaks of the mail texts, the notice body
// and the path of the mail texts file. The Windows side (error_notice_win32)
// reads the texts file, the settings and the recipient files.
#pragma once
#include <cstddef>
#include <vector>
#include "delivery_log.h"

// Name of the mail texts file in the install folder.
#define MAIL_TEXTS_FILE_NAME "tarnwick.ini"

// Heading of the recipient list in notice 2.
#define NOTICE_DESTINATION_HEADING "Destination E-Mail Address:"

// Replaces every backslash followed by "n" with CR LF, in place (the text
// keeps its length). A backslash before anything else stays.
void ConvertLineBreaks(char* text);

// Tells whether a byte starts a double-byte character in the ANSI code page.
typedef bool (*LeadByteTest)(unsigned char byte);

// Builds the path of the mail texts file: the install folder, a backslash
// unless it already ends with one, then MAIL_TEXTS_FILE_NAME. Each of the two
// appends is skipped when the joined text would be longer than 258
// characters. isLeadByte (may be null for a single-byte code page) keeps the
// second byte of a double-byte character from being taken for a backslash.
// output holds size bytes; the result is cut to fit.
void JoinMailTextsPath(char* output, size_t size, const char* installDir, LeadByteTest isLeadByte);

// Builds the body of notice noticeNumber into output (size bytes, cut to
// fit): body, then for notice 2 "<refusedAddress>\r\n\r\n", the heading
// "\r\n\r\n" and one "<name><<address>>\r\n" or "<address>\r\n" line per
// recipient, then "\r\n" and signature. body and signature already have
// their line breaks converted.
void BuildNoticeBody(char* output, size_t size, int noticeNumber, const char* body,
                     const char* refusedAddress, const std::vector<RecipientPair>& recipients,
                     const char* signature);
