// Recipient files on disk, from the lists that BuildRecipientLists makes.
#include "recipients_win32.h"

#include <windows.h>
#include <string>
#include "control/run.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"
#include "prepare/recipients.h"

namespace {

HANDLE CreateListFile(const char* path)
{
    DeleteFileA(path);
    return CreateProtectedFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_HIDDEN, nullptr);
}

}  // namespace

void WriteRecipientFiles(const std::string& addresses, const std::string& names)
{
    bool secondSet = g_run.noticeCode == NOTICE_RECIPIENT_REFUSED;
    const char* addressPath = secondSet ? g_run.destAddrPath2 : g_run.destAddrPath1;
    const char* namePath = secondSet ? g_run.destNamePath2 : g_run.destNamePath1;

    // Without an install folder there is no place for the files: the
    // handles stay empty rather than naming a file at the drive's root.
    HANDLE addressFile = addressPath[0] ? CreateListFile(addressPath) : INVALID_HANDLE_VALUE;
    HANDLE nameFile = namePath[0] ? CreateListFile(namePath) : INVALID_HANDLE_VALUE;
    g_job.destAddrFile = addressFile;
    g_job.destNameFile = nameFile;
    // A list file that could not be created stays unwritten; the send loop
    // then has no recipients to read from it.
    if (IsHandleOpen(addressFile)) WriteAll(addressFile, addresses.data(), addresses.size());
    if (IsHandleOpen(nameFile)) WriteAll(nameFile, names.data(), names.size());
}
