// Recipient lists and the domain filter: the wildcard match against a plain
// reference matcher, the filter over settings fields that may lack their
// NUL, the Check-mode verdict, and the recipient files' contents.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>
#include "fuzz_support.h"
#include "prepare/recipients.h"

namespace {

// Folds only ASCII A to Z, so bytes above 0x7F compare unchanged, and unlike tolower it does not
// depend on the locale or on the sign of char.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Textbook wildcard match by dynamic programming: "*" is any run, letters
// compare without case.
bool ReferenceMatch(const std::string& domain, const std::string& pattern)
{
    // can[p][d] is 1 when the first p pattern bytes match the first d domain bytes exactly; the
    // table has (pattern length + 1) by (domain length + 1) cells.
    std::vector<std::vector<char>> can(pattern.size() + 1,
                                       std::vector<char>(domain.size() + 1, 0));
    // An empty pattern matches only an empty domain: can[0][d] stays 0 for every d above 0.
    can[0][0] = 1;
    for (size_t p = 1; p <= pattern.size(); ++p)
        for (size_t d = 0; d <= domain.size(); ++d) {
            // A '*' either matches nothing (the row above, same d) or takes one more domain byte
            // (same row, d - 1); e.g. "*.jp" against "a.jp" gets can[1][1] from can[1][0], which
            // comes from can[0][0].
            if (pattern[p - 1] == '*')
                can[p][d] = can[p - 1][d] || (d > 0 && can[p][d - 1]);
            else
                can[p][d] = d > 0 && can[p - 1][d - 1] &&
                            Lower(pattern[p - 1]) == Lower(domain[d - 1]);
        }
    // The whole pattern must cover the whole domain, so "*.jp" does not match "a.jp.x".
    return can[pattern.size()][domain.size()];
}

// Fills a fixed field with text, without a NUL when the text is as long.
template <size_t N>
void FillField(char (&field)[N], const std::string& text)
{
    // Zeroing first puts a NUL after shorter text; text of N bytes or more fills the field with no
    // NUL at all.
    memset(field, 0, N);
    memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

std::string Take(FuzzedDataProvider& provider, size_t maxLength)
{
    return NoNul(provider.ConsumeRandomLengthString(maxLength));
}

// The filter read straight from its description.
bool ReferenceAllowed(const std::string& address, const DeliverySettings& settings)
{
    // The domain is everything after the first '@'; with no '@' it is empty, which only an empty
    // item or an item of stars can match.
    size_t at = address.find('@');
    std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
    // blockNo 0 allows every address; 1 reads the accept list, 2 the block list, and 3 reads no
    // list.
    if (settings.blockNo == 0) return true;
    for (int i = 0; i < 10; ++i) {
        const char* field = settings.blockNo == 1 ? settings.acceptDomain[i]
                            : settings.blockNo == 2 ? settings.blockDomain[i]
                                                    : nullptr;
        if (!field) continue;
        // At most 66 bytes of each entry are read, whether or not a NUL lies within them.
        std::string entry(field, strnlen(field, 66));
        size_t start = 0;
        // Items are split at commas; an empty item between two commas is tried too, but a trailing
        // comma adds none, since start then equals the entry size.
        while (start < entry.size()) {
            size_t comma = entry.find(',', start);
            std::string item = entry.substr(start, comma == std::string::npos ? std::string::npos
                                                                              : comma - start);
            bool matched = item.find('*') != std::string::npos
                               ? ReferenceMatch(domain, item)
                               : item.size() == domain.size() && ReferenceMatch(domain, item);
            // The first matching item decides: a match in the accept list allows, a match in the
            // block list refuses.
            if (matched) return settings.blockNo == 1;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // With no match the accept list refuses and the block list allows; blockNo 3 also lands here
    // and refuses.
    return settings.blockNo == 2;
}

void CheckLists(const std::string& list, const AddressBooks& books, int destNum)
{
    HeapBytes text = HeapText(list);
    std::string addresses, names;
    // Both lists are checked for the same item count: one comma per item, each item ending with
    // its comma.
    BuildRecipientLists(text.data(), books, destNum, &addresses, &names);
    FUZZ_CHECK(addresses.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(names.find_first_of("\r\n") == std::string::npos);
    size_t addressItems = 0, nameItems = 0;
    for (char c : addresses) addressItems += c == ',';
    for (char c : names) nameItems += c == ',';
    FUZZ_CHECK(addressItems == nameItems);
    FUZZ_CHECK(addresses.empty() || addresses.back() == ',');
    // Never more items than the list has.
    size_t listItems = list.empty() ? 0 : 1;
    for (char c : list) listItems += c == ',';
    FUZZ_CHECK(addressItems <= listItems);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);

    // The wildcard matcher on its own.
    std::string domain = Take(provider, 40);
    std::string pattern = Take(provider, 20);
    {
        HeapBytes d = HeapText(domain), p = HeapText(pattern);
        bool got = MatchDomainPattern(d.data(), p.data());
        // The mismatching pair is printed before the check fails, so the failing case can be read
        // from the log.
        if (got != ReferenceMatch(domain, pattern))
            fprintf(stderr, "domain \"%s\" pattern \"%s\": matched %d\n", domain.c_str(),
                    pattern.c_str(), int(got));
        FUZZ_CHECK(got == ReferenceMatch(domain, pattern));
    }

    std::unique_ptr<DeliverySettings> settings(new DeliverySettings);
    SetDefaultSettings(settings.get());
    // The ranges reach one past each capacity and -1, so values outside the accepted ones are fed
    // in as well.
    settings->blockNo = provider.ConsumeIntegralInRange<int32_t>(0, 3);
    settings->destNum = provider.ConsumeIntegralInRange<int32_t>(-1, DESTINATION_CAPACITY + 1);
    settings->fromNum = provider.ConsumeIntegralInRange<int32_t>(-1, SENDER_CAPACITY + 1);
    // Rows from entries up to 9 keep whatever SetDefaultSettings left, and the reference still
    // reads all 10.
    int entries = provider.ConsumeIntegralInRange<int>(0, 10);
    for (int i = 0; i < entries; ++i) {
        FillField(settings->acceptDomain[i], Take(provider, 70));
        FillField(settings->blockDomain[i], Take(provider, 70));
    }

    std::unique_ptr<AddressBooks> books(new AddressBooks);
    // Rows beyond the counts are all zero, so lookups only ever see the filled rows as set.
    memset(books.get(), 0, sizeof *books);
    books->destinationCount = provider.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < books->destinationCount; ++i) {
        AddressEntry& entry = books->destinations[i];
        entry.number = provider.ConsumeIntegralInRange<int>(-1, 1000);
        FillField(entry.name, Take(provider, 40));
        FillField(entry.address, Take(provider, 70));
    }
    books->senderCount = provider.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < books->senderCount; ++i)
        books->senders[i].number = provider.ConsumeIntegralInRange<int>(-1, 1000);

    std::unique_ptr<MailJob> job(new MailJob);
    memset(job.get(), 0, sizeof *job);
    FillField(job->fromAddress, Take(provider, 70));
    job->textCharset = provider.ConsumeIntegralInRange<uint16_t>(0, 3);
    std::string list = provider.ConsumeRemainingBytesAsString();
    // The list is cut at its first NUL, so the C string functions see the same text as the
    // reference.
    list = list.substr(0, list.find('\0'));
    FillField(job->destinationList, list);

    HeapBytes address = HeapText(list);
    // The whole list is passed as one address; the reference takes the domain after its first '@'.
    FUZZ_CHECK(DomainAllowed(address.data(), *settings) == ReferenceAllowed(list, *settings));
    int result = ValidateJob(*job, *settings, *books);
    FUZZ_CHECK(result == RESULT_OK || result == RESULT_NO_SENDER ||
               result == RESULT_BAD_CHARSET || result == RESULT_UNKNOWN_SENDER ||
               result == RESULT_UNKNOWN_DESTINATION || result == RESULT_DOMAIN_REFUSED);
    // Without a domain filter a domain refusal must never come back.
    if (settings->blockNo == 0 && result == RESULT_DOMAIN_REFUSED) FUZZ_CHECK(false);

    // The list is cut to the field size minus one, the most destinationList can hold as a C
    // string.
    CheckLists(list.substr(0, sizeof job->destinationList - 1), *books, settings->destNum);

    HeapBytes text = HeapText(list);
    RemoveLineBreaks(text.data());
    FUZZ_CHECK(strpbrk(text.data(), "\r\n") == nullptr);

    int number = ParseEntryNumber(text.data());
    // Whatever the text, the parsed number stays in -1 to 999.
    FUZZ_CHECK(number >= -1 && number <= 999);
    return 0;
}
