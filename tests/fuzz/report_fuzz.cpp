// Delivery log and error notice bytes: the walk over the two recipient lists,
// the log record, the notice body, the line-break conversion, the mail texts
// path, the log file name, the thousands format and the date values.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <string>
#include <vector>
#include "compose/mail_date.h"
#include "fuzz_support.h"
#include "report/delivery_log.h"
#include "report/error_notice.h"

namespace {

LeadByteTable g_shiftJis;
LeadByteTable g_singleByte;

// Every field takes any int, negative or outside the calendar; the checks below only require the
// outputs to stay terminated.
LocalTime TakeTime(FuzzedDataProvider& provider)
{
    LocalTime t;
    t.year = provider.ConsumeIntegral<int>();
    t.month = provider.ConsumeIntegral<int>();
    t.day = provider.ConsumeIntegral<int>();
    t.dayOfWeek = provider.ConsumeIntegral<int>();
    t.hour = provider.ConsumeIntegral<int>();
    t.minute = provider.ConsumeIntegral<int>();
    t.second = provider.ConsumeIntegral<int>();
    return t;
}

void CheckWalk(const std::string& addresses, const std::string& names,
               std::vector<RecipientPair>* pairs)
{
    WalkRecipientLists(addresses, names, pairs);
    // One pair per step, each step takes at least one byte of the addresses.
    FUZZ_CHECK(pairs->size() <= addresses.size());
    if (!addresses.empty()) FUZZ_CHECK(!pairs->empty());
    for (const RecipientPair& pair : *pairs) {
        FUZZ_CHECK(pair.address.size() <= RECIPIENT_WINDOW_SIZE);
        FUZZ_CHECK(pair.name.size() <= RECIPIENT_WINDOW_SIZE);
        FUZZ_CHECK(pair.address.find(',') == std::string::npos);
        FUZZ_CHECK(pair.name.find(',') == std::string::npos);
        FUZZ_CHECK(pair.address.find('\0') == std::string::npos);
    }
    // Lists of short items come back item by item.
    if (addresses.find('\0') == std::string::npos && addresses.size() < RECIPIENT_WINDOW_SIZE &&
        !addresses.empty() && addresses.back() == ',') {
        size_t items = 0;
        for (char c : addresses) items += c == ',';
        FUZZ_CHECK(pairs->size() == items);
    }

    // The send loop's entries: each one is followed by its comma, and the
    // entries with their commas are the list up to the last comma.
    size_t position = 0, walked = 0, entries = 0;
    std::string entry;
    // Each entry returned ends at a comma, and position moves past it; for "a,b,c" the entries are
    // "a" and "b", walked ends at 4, and the unterminated "c" is not returned.
    while (NextTerminatedEntry(addresses, &position, &entry)) {
        FUZZ_CHECK(position > walked && addresses[position - 1] == ',');
        FUZZ_CHECK(entry.find(',') == std::string::npos && entry.find('\0') == std::string::npos);
        FUZZ_CHECK(addresses.compare(walked, entry.size(), entry) == 0);
        walked = position;
        ++entries;
    }
    // Once no entry is left, position has still reached the end of the list.
    FUZZ_CHECK(position == addresses.size());
    size_t lastComma = addresses.rfind(',');
    FUZZ_CHECK(walked == (lastComma == std::string::npos ? 0 : lastComma + 1));
    size_t commas = 0;
    for (char c : addresses) commas += c == ',';
    FUZZ_CHECK(entries == commas);

    // TakeListItem on an exact window.
    size_t window = addresses.size() < RECIPIENT_WINDOW_SIZE ? addresses.size()
                                                              : RECIPIENT_WINDOW_SIZE;
    // The copy holds exactly window bytes with no NUL, so TakeListItem has to stop at the window's
    // end.
    HeapBytes bytes(addresses.data(), window);
    std::string item;
    size_t moved = TakeListItem(bytes.data(), window, &item);
    FUZZ_CHECK(moved <= window && item.size() <= moved);
    // A non-empty window always moves forward, so a loop over TakeListItem cannot stall.
    if (window) FUZZ_CHECK(moved > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    FillShiftJisLeadBytes(&g_shiftJis);
    FillNoLeadBytes(&g_singleByte);
    const bool withLeadBytes = provider.ConsumeBool();
    const int noticeNumber = provider.ConsumeIntegralInRange<int>(0, 3);
    // At least 1 byte, so every output buffer has room for its NUL.
    const size_t outputSize = provider.ConsumeIntegralInRange<size_t>(1, 2000);
    const int32_t logWrite = provider.ConsumeIntegralInRange<int32_t>(-1, 4);
    const uint32_t attachmentSize = provider.ConsumeIntegral<uint32_t>();
    const uint16_t counter = provider.ConsumeIntegral<uint16_t>();
    const LocalTime time = TakeTime(provider);
    std::string text = NoNul(provider.ConsumeRandomLengthString(600));
    std::string folder = NoNul(provider.ConsumeRandomLengthString(400));
    // Names keep any NUL bytes, and the addresses take all remaining bytes.
    std::string names = provider.ConsumeRandomLengthString(1500);
    std::string addresses = provider.ConsumeRemainingBytesAsString();

    std::vector<RecipientPair> pairs;
    CheckWalk(addresses, names, &pairs);

    std::string record;
    LogRecordValues values = {time, text.c_str(), folder.c_str(), &pairs, "status", "scan.tif",
                              attachmentSize};
    FormatLogRecord(values, &record);
    FUZZ_CHECK(record.compare(0, 6, "DATE: ") == 0);
    // The record opens with "DATE: " and closes with a blank line, CR LF CR LF.
    FUZZ_CHECK(record.size() >= 4 && record.compare(record.size() - 4, 4, "\r\n\r\n") == 0);

    // Line breaks of the texts file: same length, no "\n" escape left.
    HeapBytes converted = HeapText(text);
    ConvertLineBreaks(converted.data());
    FUZZ_CHECK(strlen(converted.data()) == text.size());
    FUZZ_CHECK(strstr(converted.data(), "\\n") == nullptr);

    HeapBytes body(outputSize);
    HeapBytes refused = HeapText(folder);
    BuildNoticeBody(body.data(), outputSize, noticeNumber, converted.data(), refused.data(), pairs,
                    "signature");
    FUZZ_CHECK(Terminated(body.data(), outputSize));
    // When the converted text fits with its NUL, the notice body must begin with it unchanged.
    if (text.size() < outputSize) FUZZ_CHECK(strncmp(body.data(), converted.data(), text.size()) == 0);

    HeapBytes path(outputSize);
    HeapBytes install = HeapText(folder);
    // The same folder bytes are joined with and without Shift JIS lead bytes, where a '\\' byte
    // after a lead byte belongs to a two-byte character.
    JoinMailTextsPath(path.data(), outputSize, install.data(), withLeadBytes ? g_shiftJis : g_singleByte);
    FUZZ_CHECK(Terminated(path.data(), outputSize));
    size_t pathLength = strlen(path.data());
    const size_t nameLength = strlen(MAIL_TEXTS_FILE_NAME);
    // A path no longer than the folder means nothing was appended, and no shape is checked then.
    if (pathLength > folder.size()) {
        // Something was appended: the limit holds, the folder is kept whole
        // and the path ends with a separator or with the file name after one.
        FUZZ_CHECK(pathLength <= 258);
        FUZZ_CHECK(strncmp(path.data(), folder.c_str(), folder.size()) == 0);
        bool endsWithName = pathLength > nameLength &&
                            strcmp(path.data() + pathLength - nameLength, MAIL_TEXTS_FILE_NAME) == 0 &&
                            path.data()[pathLength - nameLength - 1] == '\\';
        FUZZ_CHECK(endsWithName || path.data()[pathLength - 1] == '\\');
    }

    HeapBytes logPath(outputSize);
    HeapBytes logDir = HeapText(folder), prefix = HeapText(text);
    bool built = BuildLogPath(logPath.data(), outputSize, logDir.data(), prefix.data(), logWrite,
                              time);
    FUZZ_CHECK(Terminated(logPath.data(), outputSize));
    if (built) {
        // A path is built only for logWrite 0 to 3; -1 and 4 must fail and leave an empty buffer.
        FUZZ_CHECK(logWrite >= 0 && logWrite <= 3);
        FUZZ_CHECK(strncmp(logPath.data(), folder.c_str(), folder.size()) == 0);
    } else {
        FUZZ_CHECK(logPath.data()[0] == 0);
    }

    // The size runs from 0 to 19, so many buffers are too small for a full number with commas;
    // size 0 gets no checks.
    const size_t smallSize = outputSize % 20;
    HeapBytes thousands(smallSize);
    FormatThousands(attachmentSize, thousands.data(), smallSize);
    if (smallSize) {
        FUZZ_CHECK(Terminated(thousands.data(), smallSize));
        // 32 bytes hold the largest uint32 with commas, "4,294,967,295", 13 characters plus NUL.
        char full[32];
        FormatThousands(attachmentSize, full, sizeof full);
        std::string digits;
        for (const char* p = full; *p; ++p)
            if (*p != ',') digits.push_back(*p);
        FUZZ_CHECK(digits == std::to_string(attachmentSize));
        // A cut result is a prefix of the full one: truncation drops the tail and never reorders.
        FUZZ_CHECK(strncmp(full, thousands.data(), strlen(thousands.data())) == 0);
    }

    HeapBytes messageId(outputSize);
    HeapBytes address = HeapText(folder), tag = HeapText(text.substr(0, 8));
    MakeMessageId(messageId.data(), outputSize, time, address.data(), counter, tag.data(), uint32_t(attachmentSize),
                  uint64_t(attachmentSize) * 0x9E3779B97F4A7C15ULL);
    FUZZ_CHECK(Terminated(messageId.data(), outputSize));
    HeapBytes date(outputSize);
    // A large attachmentSize becomes a negative int32_t here, so negative values are exercised
    // too.
    FormatMailDate(date.data(), outputSize, time, int32_t(attachmentSize));
    FUZZ_CHECK(Terminated(date.data(), outputSize));
    return 0;
}
