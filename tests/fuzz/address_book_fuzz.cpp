// Address book files: the streaming reader fed in arbitrary chunks, and the
// password scrambling. The table must not depend on how the file was cut,
// every entry's fields stay terminated and nothing is written past capacity.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>
#include "fuzz_support.h"
#include "input/address_book.h"

namespace {

void CheckEntry(const AddressEntry& entry)
{
    FUZZ_CHECK(Terminated(entry.name, sizeof entry.name));
    FUZZ_CHECK(Terminated(entry.address, sizeof entry.address));
    FUZZ_CHECK(Terminated(entry.account, sizeof entry.account));
    FUZZ_CHECK(Terminated(entry.password, sizeof entry.password));
}

// Reads the file into a table of exactly capacity entries, feeding it in
// chunks of the given sizes (cycled); returns the filled count.
int ReadBook(const std::string& file, const std::vector<size_t>& chunks, bool senderFile,
             AddressEntry* table, int capacity)
{
    int filled = -1;
    AddressBookReader reader;
    AddressBookBegin(&reader, table, capacity, &filled, senderFile);
    size_t position = 0, next = 0;
    while (position < file.size()) {
        size_t n = chunks.empty() ? file.size() : chunks[next++ % chunks.size()];
        if (n > file.size() - position) n = file.size() - position;
        HeapBytes chunk(file.data() + position, n);    // exact block per chunk
        AddressBookFeed(&reader, chunk.data(), n);
        position += n;
    }
    AddressBookFinish(&reader);
    return filled;
}

void CheckScramble(const std::string& password)
{
    HeapBytes text = HeapText(password);
    int length = Scramble(text.data());
    if (length < 0) {
        FUZZ_CHECK(password == text.data());    // refused: unchanged
        return;
    }
    FUZZ_CHECK(size_t(length) == password.size());
    const char* scrambled = text.data();
    FUZZ_CHECK(strlen(scrambled) == password.size());
    FUZZ_CHECK(!strchr(scrambled, '\n') && !strchr(scrambled, '\r'));
    FUZZ_CHECK(Descramble(text.data()) == length);
    FUZZ_CHECK(password == text.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool senderFile = provider.ConsumeBool();
    const int capacity = provider.ConsumeIntegralInRange<int>(
        0, senderFile ? SENDER_CAPACITY : DESTINATION_CAPACITY);
    std::vector<size_t> chunks(provider.ConsumeIntegralInRange<size_t>(1, 6));
    for (size_t& n : chunks) n = provider.ConsumeIntegralInRange<size_t>(1, 700);
    std::string password = NoNul(provider.ConsumeRandomLengthString(300));
    std::string file = provider.ConsumeRemainingBytesAsString();

    CheckScramble(password);

    // The table sits in an exact heap block: a store beyond capacity is caught.
    std::unique_ptr<AddressEntry[]> whole(new AddressEntry[capacity ? capacity : 1]);
    std::unique_ptr<AddressEntry[]> cut(new AddressEntry[capacity ? capacity : 1]);
    int wholeFilled = ReadBook(file, {}, senderFile, whole.get(), capacity);
    int cutFilled = ReadBook(file, chunks, senderFile, cut.get(), capacity);

    FUZZ_CHECK(wholeFilled >= 0 && wholeFilled <= capacity);
    FUZZ_CHECK(wholeFilled == cutFilled);
    for (int i = 0; i < wholeFilled; ++i) {
        CheckEntry(whole[i]);
        FUZZ_CHECK(memcmp(&whole[i], &cut[i], sizeof whole[i]) == 0);
        if (!senderFile) FUZZ_CHECK(whole[i].account[0] == 0 && whole[i].password[0] == 0);
    }
    // Blank lines use no slot: there are never more entries than lines.
    size_t lines = 1;
    for (char c : file) lines += c == '\n';
    FUZZ_CHECK(size_t(wholeFilled) <= lines);

    if (wholeFilled > 0) {
        int number = whole[wholeFilled - 1].number;
        const AddressEntry* found = FindAddressEntry(whole.get(), wholeFilled, 1000, number);
        FUZZ_CHECK(found && found->number == number);
        FUZZ_CHECK(FindAddressEntry(whole.get(), wholeFilled, 0, number) == nullptr);
    }
    return 0;
}
