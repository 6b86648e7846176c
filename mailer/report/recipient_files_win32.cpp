// Recipient files: the address and name lists that message preparation
// wrote for this run, read back by the delivery log and the error notice.
#include <windows.h>
#include <string>

#include "recipient_files_win32.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"
#include "control/run.h"

namespace {

// Recipient files come from this run's own list of at most a few thousand
// bytes; anything beyond this is not a recipient list and is not read.
const DWORD RECIPIENT_FILE_LIMIT = 1024 * 1024;

// The run's own files, in the work folder that set-up checked.
HANDLE OpenExistingUnshared(const char* path)
{
    if (!path || !path[0]) return INVALID_HANDLE_VALUE;
    return OpenCheckedFile(g_folders.work, path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void ReadRecipientList(FileHandle handle, std::string* list)
{
    HANDLE file = static_cast<HANDLE>(handle);
    list->clear();
    if (!IsHandleOpen(file)) return;
    DWORD size = GetFileSize(file, NULL);
    if (size == INVALID_FILE_SIZE) return;
    if (size > RECIPIENT_FILE_LIMIT) size = RECIPIENT_FILE_LIMIT;
    if (SetFilePointer(file, 0, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return;
    list->resize(size);
    list->resize(ReadUpTo(file, &(*list)[0], size));
}

bool ReadRecipientFiles(const char* addressPath, const char* namePath,
                        std::vector<RecipientPair>* pairs)
{
    pairs->clear();
    HandleHolder addressFile(OpenExistingUnshared(addressPath));
    HandleHolder nameFile(OpenExistingUnshared(namePath));
    if (!addressFile.IsOpen() || !nameFile.IsOpen()) return false;
    std::string addresses, names;
    ReadRecipientList(addressFile, &addresses);
    ReadRecipientList(nameFile, &names);
    WalkRecipientLists(addresses, names, pairs);
    return true;
}
