// The destination and sender address books ("tolvex_d.bin", "tolvex_s.bin").
#pragma once
#include <cstdint>
#include <cstddef>

struct AddressEntry {
    int32_t number;
    char name[33];
    char address[65];
    char account[258];
    char password[260];             // descrambled
};
typedef AddressEntry DestinationEntry;
typedef AddressEntry SenderEntry;

#define DESTINATION_BOOK_NAME "tolvex_d.bin"
#define SENDER_BOOK_NAME "tolvex_s.bin"

// A line keeps at most this many characters; a field should stay within
// ADDRESS_BOOK_FIELD_LIMIT.
const int ADDRESS_BOOK_LINE_LIMIT = 511;
const int ADDRESS_BOOK_FIELD_LIMIT = 255;

const int DESTINATION_CAPACITY = 250;
const int SENDER_CAPACITY = 100;

struct AddressBooks {
    DestinationEntry destinations[DESTINATION_CAPACITY];
    int destinationCount;           // slots filled from the file
    SenderEntry senders[SENDER_CAPACITY];
    int senderCount;
};

// Undoes the password scrambling in place; returns the text's length.
int Descramble(char* text);
// The writer's side: adds the key bytes. In place; returns the length.
// A password whose scrambled form would hold a NUL byte cannot be stored and
// is refused with -1 (text unchanged).
int Scramble(char* text);

// Streams one address book file into a table: feed the file's bytes in any
// chunks, then finish. Lines end with LF; the line buffer is 512 bytes, so a
// line longer than 511 characters is cut there and the rest of it skipped.
struct AddressBookReader {
    AddressEntry* table;
    int capacity;
    int* filled;
    bool senderFile;
    char line[ADDRESS_BOOK_LINE_LIMIT + 1];
    int lineLength;
    bool skippingRest;
};
void AddressBookBegin(AddressBookReader* reader, AddressEntry* table, int capacity, int* filled,
                      bool senderFile);
void AddressBookFeed(AddressBookReader* reader, const char* bytes, size_t length);
void AddressBookFinish(AddressBookReader* reader);

// First entry among slots 0 to searchCount-1 (never beyond filled) whose
// number equals number; null when none.
const AddressEntry* FindAddressEntry(const AddressEntry* table, int filled, int searchCount,
                                     int number);
