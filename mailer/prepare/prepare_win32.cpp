// PrepareMessage: the byte-level preparation on the run's records, the
// recipient files on disk and the host name.
#include "prepare_win32.h"

#include <winsock.h>
#include <windows.h>
#include <string>
#include "control/run.h"
#include "common/win32/lead_bytes_win32.h"
#include "prepare/prepare.h"
#include "prepare/recipients_win32.h"

// Gathers the run's values into a PreparationInput, lets PrepareMessageFields fill g_job,
// g_attachments and the two recipient lists, then writes the lists to disk and records the host
// name.
void PrepareMessage()
{
    PreparationInput input;
    input.settings = &g_settings;
    input.books = &g_books;
    input.jobMode = g_run.jobMode;
    input.noticeCode = g_run.noticeCode;
    input.jobName = g_run.jobName;
    input.jobBaseName = g_run.jobBaseName;
    input.defaultsUsed = g_run.defaultsUsed;
    input.languageCharset = g_run.languageCharset;
    input.leadBytes = &AnsiLeadBytes();

    std::string addresses, names;
    PrepareMessageFields(input, &g_job, &g_attachments, &addresses, &names);
    // The lists are complete only after PrepareMessageFields has returned; WriteRecipientFiles
    // picks set 1 or set 2 from g_run.noticeCode.
    WriteRecipientFiles(addresses, names);

    char host[257] = {0};
    // gethostname gets 256 of the 257 bytes and host[256] is then set to 0, so the name always
    // ends in a NUL; on failure g_job.hostName keeps what it held.
    if (gethostname(host, 256) == 0) {
        host[256] = 0;
        CopyField(g_job.hostName, host);
    }
}
