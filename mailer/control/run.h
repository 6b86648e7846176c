// Process-wide state of one mailer run. One thread does everything; each
// record lives until the process exits.
#pragma once
#include <cstdint>
#include "mail_job.h"
#include "../input/settings.h"
#include "../input/address_book.h"

struct RunState {
    int jobMode;                    // JobMode
    char jobName[PATH_SIZE];        // argument of -F or -D: the scan file's name
    char noticeArgument[28];        // argument of -E
    char jobBaseName[64];           // jobName up to its first "."
    char jobFilePath[PATH_SIZE];    // spool folder \ base name .dat
    int32_t noticeCode;             // -1 normal delivery, else the notice number
    int32_t resultCode;
    int32_t deliveryResult;         // the failed delivery a notice follows, else NO_DELIVERY_RESULT
    uint8_t mailCount;              // run counter used for this run
    uint32_t processId;             // makes this run's temporary files its own
    char destAddrPath1[PATH_SIZE];
    char destAddrPath2[PATH_SIZE];
    char destNamePath1[PATH_SIZE];
    char destNamePath2[PATH_SIZE];
    char mailTextsPath[PATH_SIZE];
    int32_t defaultsUsed;           // 1 subject, 2 body and signature, 3 both from defaults
    uint16_t languageCharset;       // CharsetClass of the system default language
    uint32_t attachmentSize;
    char refusedAddress[256];
    char serverReply[256];          // the server's refusing reply when no recipient was refused
    uint16_t smtpPort;
    bool jobSetUp;                  // the set-up at window creation has run
    bool runEnded;                  // the last command ended the run (CMD_FINISH or the last delivery)
    bool recordWritten;             // this run has written (or tried) its delivery log record
    const char* endNote;            // why the run ended early; the log's status line adds it
    char refusal[PATH_SIZE + 200];  // a file or folder refused by the checked open: the run ends
                                    // with 25, the job kept
    char lastStatus[256];           // the status of the last log record written (the outcome's reason)
    char senderAddress[65];         // the job's sender as message preparation resolved it
    bool jobBusy;                   // another run holds the job: this one ends with 26, touching nothing
};

extern RunState g_run;
extern MailJob g_job;
extern MailAttachments g_attachments;
extern DeliverySettings g_settings;
extern DeliveryFolders g_folders;
extern AddressBooks g_books;
