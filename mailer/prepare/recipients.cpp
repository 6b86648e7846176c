// Destination lists, the domain filter and the Check-mode validation.
#include "recipients.h"

#include <cstring>
#include "common/core/text.h"

namespace {

// The lengths are compared first, so AsciiEqualNoCase only ever runs over two ranges of equal
// length: "com" against "co" fails without any bytes being read.
bool SameText(const char* a, size_t aLength, const char* b, size_t bLength)
{
    return aLength == bLength && AsciiEqualNoCase(a, b, aLength);
}

// Length of a text kept in a fixed field, never reading past the field.
// First position at or after from where piece stands in the domain, or -1.
long FindPiece(const char* domain, size_t domainLength, size_t from, const char* piece,
               size_t pieceLength)
{
    // The loop bound keeps every comparison inside the domain: for a domain of 11 bytes and a
    // piece of 3, the positions tried run from from to 8.
    if (pieceLength > domainLength) return -1;
    for (size_t at = from; at + pieceLength <= domainLength; ++at)
        if (SameText(domain + at, pieceLength, piece, pieceLength)) return long(at);
    return -1;
}

// The next non-empty piece of a pattern between stars, starting the search at
// *cursor. False when there is none.
bool NextPiece(const char* pattern, size_t patternLength, size_t* cursor, const char** piece,
               size_t* pieceLength)
{
    // Stars are skipped before a piece is taken, so "a**b" yields "a" and "b" with no empty piece
    // in between; when only stars remain, the cursor is left at the pattern's end.
    size_t i = *cursor;
    while (i < patternLength && pattern[i] == '*') ++i;
    if (i >= patternLength) {
        *cursor = i;
        return false;
    }
    size_t start = i;
    while (i < patternLength && pattern[i] != '*') ++i;
    *piece = pattern + start;
    *pieceLength = i - start;
    *cursor = i;
    return true;
}

// Matches the pieces left to right, each at its leftmost place after the previous one. The first
// piece is tied to the domain's start unless the pattern starts with a star, and the last piece is
// tied to the end unless the pattern ends with one.
bool MatchPattern(const char* domain, size_t domainLength, const char* pattern,
                  size_t patternLength)
{
    size_t cursor = 0;
    const char* piece = nullptr;
    size_t pieceLength = 0;
    // No non-empty piece means the pattern is empty or stars only: stars match every domain, while
    // an empty pattern matches only an empty domain.
    if (!NextPiece(pattern, patternLength, &cursor, &piece, &pieceLength))
        return memchr(pattern, '*', patternLength) != nullptr || domainLength == 0;

    size_t position = 0;
    // Without a leading star, position stays 0, so the first check in the loop tests the first
    // piece at the domain's start.
    if (pattern[0] == '*') {
        long found = FindPiece(domain, domainLength, 0, piece, pieceLength);
        if (found < 0) return false;
        position = size_t(found);
    }
    const char* lastPiece = piece;
    size_t lastLength = pieceLength;
    for (;;) {
        // For a piece found by FindPiece this check passes again; it matters for an anchored first
        // piece, which was never searched for.
        if (position + pieceLength > domainLength ||
            !SameText(domain + position, pieceLength, piece, pieceLength))
            return false;
        position += pieceLength;
        lastPiece = piece;
        lastLength = pieceLength;
        if (!NextPiece(pattern, patternLength, &cursor, &piece, &pieceLength)) break;
        // Taking the earliest place leaves the most room for later pieces, and searching from
        // position keeps pieces from overlapping: "ab*b" fails on "ab".
        long found = FindPiece(domain, domainLength, position, piece, pieceLength);
        if (found < 0) return false;
        position = size_t(found);
    }
    // Checked apart from the loop: for "*.co", the domain "a.co.uk" has ".co" at 1 but ends in
    // ".uk", so it is refused, while "a.co.b.co" passes on its last three bytes.
    if (pattern[patternLength - 1] == '*') return true;
    // The last piece must also close the domain, checked from the end.
    return lastLength <= domainLength &&
           SameText(domain + domainLength - lastLength, lastLength, lastPiece, lastLength);
}

// Calls visit(item, length) for each item of a comma-separated text; a comma
// at the very end starts no further item. Stops early when visit returns false.
template <typename Visit>
bool ForEachItem(const char* text, size_t length, Visit visit)
{
    // Empty items are visited too ("a,,b" gives "a", "", "b"). After a trailing comma, start
    // equals length, so no item follows.
    size_t start = 0;
    while (start < length) {
        const void* comma = memchr(text + start, ',', length - start);
        size_t end = comma ? size_t(static_cast<const char*>(comma) - text) : length;
        if (!visit(text + start, end - start)) return false;
        if (!comma) break;
        start = end + 1;
    }
    return true;
}

// Appends value to out without CR, LF and (where the lists would break) commas.
void AppendClean(std::string* out, const char* value, size_t length)
{
    // Dropping commas keeps a value from splitting into two items of the comma-separated lists.
    for (size_t i = 0; i < length; ++i) {
        char c = value[i];
        if (c != '\r' && c != '\n' && c != ',') out->push_back(c);
    }
}

}  // namespace

int ParseEntryNumber(const char* text)
{
    if (!text) return -1;
    int value = 0;
    int digits = 0;
    for (; text[digits]; ++digits) {
        // A fourth character fails the digits == 3 test before it is used, so value stays at most
        // 999 and cannot overflow; "1234" and "12a" both give -1.
        if (digits == 3 || text[digits] < '0' || text[digits] > '9') return -1;
        value = value * 10 + (text[digits] - '0');
    }
    return digits == 0 ? -1 : value;
}

bool MatchDomainPattern(const char* domain, const char* pattern)
{
    // A null domain or pattern is treated as the empty text.
    if (!domain) domain = "";
    if (!pattern) pattern = "";
    // Without a star the pattern is a whole domain, never a start and an end.
    if (!strchr(pattern, '*')) return SameText(domain, strlen(domain), pattern, strlen(pattern));
    return MatchPattern(domain, strlen(domain), pattern, strlen(pattern));
}

bool DomainAllowed(const char* address, const DeliverySettings& settings)
{
    // The domain is everything after the first "@", so "a@b@c" gives "b@c"; without "@" the empty
    // domain matches only an empty item or a stars-only pattern.
    const char* at = address ? strchr(address, '@') : nullptr;
    const char* domain = at ? at + 1 : "";
    size_t domainLength = strlen(domain);

    // Mode 0 turns the filter off, 1 uses the accept entries and 2 the block entries. With any
    // other value every entry stays null and the final line returns false, so every address is
    // refused.
    int blockNo = settings.blockNo;
    if (blockNo == 0) return true;
    for (int i = 0; i < 10; ++i) {
        const char* entry = nullptr;
        size_t entryLength = 0;
        if (blockNo == 1) {
            entry = settings.acceptDomain[i];
            entryLength = FieldLength(entry, sizeof settings.acceptDomain[i]);
        } else if (blockNo == 2) {
            entry = settings.blockDomain[i];
            entryLength = FieldLength(entry, sizeof settings.blockDomain[i]);
        }
        if (!entry || entryLength == 0) continue;
        bool matched = false;
        // Returning !matched stops at the first matching item; with no match, matched ends up
        // false from the last item tried.
        ForEachItem(entry, entryLength, [&](const char* item, size_t itemLength) {
            if (memchr(item, '*', itemLength))
                matched = MatchPattern(domain, domainLength, item, itemLength);
            else
                matched = SameText(domain, domainLength, item, itemLength);
            return !matched;
        });
        // The first matching entry decides: on the accept list the address passes, on the block
        // list it is refused.
        if (matched) return blockNo == 1;
    }
    // With no match, the block list lets the address through and the accept list refuses it.
    return blockNo == 2;
}

int ValidateJob(const MailJob& job, const DeliverySettings& settings, const AddressBooks& books)
{
    size_t fromLength = FieldLength(job.fromAddress, sizeof job.fromAddress);
    if (fromLength == 0) return RESULT_NO_SENDER;
    if (job.textCharset > CHARSET_ISO8859_1) return RESULT_BAD_CHARSET;
    std::string from(job.fromAddress, fromLength);
    // A sender given as an entry number must exist among the first fromNum sender entries; a
    // sender given as an address is not looked up here.
    int senderNumber = ParseEntryNumber(from.c_str());
    if (senderNumber >= 0 && !FindAddressEntry(books.senders, books.senderCount, settings.fromNum,
                                               senderNumber))
        return RESULT_UNKNOWN_SENDER;

    size_t listLength = FieldLength(job.destinationList, sizeof job.destinationList);
    int result = RESULT_OK;
    // Destinations are checked in list order; returning false stops the walk at the first failure,
    // and result keeps its code.
    ForEachItem(job.destinationList, listLength, [&](const char* item, size_t itemLength) {
        std::string text(item, itemLength);
        int number = ParseEntryNumber(text.c_str());
        // The filter sees the address exactly as Send mode writes it into
        // the recipient file (without the CR of a CR LF address book).
        std::string address;
        if (number >= 0) {
            const AddressEntry* entry = FindAddressEntry(
                books.destinations, books.destinationCount, settings.destNum, number);
            if (!entry) {
                result = RESULT_UNKNOWN_DESTINATION;
                return false;
            }
            AppendClean(&address, entry->address, FieldLength(entry->address, sizeof entry->address));
        } else {
            AppendClean(&address, item, itemLength);
        }
        text = address;
        if (!DomainAllowed(text.c_str(), settings)) {
            result = RESULT_DOMAIN_REFUSED;
            return false;
        }
        return true;
    });
    return result;
}

// Both outputs are cleared first, so a null list leaves two empty lists. Each kept item adds
// exactly one comma to each list, so the nth name stays paired with the nth address.
void BuildRecipientLists(const char* destinationList, const AddressBooks& books, int destNum,
                         std::string* addresses, std::string* names)
{
    addresses->clear();
    names->clear();
    if (!destinationList) return;
    ForEachItem(destinationList, strlen(destinationList), [&](const char* item, size_t length) {
        std::string text(item, length);
        int number = ParseEntryNumber(text.c_str());
        if (number < 0) {
            AppendClean(addresses, item, length);
            addresses->push_back(',');
            names->push_back(',');
            return true;
        }
        const AddressEntry* entry =
            FindAddressEntry(books.destinations, books.destinationCount, destNum, number);
        // An unknown number is dropped from both lists together, so later names keep their
        // addresses.
        if (!entry) return true;
        AppendClean(addresses, entry->address, FieldLength(entry->address, sizeof entry->address));
        addresses->push_back(',');
        AppendClean(names, entry->name, FieldLength(entry->name, sizeof entry->name));
        names->push_back(',');
        return true;
    });
}

void RemoveLineBreaks(char* text)
{
    if (!text) return;
    // Reading never falls behind writing, because out only advances when in does, so the text can
    // be compacted in place.
    char* out = text;
    for (const char* in = text; *in; ++in)
        if (*in != '\r' && *in != '\n') *out++ = *in;
    *out = 0;
}
