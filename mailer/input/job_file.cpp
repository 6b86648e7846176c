// The job description file as bytes: header of eleven 16-bit words, fields
// read at their offsets with fixed sizes, the list clean-ups, and a writer.
#include "job_file.h"
#include <cstdio>
#include <cstring>

void TrimList(char* text)
{
    // Items are written back at or before where they were read, so the
    // text can be rewritten in place.
    char* out = text;
    const char* p = text;
    bool first = true;
    while (*p) {
        if (*p == ',') {
            ++p;
            continue;
        }
        const char* begin = p;
        while (*p && *p != ',') ++p;
        const char* end = p;
        while (begin < end && *begin == ' ') ++begin;
        while (end > begin && end[-1] == ' ') --end;
        if (!first) *out++ = ',';
        first = false;
        size_t length = static_cast<size_t>(end - begin);
        memmove(out, begin, length);
        out += length;
    }
    *out = 0;
}

void JoinLines(char* text)
{
    // The text is cut into pieces at CRs and each piece loses one leading
    // LF: the first piece too, so an LF at the very start goes.
    char* out = text;
    const char* p = text;
    if (*p == '\n') ++p;
    while (*p) {
        if (*p == '\r') {
            ++p;
            while (*p == '\r') ++p;
            if (*p == '\n') ++p;
            continue;
        }
        *out++ = *p++;
    }
    *out = 0;
}

uint16_t LanguageCharsetFor(uint16_t languageId)
{
    static const uint16_t kWesternLanguages[] = {
        0x0406, 0x0407, 0x0807, 0x0C07, 0x1007, 0x1407, 0x0809, 0x0C09, 0x1409, 0x1809,
        0x1C09, 0x2009, 0x2409, 0x2809, 0x2C09, 0x3009, 0x3409, 0x040A, 0x080A, 0x0C0A,
        0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A, 0x340A,
        0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A, 0x040B, 0x040C, 0x080C,
        0x0C0C, 0x100C, 0x140C, 0x180C, 0x040F, 0x0410, 0x0810, 0x0413, 0x0813, 0x0414,
        0x0814, 0x0416, 0x0816, 0x041D, 0x081D, 0x042D, 0x0436,
    };
    static_assert(sizeof kWesternLanguages / sizeof kWesternLanguages[0] == 57,
                  "57 Western European language identifiers");
    if (languageId == 0x0411) return CHARSET_ISO2022JP;
    for (uint16_t id : kWesternLanguages)
        if (id == languageId) return CHARSET_ISO8859_1;
    return CHARSET_US_ASCII;
}

namespace {

const int HEADER_WORDS = 11;
const size_t HEADER_SIZE = HEADER_WORDS * 2;
const size_t SIGNATURE_LINE_SIZE = 130;

// Header word n; a word beyond the end of the data reads as 0.
uint16_t HeaderWord(const unsigned char* data, size_t size, int n)
{
    size_t offset = static_cast<size_t>(n) * 2;
    if (offset + 2 > size) return 0;
    return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
}

// Reads fieldSize bytes at offset (fewer at the end of the data) into the
// zeroed field. A field whose NUL lies beyond its size is cut so that it
// keeps one.
void ReadField(const unsigned char* data, size_t size, uint16_t offset, char* field,
               size_t fieldSize)
{
    memset(field, 0, fieldSize);
    if (offset >= size) return;
    size_t available = size - offset;
    memcpy(field, data + offset, available < fieldSize ? available : fieldSize);
    field[fieldSize - 1] = 0;
}

// Keeps the text's first ","-separated token (leading commas skipped).
void KeepFirstToken(char* text)
{
    const char* begin = text;
    while (*begin == ',') ++begin;
    size_t length = strcspn(begin, ",");
    memmove(text, begin, length);
    text[length] = 0;
}

// Appends text to the field of fieldSize bytes, cutting what does not fit.
void AppendCut(char* field, size_t fieldSize, const char* text)
{
    size_t used = strlen(field);
    size_t room = fieldSize - 1 - used;
    size_t length = strlen(text);
    if (length > room) length = room;
    memcpy(field + used, text, length);
    field[used + length] = 0;
}

}  // namespace

void ParseJobFile(const unsigned char* data, size_t size, const DeliverySettings& settings,
                  uint16_t languageId, MailJob* job, int32_t* defaultsUsed,
                  uint16_t* languageCharset)
{
    uint16_t words[HEADER_WORDS];
    for (int i = 0; i < HEADER_WORDS; ++i) words[i] = HeaderWord(data, size, i);
    *defaultsUsed = DEFAULTS_NONE;

    memset(job->fromName, 0, sizeof job->fromName);
    if (words[1]) {
        ReadField(data, size, words[1], job->fromName, sizeof job->fromName);
        KeepFirstToken(job->fromName);
    }

    memset(job->fromAddress, 0, sizeof job->fromAddress);
    if (words[2]) {
        ReadField(data, size, words[2], job->fromAddress, sizeof job->fromAddress);
        KeepFirstToken(job->fromAddress);
        TrimList(job->fromAddress);
        JoinLines(job->fromAddress);
    }

    memset(job->destinationList, 0, sizeof job->destinationList);
    if (words[3]) {
        ReadField(data, size, words[3], job->destinationList, sizeof job->destinationList);
        TrimList(job->destinationList);
        JoinLines(job->destinationList);
    }

    memset(job->subject, 0, sizeof job->subject);
    if (words[4]) {
        ReadField(data, size, words[4], job->subject, sizeof job->subject);
    } else {
        *defaultsUsed = DEFAULTS_SUBJECT;
        CopyField(job->subject, settings.subject);
    }

    bool noSignatureLines = !words[6] && !words[7] && !words[8] && !words[9];
    memset(job->bodyText, 0, sizeof job->bodyText);
    if (words[5])
        ReadField(data, size, words[5], job->bodyText, sizeof job->bodyText);
    else if (noSignatureLines)
        CopyField(job->bodyText, settings.body);

    char lines[4][SIGNATURE_LINE_SIZE];
    for (int i = 0; i < 4; ++i) {
        memset(lines[i], 0, sizeof lines[i]);
        if (words[6 + i]) ReadField(data, size, words[6 + i], lines[i], sizeof lines[i]);
    }

    memset(job->signature, 0, sizeof job->signature);
    if (!words[5] && noSignatureLines) {
        CopyField(job->signature, settings.signature);
        *defaultsUsed = *defaultsUsed == DEFAULTS_SUBJECT ? DEFAULTS_SUBJECT_AND_BODY : DEFAULTS_BODY;
    } else {
        snprintf(job->signature, sizeof job->signature, "%s\r\n%s\r\n%s\r\n%s", lines[0],
                 lines[1], lines[2], lines[3]);
    }

    // The body field has a fixed width: whatever of the line break and the
    // signature does not fit is left out.
    AppendCut(job->bodyText, sizeof job->bodyText, "\r\n");
    AppendCut(job->bodyText, sizeof job->bodyText, job->signature);

    *languageCharset = LanguageCharsetFor(languageId);
    job->textCharset = words[10];
}

bool BuildJobFile(const JobFileTexts& texts, std::string* bytes)
{
    const char* fields[9] = {
        texts.senderName,        texts.senderAddress,     texts.destinations,
        texts.subject,           texts.body,              texts.signatureLines[0],
        texts.signatureLines[1], texts.signatureLines[2], texts.signatureLines[3],
    };
    std::string data(HEADER_SIZE, '\0');
    for (int i = 0; i < 9; ++i) {
        if (!fields[i]) continue;
        size_t offset = data.size();
        if (offset > 0xFFFF) return false;
        data[2 * (i + 1)] = static_cast<char>(offset & 0xFF);
        data[2 * (i + 1) + 1] = static_cast<char>(offset >> 8);
        data.append(fields[i]);
        data.push_back('\0');
    }
    data[20] = static_cast<char>(texts.charsetClass & 0xFF);
    data[21] = static_cast<char>(texts.charsetClass >> 8);
    *bytes = data;
    return true;
}
