// Delivery log as bytes: file names, status keys, number format, the walk
// over the recipient lists and the record text.
#include "delivery_log.h"
#include "../control/result_codes.h"
#include "common/core/route_advice.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

void FormatThousands(uint32_t value, char* output, size_t size)
{
    if (!output || size == 0) return;
    char digits[16];
    int count = snprintf(digits, sizeof digits, "%lu", static_cast<unsigned long>(value));
    char grouped[32];
    size_t length = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && (count - i) % 3 == 0) grouped[length++] = ',';
        grouped[length++] = digits[i];
    }
    size_t kept = length < size - 1 ? length : size - 1;
    memcpy(output, grouped, kept);
    output[kept] = 0;
}

bool BuildLogPath(char* output, size_t size, const char* logDir, const char* prefix,
                  int32_t logWrite, const LocalTime& time)
{
    if (!output || size == 0) return false;
    output[0] = 0;
    // Without a log folder there is no log: not a file at the drive's root.
    if (!logDir || !logDir[0]) return false;
    if (!prefix) prefix = "";
    int length;
    switch (logWrite) {
    case 0:
        length = snprintf(output, size, "%s\\%s.log", logDir, prefix);
        break;
    case 1:
        length = snprintf(output, size, "%s\\%s%d.log", logDir, prefix, time.dayOfWeek);
        break;
    case 2:
        length = snprintf(output, size, "%s\\%s%02d.log", logDir, prefix, time.day);
        break;
    case 3:
        length = snprintf(output, size, "%s\\%s%02d%02d.log", logDir, prefix, time.month, time.day);
        break;
    default:
        return false;
    }
    if (length < 0 || static_cast<size_t>(length) >= size) {
        // A cut path would name another file; better no record at all.
        output[0] = 0;
        return false;
    }
    return true;
}

const char* StatusKeyFor(int resultCode)
{
    const ResultCodeInfo* row = FindResultCode(resultCode);
    return row ? row->statusKey : nullptr;
}

std::string LogStatusText(const char* statusText, int resultCode, const char* refusedAddress,
                          const char* serverReply, const char* endNote)
{
    bool recipientRefused = refusedAddress && refusedAddress[0];
    // A refused mail that no recipient caused, a connection that could not
    // be secured or a token service that could not be asked, or a sign-in
    // whose token was refused: the server's reply or the reason tells why,
    // after the cause and fix that the advice table knows for it.
    bool explained = (resultCode == RESULT_RECIPIENT_REFUSED && !recipientRefused) ||
                     resultCode == RESULT_CONNECT_FAILED || resultCode == RESULT_AUTH_FAILED ||
                     resultCode == RESULT_TEMPORARY_FAILURE || resultCode == RESULT_PERMANENT_FAILURE;
    const char* reason = explained && serverReply && serverReply[0] ? serverReply : nullptr;
    if (endNote && endNote[0]) reason = endNote;
    return StatusWithAdvice(statusText, reason);
}

size_t TakeListItem(const char* window, size_t length, std::string* item)
{
    const char* comma = length ? static_cast<const char*>(memchr(window, ',', length)) : nullptr;
    size_t itemLength = comma ? static_cast<size_t>(comma - window) : length;
    // The lists are texts: an embedded NUL ends what is shown, not the walk.
    const char* nul = itemLength ? static_cast<const char*>(memchr(window, 0, itemLength)) : nullptr;
    item->assign(window, nul ? static_cast<size_t>(nul - window) : itemLength);
    return comma ? itemLength + 1 : itemLength;
}

// The window of a list at a position: at most RECIPIENT_WINDOW_SIZE bytes.
static size_t WindowAt(const std::string& list, size_t position)
{
    if (position >= list.size()) return 0;
    size_t rest = list.size() - position;
    return rest < RECIPIENT_WINDOW_SIZE ? rest : RECIPIENT_WINDOW_SIZE;
}

bool NextTerminatedEntry(const std::string& list, size_t* position, std::string* entry)
{
    entry->clear();
    size_t at = *position;
    bool textEnded = false;
    while (at < list.size()) {
        size_t window = WindowAt(list, at);
        std::string piece;
        size_t moved = TakeListItem(list.data() + at, window, &piece);
        bool atComma = list[at + moved - 1] == ',';
        size_t pieceBytes = atComma ? moved - 1 : moved;
        if (!textEnded) entry->append(piece);
        if (piece.size() < pieceBytes) textEnded = true;  // an embedded NUL
        at += moved;
        if (atComma) {
            *position = at;
            return true;
        }
    }
    *position = at;
    entry->clear();
    return false;
}

void WalkRecipientLists(const std::string& addresses, const std::string& names,
                        std::vector<RecipientPair>* pairs)
{
    pairs->clear();
    size_t addressPosition = 0;
    size_t namePosition = 0;
    while (addressPosition < addresses.size()) {
        RecipientPair pair;
        size_t nameWindow = WindowAt(names, namePosition);
        namePosition += TakeListItem(names.data() + (nameWindow ? namePosition : 0), nameWindow,
                                     &pair.name);
        size_t addressWindow = WindowAt(addresses, addressPosition);
        // addressWindow is at least 1 here, so the walk always moves on.
        addressPosition += TakeListItem(addresses.data() + addressPosition, addressWindow,
                                        &pair.address);
        pairs->push_back(pair);
    }
}

static void AppendFormat(std::string* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

static void AppendFormat(std::string* text, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        size_t start = text->size();
        text->resize(start + static_cast<size_t>(length) + 1);
        vsnprintf(&(*text)[start], static_cast<size_t>(length) + 1, format, arguments);
        text->resize(start + static_cast<size_t>(length));
    }
    va_end(arguments);
}

// A field of the record on its one line: a line break inside a name, an
// address (the job file's) or a server's words would start a line of its
// own that reads as another key (a forged "STATUS:"), so each becomes a blank.
static std::string OneLine(const char* text)
{
    std::string line = text ? text : "";
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

void FormatLogRecord(const LogRecordValues& values, std::string* record)
{
    record->clear();
    const LocalTime& t = values.time;
    AppendFormat(record, "DATE: %02d/%02d/%04d\r\n", t.day, t.month, t.year);
    AppendFormat(record, "TIME: %02d:%02d:%02d\r\n", t.hour, t.minute, t.second);
    AppendFormat(record, "FROM: %s<%s>\r\n", OneLine(values.fromName).c_str(), OneLine(values.fromAddress).c_str());
    record->append("TO: ");
    // Without recipients the TO line still ends, so that STATUS starts a
    // line of its own.
    if (!values.recipients || values.recipients->empty()) record->append("\r\n");
    if (values.recipients) {
        for (const RecipientPair& pair : *values.recipients) {
            if (!pair.name.empty())
                AppendFormat(record, "%s <%s>\r\n", OneLine(pair.name.c_str()).c_str(),
                             OneLine(pair.address.c_str()).c_str());
            else
                AppendFormat(record, "%s\r\n", OneLine(pair.address.c_str()).c_str());
        }
    }
    AppendFormat(record, "STATUS: %s\r\n", OneLine(values.statusText).c_str());
    char size[32];
    FormatThousands(values.attachmentSize, size, sizeof size);
    AppendFormat(record, "ATTACH FILE: %s(%s bytes)\r\n\r\n", OneLine(values.attachmentName).c_str(), size);
}
