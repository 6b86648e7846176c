// Reading the two address book files in chunks into their tables.
#include "address_book_win32.h"
#include <windows.h>
#include <cstring>
#include "common/core/path.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/protected_file_win32.h"

namespace {

// Each read asks for at most this many bytes; a line split across two chunks is still whole,
// because the reader keeps its line buffer and length from one AddressBookFeed call to the next.
const DWORD CHUNK_SIZE = 512;

// Sets *filled to 0 before any early return, so a missing folder, a path that does not join or a
// file that cannot be opened all leave the table reading as empty.
void LoadBook(const CheckedFolder& folder, const char* fileName, AddressEntry* table, int capacity,
              int* filled, bool senderFile, OpenRefusal* refusal)
{
    *filled = 0;
    // An empty folder would put the file in the root of the current drive.
    if (!folder.path[0]) return;
    char path[PATH_SIZE];
    if (!JoinPath(path, sizeof path, folder.path, fileName)) return;

    OpenRefusal refused;
    HandleHolder file(OpenCheckedFile(folder, path, GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, &refused));
    // Only the first refusal is kept: LoadAddressBooks clears refusal once before both calls, so
    // when both books are refused the destination book's reason stays.
    if (refused.text[0] && refusal && !refusal->text[0]) *refusal = refused;
    if (!file.IsOpen()) return;

    AddressBookReader reader;
    AddressBookBegin(&reader, table, capacity, filled, senderFile);
    DWORD remaining = GetFileSize(file, nullptr);
    // A size that cannot be read is taken as 0: the loop is skipped and AddressBookFinish stores
    // nothing, since the line is still empty.
    if (remaining == INVALID_FILE_SIZE) remaining = 0;
    char chunk[CHUNK_SIZE];
    while (remaining > 0) {
        // A file cut short while being read ends the reading there.
        DWORD got = ReadChunk(file, chunk, remaining < CHUNK_SIZE ? remaining : CHUNK_SIZE);
        if (got == 0) break;
        AddressBookFeed(&reader, chunk, got);
        remaining -= got;
    }
    // Stores a last line that has no LF after it.
    AddressBookFinish(&reader);
}

}  // namespace

void LoadAddressBooks(const CheckedFolder& folder, AddressBooks* books, OpenRefusal* refusal)
{
    if (refusal) refusal->text[0] = 0;
    LoadBook(folder, DESTINATION_BOOK_NAME, books->destinations, DESTINATION_CAPACITY,
             &books->destinationCount, false, refusal);
    LoadBook(folder, SENDER_BOOK_NAME, books->senders, SENDER_CAPACITY, &books->senderCount, true, refusal);
}

void LoadAddressBooks(const char* folder, AddressBooks* books)
{
    CheckedFolder checked;
    // A null, empty or unresolved folder leaves checked all zero; its empty path makes LoadBook
    // return at once, with both counts at 0.
    if (!folder || !folder[0] || !ResolveCheckedFolder(folder, "", &checked)) memset(&checked, 0, sizeof checked);
    LoadAddressBooks(checked, books, nullptr);
}
