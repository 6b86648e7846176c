// Delivery log as bytes: the log file name of the current period, the status
// key of a result code, thousands separators, the walk over the recipient
// files and the text of one record. The Windows side (delivery_log_win32)
// reads the files and the clock and appends the record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "../compose/mail_date.h"

// Every log file name starts with this prefix.
#define LOG_FILE_PREFIX "Tolvex"

// The recipient files are read in windows of this many bytes.
const size_t RECIPIENT_WINDOW_SIZE = 512;

// One recipient of a delivery; an empty name means a plain address.
struct RecipientPair {
    std::string name;
    std::string address;
};

// Decimal text of value with "," between groups of three digits counted from
// the right (1234567 gives "1,234,567"). Writes at most size bytes including
// the NUL; a too small output keeps the leading part. Nothing with size 0.
void FormatThousands(uint32_t value, char* output, size_t size);

// Path of the log file that takes a record at the given local time:
//   0 "<dir>\<prefix>.log", 1 "...<prefix><weekday>.log" (0 Sunday),
//   2 "...<prefix><dd>.log", 3 "...<prefix><mm><dd>.log".
// False for any other logWrite value and when the path would not fit into
// size bytes (output is then empty).
bool BuildLogPath(char* output, size_t size, const char* logDir, const char* prefix,
                  int32_t logWrite, const LocalTime& time);

// Key of the status text in section "MESSAGE" of the mail texts file, or null
// when the result code has none (the status text is then empty).
const char* StatusKeyFor(int resultCode);

// The status of a log record: the status text of the result code; for a
// refused mail (24) that no recipient caused (the server refused MAIL FROM,
// DATA or the end of data), followed by " (" the server's reply line ")", so
// the record tells why; likewise for 21 the reason TLS failed. A run that
// ended before its work was done adds endNote (null or empty: none) the
// same way.
std::string LogStatusText(const char* statusText, int resultCode, const char* refusedAddress,
                          const char* serverReply, const char* endNote = nullptr);

// Takes the item at the start of a window read from a recipient list: the
// bytes before the first ",". Returns how far the read position moves: past
// the item and its comma, or by the whole window when it holds no comma.
// The item text ends at an embedded NUL, if any.
size_t TakeListItem(const char* window, size_t length, std::string* item);

// The next comma-terminated entry of a recipient list from *position, for
// the send loop: items taken with TakeListItem from windows of
// RECIPIENT_WINDOW_SIZE bytes, an entry longer than a window completed from
// the following ones. False when no further comma-terminated entry exists:
// a last entry without its comma is no entry. An embedded NUL ends the text
// of the entry, not the walk.
bool NextTerminatedEntry(const std::string& list, size_t* position, std::string* entry);

// Walks the address list and the name list in step, as long as the address
// position is below the size of the address list: each step reads a window
// of up to RECIPIENT_WINDOW_SIZE bytes at each position and takes one item
// from each. An item longer than a window is therefore taken in pieces (the
// walk never reads or keeps more than one window per item). A name list
// that ends early gives empty names.
void WalkRecipientLists(const std::string& addresses, const std::string& names,
                        std::vector<RecipientPair>* pairs);

// Everything one log record says. recipients null means that the recipient
// files could not be read: "TO: " is then followed directly by the status.
struct LogRecordValues {
    LocalTime time;
    const char* fromName;
    const char* fromAddress;
    const std::vector<RecipientPair>* recipients;
    const char* statusText;
    const char* attachmentName;
    uint32_t attachmentSize;
};

// The record's text: DATE, TIME, FROM, TO with one line per recipient,
// STATUS and ATTACH FILE, lines ended by CR LF and the record by an empty
// line. Replaces the contents of record.
void FormatLogRecord(const LogRecordValues& values, std::string* record);
