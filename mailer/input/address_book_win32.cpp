// Reading the two address book files in chunks into their tables.
#include "address_book_win32.h"
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "common/win32/protected_file_win32.h"

namespace {

const DWORD CHUNK_SIZE = 512;

struct FileHolder {
    HANDLE handle;
    ~FileHolder() { if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle); }
};

void LoadBook(const char* folder, const char* fileName, AddressEntry* table, int capacity,
              int* filled, bool senderFile)
{
    *filled = 0;
    // An empty folder would put the file in the root of the current drive.
    if (!folder || !folder[0]) return;
    char path[260];
    int length = snprintf(path, sizeof path, "%s\\%s", folder, fileName);
    if (length < 0 || length >= static_cast<int>(sizeof path)) return;

    FileHolder file{CreateProtectedFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return;

    AddressBookReader reader;
    AddressBookBegin(&reader, table, capacity, filled, senderFile);
    DWORD remaining = GetFileSize(file.handle, nullptr);
    if (remaining == INVALID_FILE_SIZE) remaining = 0;
    char chunk[CHUNK_SIZE];
    while (remaining > 0) {
        DWORD got = 0;
        DWORD wanted = remaining < CHUNK_SIZE ? remaining : CHUNK_SIZE;
        // A file cut short while being read ends the reading there.
        if (!ReadFile(file.handle, chunk, wanted, &got, nullptr) || got == 0) break;
        AddressBookFeed(&reader, chunk, got);
        remaining -= got;
    }
    AddressBookFinish(&reader);
}

}  // namespace

void LoadAddressBooks(const char* folder, AddressBooks* books)
{
    LoadBook(folder, DESTINATION_BOOK_NAME, books->destinations, DESTINATION_CAPACITY,
             &books->destinationCount, false);
    LoadBook(folder, SENDER_BOOK_NAME, books->senders, SENDER_CAPACITY, &books->senderCount, true);
}
