// Recipient files on disk, from the lists that BuildRecipientLists makes.
#include "recipients_win32.h"

#include <windows.h>
#include <string>
#include "control/run.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"
#include "prepare/recipients.h"
#include "control/run_files.h"
#include "control/after_delivery.h"

namespace {

// Creates the list file new (never through anything a user placed in the
// work folder); when its name is taken, under a new random part, which the
// run's path then names. The file this run made there for its delivery
// (the notice after a refused sign-in writes the first set again) goes
// first, through the checked delete; anything else at the name is left as
// it is.
HANDLE CreateListFile(char* path, RecipientFileKind kind)
{
    if (g_run.deliveryResult != NO_DELIVERY_RESULT) DeleteCheckedFile(g_folders.work, path, nullptr);
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (attempt > 0 && !FormatRecipientFilePath(path, PATH_SIZE, g_folders.work.path, kind, g_run.mailCount,
                                                     g_run.processId, uint32_t(RandomBits64())))
            break;
        OpenRefusal refusal;
        HANDLE file = OpenCheckedFile(g_folders.work, path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN, &refusal);
        if (file != INVALID_HANDLE_VALUE) return file;
        if (refusal.text[0] && !g_run.refusal[0]) CopyField(g_run.refusal, refusal.text);
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void WriteRecipientFiles(const std::string& addresses, const std::string& names)
{
    bool secondSet = g_run.noticeCode == NOTICE_RECIPIENT_REFUSED;
    char* addressPath = secondSet ? g_run.destAddrPath2 : g_run.destAddrPath1;
    char* namePath = secondSet ? g_run.destNamePath2 : g_run.destNamePath1;

    // Without an install folder there is no place for the files: the
    // handles stay empty rather than naming a file at the drive's root.
    HANDLE addressFile = addressPath[0] ? CreateListFile(addressPath, secondSet ? DEST_ADDR_SET2 : DEST_ADDR_SET1)
                                        : INVALID_HANDLE_VALUE;
    HANDLE nameFile = namePath[0] ? CreateListFile(namePath, secondSet ? DEST_NAME_SET2 : DEST_NAME_SET1)
                                  : INVALID_HANDLE_VALUE;
    g_job.destAddrFile = addressFile;
    g_job.destNameFile = nameFile;
    // A list file that could not be created stays unwritten; the send loop
    // then has no recipients to read from it.
    if (IsHandleOpen(addressFile)) WriteAll(addressFile, addresses.data(), addresses.size());
    if (IsHandleOpen(nameFile)) WriteAll(nameFile, names.data(), names.size());
}
