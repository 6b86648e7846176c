// The two records of one delivery and the values a run shares between its
// steps. Plain data only: every module fills and reads the fields it owns.
// Widths are byte sizes including the terminating NUL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "common/core/path.h"
#include "common/core/text.h"

// An open Windows file handle (HANDLE) or 0. Kept as void* so that byte-level
// code can see the records without including windows.h.
typedef void* FileHandle;

enum JobMode { JOB_NONE = 0, JOB_SEND = 1, JOB_NOTICE = 2, JOB_CHECK = 3 };

// noticeCode of a run: -1 in a normal delivery, else the number of the error
// notice being sent. Notices 0 and 1 go to the administrator (the delivery
// utility asks for them with -E); 2 follows a refused recipient and 3 a
// failed authentication, both to the job's sender. 4 tells the administrator
// that an OAuth sign-in needs attention (the token keeper asks for it); 5
// tells the sender and the administrator that a kept scan is no longer
// retried (the token keeper asks for it too).
enum NoticeCode {
    NOTICE_NONE = -1,
    NOTICE_ADMIN_0 = 0,
    NOTICE_ADMIN_1 = 1,
    NOTICE_RECIPIENT_REFUSED = 2,
    NOTICE_AUTH_FAILED = 3,
    NOTICE_SIGN_IN_ATTENTION = 4,
    NOTICE_JOB_ENDED = 5,
};

// defaultsUsed of a run: which texts came from the settings (or, for a
// notice, from the mail texts file) instead of the job file. They decide
// whether subject and body are sent in the system language's charset.
const int32_t DEFAULTS_NONE = 0;
const int32_t DEFAULTS_SUBJECT = 1;
const int32_t DEFAULTS_BODY = 2;                // body and signature
const int32_t DEFAULTS_SUBJECT_AND_BODY = 3;

// Charset classes of a job's texts.
enum CharsetClass { CHARSET_US_ASCII = 0, CHARSET_ISO2022JP = 1, CHARSET_ISO8859_1 = 2 };

#include "result_codes.h"

const int PART_FILE_SLOTS = 500;
const int ATTACHMENT_SLOTS = 10;

struct MailJob {
    char smtpServer[33];
    char fromAddress[65];
    char fromName[256];
    char destinationList[5000];
    char subject[1024];
    char bodyText[7000];
    char signature[4096];
    char authUser[257];
    char authPassword[257];
    int32_t authMode;               // 0 none, 1 choose a mechanism from the server's list
    uint16_t textCharset;           // CharsetClass from the job file
    uint16_t headerCharset;         // CharsetClass of 8-bit texts in header lines
    char messageIdTag[9];
    char hostName[257];
    char dateText[65];
    char messageId[132];
    int32_t esmtpAccepted;
    uint16_t messageIdCounter;
    FileHandle partFiles[PART_FILE_SLOTS];
    FileHandle destAddrFile;
    FileHandle destNameFile;
    int32_t partCount;
    // The scan is encoded while it is sent, not into the message file: the
    // message file holds everything else, and the scan's base64 lines go in
    // at attachmentOffset of it. attachmentSource is the caller's open scan
    // (borrowed, never closed here); 0 when the message file is the whole
    // mail.
    FileHandle attachmentSource;
    uint64_t attachmentOffset;
};

struct MailAttachments {
    char mimeVersion[64];
    char transferEncoding[128];
    char textContentType[128];
    char boundary[128];
    int32_t attachmentCount;
    FileHandle attachmentFiles[ATTACHMENT_SLOTS];
    char attachmentPaths[ATTACHMENT_SLOTS][PATH_SIZE];
    char attachmentNames[ATTACHMENT_SLOTS][PATH_SIZE];
    char attachmentTypes[ATTACHMENT_SLOTS][128];
};
