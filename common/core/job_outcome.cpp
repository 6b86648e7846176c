// The outcome record's writer and its reader for untrusted bytes.
#include "common/core/job_outcome.h"

#include <cstdio>
#include <cstring>

namespace {

// Control bytes are 0x00 to 0x1F and DEL. The NUL counts too, so a value with an embedded NUL is
// refused.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool HasControl(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (IsControl((unsigned char)text[i])) return true;
    return false;
}

// 1 to 10 decimal digits whose value fits 32 bits.
bool ParseNumber(const char* text, size_t length, uint32_t* value)
{
    // Ten digits reach at most 9999999999, which the 64-bit sum holds without overflow. The range
    // test below then refuses anything above 4294967295, such as "4294967296".
    if (length == 0 || length > 10) return false;
    uint64_t number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + uint64_t(text[i] - '0');
    }
    if (number > 0xFFFFFFFFu) return false;
    *value = uint32_t(number);
    return true;
}

bool CopyValue(char* field, size_t size, const char* text, size_t length)
{
    // A length equal to size is refused too, because the NUL needs the last byte: a 64-byte job
    // name does not fit its 64-byte field.
    if (length >= size) return false;
    memcpy(field, text, length);
    field[length] = 0;
    return true;
}

// The enumerators index KEY_NAMES, so the two lists must stay in the same order.
enum Key { KEY_JOB, KEY_SCAN, KEY_TRIES, KEY_CODE, KEY_TIME, KEY_FIRST, KEY_ACCOUNT, KEY_REASON, KEY_SENDER, KEY_COUNT };
const char* const KEY_NAMES[KEY_COUNT] = {"JOB", "SCAN", "TRIES", "CODE", "TIME", "FIRST", "ACCOUNT", "REASON", "SENDER"};

bool TakeField(JobOutcome* outcome, int key, const char* value, size_t length)
{
    // CODE is parsed into its field before the 255 test. On any false, the parser zeroes the whole
    // outcome anyway.
    switch (key) {
    case KEY_JOB:
        return IsPlainSpoolName(value, length) && CopyValue(outcome->jobBaseName, sizeof outcome->jobBaseName, value, length);
    case KEY_SCAN:
        return IsPlainSpoolName(value, length) && CopyValue(outcome->scanName, sizeof outcome->scanName, value, length);
    case KEY_TRIES:
        return ParseNumber(value, length, &outcome->tries);
    case KEY_CODE:
        return ParseNumber(value, length, &outcome->code) && outcome->code <= 255;
    case KEY_TIME:
        return ParseNumber(value, length, &outcome->time);
    case KEY_FIRST:
        return ParseNumber(value, length, &outcome->firstTime);
    // ACCOUNT and REASON may be empty; every other key refuses an empty value.
    case KEY_ACCOUNT:
        return !HasControl(value, length) && CopyValue(outcome->account, sizeof outcome->account, value, length);
    case KEY_REASON:
        return !HasControl(value, length) && length <= JOB_OUTCOME_REASON_MAX &&
               CopyValue(outcome->reason, sizeof outcome->reason, value, length);
    case KEY_SENDER:
        return IsPlainMailAddress(value, length) && CopyValue(outcome->sender, sizeof outcome->sender, value, length);
    }
    return false;
}

}  // namespace

bool IsPlainSpoolName(const char* name, size_t length)
{
    if (!name || length == 0) return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)name[i];
        // The bytes refused are the ones Windows forbids in a file name, plus control bytes.
        if (IsControl(c) || strchr("\\/:*?\"<>|", c)) return false;
    }
    return true;
}

bool IsPlainMailAddress(const char* text, size_t length)
{
    if (!text || length < 3 || length > 64) return false;
    // memchr finds the first '@'. "a@b" is the shortest address taken, with one byte on each side.
    const char* at = static_cast<const char*>(memchr(text, '@', length));
    if (!at || at == text || at == text + length - 1) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c <= 0x20 || c >= 0x7F || strchr("\",;<>()[]\\", c)) return false;
    }
    return true;
}

void SetJobOutcomeReason(JobOutcome* outcome, const char* text, bool (*isLead)(unsigned char))
{
    size_t kept = 0;
    const size_t limit = JOB_OUTCOME_REASON_MAX;
    for (size_t i = 0; text && text[i] && kept < limit; ++i) {
        unsigned char c = (unsigned char)text[i];
        // A lead byte followed by a control byte or the NUL is kept alone, and the next byte is
        // handled on its own turn.
        if (isLead && isLead(c) && !IsControl((unsigned char)text[i + 1])) {
            // A double-byte character goes whole or not at all.
            if (kept + 2 > limit) break;
            outcome->reason[kept++] = char(c);
            outcome->reason[kept++] = text[++i];
            continue;
        }
        outcome->reason[kept++] = IsControl(c) ? ' ' : char(c);
    }
    outcome->reason[kept] = 0;
}

bool FormatJobOutcome(const JobOutcome& outcome, char* out, size_t size, size_t* length)
{
    if (!out || size == 0) return false;
    out[0] = 0;
    // A strnlen equal to the field's size means the field holds no NUL. Such a field is refused
    // before snprintf could read past it.
    size_t job = strnlen(outcome.jobBaseName, sizeof outcome.jobBaseName);
    size_t scan = strnlen(outcome.scanName, sizeof outcome.scanName);
    size_t account = strnlen(outcome.account, sizeof outcome.account);
    size_t reason = strnlen(outcome.reason, sizeof outcome.reason);
    // These tests mirror the rules ParseJobOutcome applies to the same fields.
    if (job == sizeof outcome.jobBaseName || !IsPlainSpoolName(outcome.jobBaseName, job) ||
        scan == sizeof outcome.scanName || !IsPlainSpoolName(outcome.scanName, scan) ||
        account == sizeof outcome.account || HasControl(outcome.account, account) ||
        reason > JOB_OUTCOME_REASON_MAX || HasControl(outcome.reason, reason) || outcome.code > 255)
        return false;
    size_t sender = strnlen(outcome.sender, sizeof outcome.sender);
    if (sender == sizeof outcome.sender || (sender && !IsPlainMailAddress(outcome.sender, sender))) return false;
    int written = snprintf(out, size,
                           JOB_OUTCOME_MAGIC "\r\nJOB=%s\r\nSCAN=%s\r\nTRIES=%lu\r\nCODE=%lu\r\nTIME=%lu\r\n"
                                             "FIRST=%lu\r\nACCOUNT=%s\r\nREASON=%s\r\n",
                           outcome.jobBaseName, outcome.scanName, (unsigned long)outcome.tries,
                           (unsigned long)outcome.code, (unsigned long)outcome.time,
                           (unsigned long)outcome.firstTime, outcome.account, outcome.reason);
    // The second snprintf starts only inside the buffer. If its output is cut, it still adds the
    // length it wanted, and the test below sees written reach size.
    if (written >= 0 && sender && size_t(written) < size)
        written += snprintf(out + written, size - size_t(written), "SENDER=%s\r\n", outcome.sender);
    // The reader refuses a record beyond JOB_OUTCOME_MAX, so such a record is not written even
    // when out is big enough.
    if (written < 0 || size_t(written) >= size || size_t(written) > JOB_OUTCOME_MAX) {
        out[0] = 0;
        return false;
    }
    if (length) *length = size_t(written);
    return true;
}

bool ParseJobOutcome(const char* data, size_t size, JobOutcome* outcome)
{
    // Zeroed first, so optional keys that are absent (FIRST, ACCOUNT, REASON, SENDER) read as 0 or
    // empty.
    memset(outcome, 0, sizeof *outcome);
    if (!data || size > JOB_OUTCOME_MAX) return false;
    bool seen[KEY_COUNT] = {};
    size_t position = 0;
    bool first = true;
    while (position < size) {
        const char* line = data + position;
        const char* end = static_cast<const char*>(memchr(line, '\n', size - position));
        // A last line without its '\n' refuses the whole record, even after valid lines.
        if (!end) goto refused;  // every line ends with its line break
        size_t length = size_t(end - line);
        position += length + 1;
        // Only one CR before the LF is dropped. A further CR stays in the value, where HasControl
        // or the name, number and address checks refuse it.
        if (length > 0 && line[length - 1] == '\r') --length;
        if (first) {
            if (length != strlen(JOB_OUTCOME_MAGIC) || memcmp(line, JOB_OUTCOME_MAGIC, length) != 0) goto refused;
            first = false;
            continue;
        }
        const char* equals = static_cast<const char*>(memchr(line, '=', length));
        if (!equals) goto refused;
        size_t keyLength = size_t(equals - line);
        int key = -1;
        for (int k = 0; k < KEY_COUNT; ++k)
            if (strlen(KEY_NAMES[k]) == keyLength && memcmp(KEY_NAMES[k], line, keyLength) == 0) key = k;
        // seen refuses a key given twice, so a later line cannot replace a value already checked.
        if (key < 0 || seen[key]) goto refused;
        seen[key] = true;
        if (!TakeField(outcome, key, equals + 1, length - keyLength - 1)) goto refused;
    }
    // Empty data leaves first true and is refused here. FIRST, ACCOUNT, REASON and SENDER may be
    // missing.
    if (first || !seen[KEY_JOB] || !seen[KEY_SCAN] || !seen[KEY_TRIES] || !seen[KEY_CODE] || !seen[KEY_TIME])
        goto refused;
    return true;
refused:
    memset(outcome, 0, sizeof *outcome);
    return false;
}
