// The address book files as bytes: password scrambling and the streaming
// line reader that fills the destination and sender tables.
#include "address_book.h"
#include "scramble_key.h"
#include <cstring>
#include "common/core/text.h"

int Descramble(char* text)
{
    size_t length = strlen(text);
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) - kScrambleKey[i % 5]);
    // Only a damaged file can hold a byte that descrambles to NUL; the text
    // then ends there.
    return static_cast<int>(strlen(text));
}

int Scramble(char* text)
{
    // The scrambled text stands at the end of a line: a NUL would end it, an
    // LF would end the line, a CR would be taken for the line's CR LF end.
    size_t length = strlen(text);
    for (size_t i = 0; i < length; ++i) {
        unsigned char scrambled =
            static_cast<unsigned char>(static_cast<unsigned char>(text[i]) + kScrambleKey[i % 5]);
        if (scrambled == 0 || scrambled == '\n' || scrambled == '\r') return -1;
    }
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + kScrambleKey[i % 5]);
    return static_cast<int>(length);
}

namespace {

const int LINE_LIMIT = ADDRESS_BOOK_LINE_LIMIT;

// Copies [begin, end) into a field of size bytes, cut so that the NUL fits.
void CopyBytes(char* field, size_t size, const char* begin, const char* end)
{
    size_t length = static_cast<size_t>(end - begin);
    if (length > size - 1) length = size - 1;
    memcpy(field, begin, length);
    field[length] = 0;
}

// The end of the field that starts at begin: the next ";" or the line's end.
const char* FieldEnd(const char* begin, const char* end)
{
    const char* p = begin;
    while (p < end && *p != ';') ++p;
    return p;
}

void StoreLine(AddressBookReader* reader)
{
    const char* line = reader->line;
    const char* end = line + reader->lineLength;
    if (reader->lineLength == 0 || *reader->filled >= reader->capacity) return;
    AddressEntry* entry = &reader->table[(*reader->filled)++];
    memset(entry, 0, sizeof *entry);

    const char* fieldEnd = FieldEnd(line, end);
    entry->number = ParseDecimal(line, fieldEnd);
    if (fieldEnd == end) return;
    const char* name = fieldEnd + 1;
    fieldEnd = FieldEnd(name, end);
    CopyBytes(entry->name, sizeof entry->name, name, fieldEnd);
    if (fieldEnd == end) return;
    const char* address = fieldEnd + 1;
    if (!reader->senderFile) {
        CopyBytes(entry->address, sizeof entry->address, address, end);
        return;
    }
    fieldEnd = FieldEnd(address, end);
    CopyBytes(entry->address, sizeof entry->address, address, fieldEnd);
    if (fieldEnd == end) return;
    const char* account = fieldEnd + 1;
    fieldEnd = FieldEnd(account, end);
    CopyBytes(entry->account, sizeof entry->account, account, fieldEnd);
    if (fieldEnd == end) return;
    // A book written with CR LF line ends leaves the CR on the password; it
    // is no password byte (a scrambled password never holds a CR), and
    // descrambling it would make the password wrong.
    if (end > fieldEnd + 1 && end[-1] == '\r') --end;
    // Descrambling works byte by byte, so cutting first keeps the prefix right.
    CopyBytes(entry->password, sizeof entry->password, fieldEnd + 1, end);
    Descramble(entry->password);
}

}  // namespace

void AddressBookBegin(AddressBookReader* reader, AddressEntry* table, int capacity, int* filled,
                      bool senderFile)
{
    reader->table = table;
    reader->capacity = capacity < 0 ? 0 : capacity;
    reader->filled = filled;
    reader->senderFile = senderFile;
    reader->lineLength = 0;
    reader->skippingRest = false;
    *filled = 0;
}

void AddressBookFeed(AddressBookReader* reader, const char* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c == '\n') {
            StoreLine(reader);
            reader->lineLength = 0;
            reader->skippingRest = false;
        } else if (reader->lineLength < LINE_LIMIT) {
            reader->line[reader->lineLength++] = c;
        } else {
            reader->skippingRest = true;
        }
    }
}

void AddressBookFinish(AddressBookReader* reader)
{
    // The last line counts as finished even without its LF.
    StoreLine(reader);
    reader->lineLength = 0;
    reader->skippingRest = false;
}

const AddressEntry* FindAddressEntry(const AddressEntry* table, int filled, int searchCount,
                                     int number)
{
    int count = searchCount < filled ? searchCount : filled;
    for (int i = 0; i < count; ++i)
        if (table[i].number == number) return &table[i];
    return nullptr;
}
