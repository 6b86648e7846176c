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

const int DESTINATION_CAPACITY = 250;
const int SENDER_CAPACITY = 100;

struct AddressBooks {
    DestinationEntry destinations[DESTINATION_CAPACITY];
    int destinationCount;           // slots filled from the file
    SenderEntry senders[SENDER_CAPACITY];
    int senderCount;
};
