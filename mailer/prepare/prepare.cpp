// Message preparation on bytes. The body pipeline works on std::string
// copies and stores the result back into its fixed field with StoreText.
#include "prepare.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "common/core/text.h"
#include "compose/encodings.h"
#include "prepare/recipients.h"

namespace {

// Stores text into a field of size bytes. What does not fit is cut after the
// last CR LF that fits, so no line is broken and no doubled dot is halved;
// a text without a fitting line end is cut at the field's end, dropping a CR
// that would be left without its LF.
void StoreText(const std::string& text, char* out, size_t size)
{
    if (size == 0) return;
    size_t keep = text.size();
    if (keep > size - 1) {
        size_t limit = size - 1;
        size_t lineEnd = limit >= 2 ? text.rfind("\r\n", limit - 2) : std::string::npos;
        if (lineEnd != std::string::npos) {
            keep = lineEnd + 2;
        } else {
            keep = limit;
            if (keep > 0 && text[keep - 1] == '\r') --keep;
        }
    }
    memcpy(out, text.data(), keep);
    out[keep] = 0;
}

std::string WithoutLineBreaks(const char* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i)
        if (text[i] != '\r' && text[i] != '\n') out.push_back(text[i]);
    return out;
}

// Shift_JIS to ISO-2022-JP of a text without line breaks.
std::string ToIso2022jp(const std::string& text)
{
    std::vector<unsigned char> buffer(4 * text.size() + 16);
    int written = SjisToIso2022jp(reinterpret_cast<const unsigned char*>(text.c_str()),
                                  buffer.data(), int32_t(text.size()), int32_t(buffer.size()));
    return std::string(reinterpret_cast<const char*>(buffer.data()), size_t(written));
}

// Bytes taken by the character at position i, as the converter pairs them.
size_t SjisCharLength(const std::string& text, size_t i)
{
    if (i + 1 >= text.size()) return 1;
    unsigned pair = unsigned((unsigned char)text[i]) << 8 | (unsigned char)text[i + 1];
    unsigned trail = (unsigned char)text[i + 1];
    bool twoByte = (pair >= 0x8140 && pair <= 0x9FFC) || (pair >= 0xE040 && pair <= 0xEFFC);
    return (twoByte && trail >= 0x40 && trail <= 0xFC) ? 2 : 1;
}

std::string NormalizeText(const std::string& in)
{
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] == '\n') {
            ++i;
            continue;
        }
        size_t end = in.find('\n', i);
        if (end == std::string::npos) end = in.size();
        if (in[i] == '.') out.push_back('.');
        out.append(in, i, end - i);
        if (in[end - 1] == '\r') out.push_back('\n');
        i = end;
    }
    return out;
}

// Lone CR and lone LF become CR LF; a line opened that way gets its dot
// doubled, since NormalizeBody never saw it as a line.
std::string RepairLineEnds(const std::string& in)
{
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
            out += "\r\n";
            i += 2;
        } else if (c == '\r' || c == '\n') {
            out += "\r\n";
            ++i;
            if (i < in.size() && in[i] == '.') out.push_back('.');
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// One line (no CR, no LF) as one or more wire lines of at most
// BODY_LINE_LIMIT bytes each; continuations starting with "." are doubled.
void FoldPlainLine(const std::string& line, std::vector<std::string>* out)
{
    size_t position = 0;
    bool first = true;
    while (first || position < line.size()) {
        std::string piece = (!first && line[position] == '.') ? "." : "";
        size_t take = std::min(BODY_LINE_LIMIT - piece.size(), line.size() - position);
        piece.append(line, position, take);
        out->push_back(piece);
        position += take;
        first = false;
    }
}

// As FoldPlainLine for a Shift_JIS line converted to ISO-2022-JP: each
// converted piece fits the limit and is cut at a character boundary of the
// source, so every piece starts and ends in ASCII state.
void FoldConvertedLine(const std::string& line, std::vector<std::string>* out)
{
    size_t position = 0;
    bool first = true;
    while (first || position < line.size()) {
        std::string prefix = (!first && line[position] == '.') ? "." : "";
        std::string whole = ToIso2022jp(prefix + line.substr(position));
        if (whole.size() <= BODY_LINE_LIMIT) {
            out->push_back(whole);
            return;
        }
        // Ends of the characters of the rest; the converted length grows with
        // the prefix taken, so the longest fitting prefix is found by halving.
        std::vector<size_t> ends;
        for (size_t i = position; i < line.size(); i += SjisCharLength(line, i))
            ends.push_back(i + SjisCharLength(line, i) - position);
        size_t low = 0, high = ends.size() - 1;  // ends[low] always fits
        std::string best = ToIso2022jp(prefix + line.substr(position, ends[0]));
        while (low < high) {
            size_t middle = (low + high + 1) / 2;
            std::string converted = ToIso2022jp(prefix + line.substr(position, ends[middle]));
            if (converted.size() <= BODY_LINE_LIMIT) {
                low = middle;
                best = converted;
            } else {
                high = middle - 1;
            }
        }
        out->push_back(best);
        position += ends[low];
        first = false;
    }
}

std::string FinishLines(const std::string& normalized, int bodyClass)
{
    std::string repaired = RepairLineEnds(normalized);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = repaired.find("\r\n", start);
        std::string line = repaired.substr(start, end == std::string::npos ? std::string::npos
                                                                            : end - start);
        if (bodyClass == CHARSET_ISO2022JP)
            FoldConvertedLine(line, &lines);
        else
            FoldPlainLine(line, &lines);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += lines[i];
    }
    return out;
}

bool SameLetters(const char* a, size_t length, const char* lower)
{
    if (strlen(lower) != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (AsciiToLower(a[i]) != lower[i]) return false;
    return true;
}

}  // namespace

int BodyCharsetClass(int32_t defaultsUsed, uint16_t languageCharset, uint16_t textCharset)
{
    bool bodyFromDefaults = defaultsUsed == DEFAULTS_BODY || defaultsUsed == DEFAULTS_SUBJECT_AND_BODY;
    return bodyFromDefaults ? languageCharset : textCharset;
}

int HeaderCharsetClass(int32_t defaultsUsed, uint16_t languageCharset, uint16_t textCharset)
{
    bool subjectFromDefaults =
        defaultsUsed == DEFAULTS_SUBJECT || defaultsUsed == DEFAULTS_SUBJECT_AND_BODY;
    return subjectFromDefaults ? languageCharset : textCharset;
}

const char* CharsetName(int charsetClass)
{
    switch (charsetClass) {
    case CHARSET_US_ASCII: return "us-ascii";
    case CHARSET_ISO2022JP: return "iso-2022-jp";
    case CHARSET_ISO8859_1: return "iso-8859-1";
    default: return nullptr;
    }
}

void FormatTextContentType(int charsetClass, char* out, size_t size)
{
    const char* name = CharsetName(charsetClass);
    StoreText(name ? std::string("text/plain; charset=") + name : std::string(), out, size);
}

const char* AttachmentTypeFor(const char* jobName)
{
    if (!jobName) return "";
    const char* p = jobName;
    while (*p == '.') ++p;
    while (*p && *p != '.') ++p;  // first token, the base name
    while (*p == '.') ++p;
    const char* extension = p;
    while (*p && *p != '.') ++p;
    size_t length = size_t(p - extension);
    if (SameLetters(extension, length, "tif")) return "image/tiff";
    if (SameLetters(extension, length, "pdf")) return "application/octet-stream";
    return "";
}

void ResolveSender(MailJob* job, const DeliverySettings& settings, const AddressBooks& books)
{
    std::string from(job->fromAddress, FieldLength(job->fromAddress, sizeof job->fromAddress));
    int number = ParseEntryNumber(from.c_str());
    const AddressEntry* entry =
        number < 0 ? nullptr
                   : FindAddressEntry(books.senders, books.senderCount, settings.fromNum, number);
    if (entry) {
        CopyField(job->fromAddress, entry->address);
        CopyField(job->fromName, entry->name);
        if (settings.useAuth != 0) {
            job->authMode = 1;
            if (entry->account[0]) {
                CopyField(job->authUser, entry->account);
                CopyField(job->authPassword, entry->password);
            }
        }
    }
    job->fromAddress[sizeof job->fromAddress - 1] = 0;
    job->fromName[sizeof job->fromName - 1] = 0;
    RemoveLineBreaks(job->fromAddress);
    RemoveLineBreaks(job->fromName);
}

void AppendSubjectSuffix(char* subject, size_t size, const char* jobBaseName,
                         const LeadByteTable* leadBytes)
{
    if (size == 0 || !jobBaseName) return;
    // Starts of the base name's characters; the suffix begins at the fourth
    // from the end.
    std::vector<size_t> starts;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(jobBaseName);
    for (size_t i = 0; base[i];) {
        starts.push_back(i);
        i += leadBytes ? CharLength(*leadBytes, jobBaseName + i) : 1;
    }
    size_t baseLength = strlen(jobBaseName);
    size_t from = starts.size() < 4 ? 0 : starts[starts.size() - 4];
    std::string text(subject, FieldLength(subject, size));
    size_t room = text.size() < size - 1 ? size - 1 - text.size() : 0;
    size_t take = baseLength - from;
    if (take > room) {
        // Only whole characters: up to the last character end that fits.
        take = 0;
        for (size_t start : starts)
            if (start > from && start - from <= room) take = start - from;
    }
    text.append(jobBaseName + from, take);
    if (text.size() > size - 1) text.resize(size - 1);
    memcpy(subject, text.data(), text.size());
    subject[text.size()] = 0;
}

void EncodeSubject(char* subject, size_t size, int headerClass)
{
    if (size == 0) return;
    std::string text = WithoutLineBreaks(subject, FieldLength(subject, size));
    const char* charset = (headerClass == CHARSET_ISO2022JP || headerClass == CHARSET_ISO8859_1)
                              ? CharsetName(headerClass)
                              : nullptr;
    if (!charset) {
        StoreText(text, subject, size);
        return;
    }
    // "=?" charset "?B?" base64 "?=" must fit size - 1 bytes.
    size_t frame = 2 + strlen(charset) + 3 + 2;
    size_t room = size - 1 > frame ? size - 1 - frame : 0;
    size_t maxBytes = room / 4 * 3;

    std::vector<unsigned char> raw(maxBytes + 1);
    size_t rawLength;
    if (headerClass == CHARSET_ISO2022JP) {
        rawLength = maxBytes == 0 ? 0
                                  : size_t(SjisToIso2022jp(
                                        reinterpret_cast<const unsigned char*>(text.c_str()),
                                        raw.data(), int32_t(text.size()), int32_t(maxBytes + 1)));
    } else {
        rawLength = std::min(text.size(), maxBytes);
        memcpy(raw.data(), text.data(), rawLength);
    }
    std::vector<char> base64(4 * ((rawLength + 2) / 3) + 1);
    int encoded = Base64Encode(raw.data(), int32_t(rawLength), base64.data());
    std::string word = std::string("=?") + charset + "?B?" + std::string(base64.data(), size_t(encoded)) + "?=";
    if (word.size() > size - 1) word.clear();  // only for fields too small for any word
    StoreText(word, subject, size);
}

void NormalizeBody(char* body, size_t size)
{
    if (size == 0) return;
    StoreText(NormalizeText(std::string(body, FieldLength(body, size))), body, size);
}

void FinishBodyLines(char* body, size_t size, int bodyClass)
{
    if (size == 0) return;
    StoreText(FinishLines(std::string(body, FieldLength(body, size)), bodyClass), body, size);
}

void LayOutBody(char* body, size_t size, int bodyClass)
{
    if (size == 0) return;
    std::string text = NormalizeText(std::string(body, FieldLength(body, size)));
    StoreText(FinishLines(text, bodyClass), body, size);
}

void SubstituteSenderTokens(char* text, size_t size, const char* name, const char* address,
                            int bodyClass)
{
    if (size == 0) return;
    std::string values[2] = {WithoutLineBreaks(name ? name : "", name ? strlen(name) : 0),
                             WithoutLineBreaks(address ? address : "",
                                               address ? strlen(address) : 0)};
    if (bodyClass == CHARSET_ISO2022JP)
        for (std::string& value : values) value = ToIso2022jp(value);

    size_t length = FieldLength(text, size);
    std::string out;
    bool outputAtLineStart = true;  // the next byte written begins a line
    bool sourceAtLineStart = true;  // the next source byte began a line before
    // In an ISO-2022-JP body the bytes of two-byte characters may spell a
    // token ("$N" is a kana); tokens count only in ASCII state.
    bool twoByteRun = false;
    size_t i = 0;
    while (i < length) {
        if (bodyClass == CHARSET_ISO2022JP && text[i] == '\x1B' && length - i >= 3) {
            if (text[i + 1] == '$' && text[i + 2] == 'B') twoByteRun = true;
            else if (text[i + 1] == '(' && text[i + 2] == 'B') twoByteRun = false;
        }
        const std::string* value = nullptr;
        if (twoByteRun) {
            // no token inside a two-byte run
        } else if (length - i >= 5 && memcmp(text + i, "$NAME", 5) == 0) {
            value = &values[0];
        } else if (length - i >= 5 && memcmp(text + i, "$ADDR", 5) == 0) {
            value = &values[1];
        }
        if (value) {
            if (!value->empty()) {
                if (outputAtLineStart && (*value)[0] == '.') out.push_back('.');
                out += *value;
                outputAtLineStart = false;
            }
            sourceAtLineStart = false;
            i += 5;
            continue;
        }
        char c = text[i++];
        if (outputAtLineStart && !sourceAtLineStart && c == '.') out.push_back('.');
        out.push_back(c);
        outputAtLineStart = sourceAtLineStart = (c == '\n');
    }
    StoreText(out, text, size);
}

void PrepareMessageFields(const PreparationInput& input, MailJob* job, MailAttachments* attachments,
                          std::string* addresses, std::string* names)
{
    const DeliverySettings& settings = *input.settings;
    size_t servLength = FieldLength(settings.serv, sizeof settings.serv);
    if (servLength < sizeof job->smtpServer) {
        memcpy(job->smtpServer, settings.serv, servLength);
        job->smtpServer[servLength] = 0;
    } else {
        job->smtpServer[0] = 0;
    }
    ResolveSender(job, settings, *input.books);

    std::string list(job->destinationList, FieldLength(job->destinationList, sizeof job->destinationList));
    job->destinationList[0] = 0;
    BuildRecipientLists(list.c_str(), *input.books, settings.destNum, addresses, names);

    CopyField(attachments->mimeVersion, "1.0");
    CopyField(attachments->transferEncoding, "7bit");
    if (input.noticeCode == -1)
        AppendSubjectSuffix(job->subject, sizeof job->subject, input.jobBaseName, input.leadBytes);

    int bodyClass = BodyCharsetClass(input.defaultsUsed, input.languageCharset, job->textCharset);
    NormalizeBody(job->bodyText, sizeof job->bodyText);
    // Values go in before the lines are folded and converted: in the job's
    // own charset, like the text around them.
    if (input.jobMode == JOB_SEND)
        SubstituteSenderTokens(job->bodyText, sizeof job->bodyText, job->fromName, job->fromAddress);
    FinishBodyLines(job->bodyText, sizeof job->bodyText, bodyClass);
    FormatTextContentType(bodyClass, attachments->textContentType, sizeof attachments->textContentType);

    int headerClass = HeaderCharsetClass(input.defaultsUsed, input.languageCharset, job->textCharset);
    EncodeSubject(job->subject, sizeof job->subject, headerClass);
    // Display names with 8-bit bytes are sent as encoded words in the
    // subject's charset; a US-ASCII job takes the system's.
    job->headerCharset = uint16_t(
        headerClass == CHARSET_ISO2022JP || headerClass == CHARSET_ISO8859_1 ? headerClass
                                                                             : input.languageCharset);
    CopyField(attachments->attachmentTypes[0], AttachmentTypeFor(input.jobName));
    CopyField(job->messageIdTag, ".");
}
