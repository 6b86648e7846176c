// TLS record framing, failure texts and negotiated names.
#include "smtp/tls_records.h"

#include <cstdio>
#include <cstring>

#include "common/core/text.h"

// Reads the record header without checking the rest of the record. Byte 0 is the content type,
// byte 1 the major version, bytes 3 and 4 the payload length in big-endian order. For example, 17
// 03 03 00 10 is type 23 with a 16-byte payload, so it returns 21. A length of 0x4801 (18433)
// exceeds the 18432 limit and gives -1.
long TlsRecordSize(const unsigned char* data, size_t available)
{
    if (available < TLS_RECORD_HEADER_SIZE) return 0;
    unsigned type = data[0];
    // change_cipher_spec, alert, handshake, application_data, heartbeat
    if (type < 20 || type > 24 || data[1] != 3) return -1;
    size_t payload = size_t(data[3]) << 8 | data[4];
    if (payload > TLS_MAX_RECORD_PAYLOAD) return -1;
    return long(TLS_RECORD_HEADER_SIZE + payload);
}

// Walks from record to record and stops at the first record that is not wholly present. For
// example, with 30 bytes made of a 21-byte record and then 9 bytes starting a 100-byte record, it
// returns 21. A bad header anywhere in the walk gives -1, even after complete records. The
// subtraction available - done cannot wrap, because done only grows by sizes that fit.
long TlsCompleteRecordsLength(const unsigned char* data, size_t available)
{
    size_t done = 0;
    for (;;) {
        long size = TlsRecordSize(data + done, available - done);
        if (size < 0) return -1;
        if (size == 0 || size_t(size) > available - done) return long(done);
        done += size_t(size);
    }
}

const char* TlsFailureText(int failure)
{
    switch (failure) {
    case TLS_FAILURE_NONE: return "";
    case TLS_FAILURE_UNKNOWN_MODE: return "TLS: unknown SMTP SECURITY value, nothing sent";
    case TLS_FAILURE_NOT_OFFERED: return "TLS: the server does not offer STARTTLS";
    case TLS_FAILURE_REFUSED: return "TLS: the server refused STARTTLS";
    case TLS_FAILURE_UNAVAILABLE: return "TLS: this system offers no TLS (Schannel)";
    case TLS_FAILURE_HANDSHAKE: return "TLS: the handshake failed";
    case TLS_FAILURE_CONNECTION_LOST: return "TLS: the server closed the connection during the handshake";
    case TLS_FAILURE_TIMEOUT: return "TLS: the handshake timed out";
    case TLS_FAILURE_UNTRUSTED: return "TLS: the server's certificate is not trusted";
    case TLS_FAILURE_NAME_MISMATCH: return "TLS: the server's certificate is for another host name";
    case TLS_FAILURE_EXPIRED: return "TLS: the server's certificate has expired or is not yet valid";
    case TLS_FAILURE_CERTIFICATE: return "TLS: the server's certificate was refused";
    // Any value outside the enum, negative ones included, gets the generic text.
    default: return "TLS: failed";
    }
}

void TlsProtocolName(uint32_t protocol, char* output, size_t size)
{
    // The client bits of SP_PROT_*: SSL 3 0x20, TLS 1.0 0x80, 1.1 0x200,
    // 1.2 0x800, 1.3 0x2000 (the server bits sit one below each).
    struct { uint32_t bits; const char* name; } const names[] = {
        {0x30, "SSL 3.0"}, {0xC0, "TLS 1.0"}, {0x300, "TLS 1.1"}, {0xC00, "TLS 1.2"}, {0x3000, "TLS 1.3"},
    };
    // The masks are checked from oldest to newest and the first match wins, so a value with
    // several bits set is named after the oldest protocol. For example, 0x800 meets mask 0xC00 and
    // gives "TLS 1.2"; 0x1 meets no mask and gives "TLS (0x1)".
    for (const auto& n : names)
        if (protocol & n.bits) {
            CopyText(output, size, n.name);
            return;
        }
    if (size) snprintf(output, size, "TLS (0x%lX)", (unsigned long)protocol);
}

void TlsCipherName(uint32_t algorithm, uint32_t strength, char* output, size_t size)
{
    const char* name = nullptr;
    switch (algorithm) {
    case 0x660E: name = "AES-128"; break;      // CALG_AES_128
    case 0x660F: name = "AES-192"; break;
    case 0x6610: name = "AES-256"; break;
    case 0x6611: name = "AES"; break;          // CALG_AES: strength tells the key size
    case 0x6603: name = "3DES"; break;
    case 0x6601: name = "DES"; break;
    case 0x6801: name = "RC4"; break;
    case 0x6602: name = "RC2"; break;
    }
    // With no room, nothing is written. The switch above only picks a name.
    if (!size) return;
    if (name)
        snprintf(output, size, "%s (%lu bits)", name, (unsigned long)strength);
    else
        snprintf(output, size, "cipher 0x%04lX (%lu bits)", (unsigned long)algorithm, (unsigned long)strength);
}

// Accepts exactly four parts of 1 to 3 digits, each at most 255, with no sign or spaces. Leading
// zeros are read as decimal, so "010" is 10. "1.2.3" ends with 3 parts and is refused. "1.2.3.4.5"
// is refused at the fourth dot, and an empty string is refused by the digits check.
bool IsIpv4Literal(const char* host)
{
    if (!host) return false;
    int parts = 0;
    const char* p = host;
    for (;;) {
        int digits = 0, value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            if (++digits > 3) return false;
            ++p;
        }
        if (digits == 0 || value > 255) return false;
        ++parts;
        if (*p == 0) return parts == 4;
        if (*p != '.' || parts == 4) return false;
        ++p;
    }
}

// Splits the reply on line feeds and drops one trailing carriage return per line. The keyword must
// begin at offset 4 and be followed by the line's end or a space. So "STARTTLSX" does not match
// "STARTTLS", while "250 SIZE 100" matches "SIZE". Lines too short for the keyword fail the bound
// check before any comparison reads past them.
bool EhloOffersKeyword(const char* reply, size_t length, const char* keyword)
{
    size_t keywordLength = std::strlen(keyword);
    size_t lineStart = 0;
    bool first = true;
    while (lineStart < length) {
        size_t lineEnd = lineStart;
        while (lineEnd < length && reply[lineEnd] != '\n') ++lineEnd;
        size_t textEnd = lineEnd;
        if (textEnd > lineStart && reply[textEnd - 1] == '\r') --textEnd;
        // "250-KEYWORD" or "250 KEYWORD": the text starts after four bytes.
        size_t text = lineStart + 4;
        if (!first && text + keywordLength <= textEnd &&
            AsciiEqualNoCase(reply + text, keyword, keywordLength) &&
            (text + keywordLength == textEnd || reply[text + keywordLength] == ' '))
            return true;
        first = false;
        lineStart = lineEnd + 1;
    }
    return false;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Dotted decimal into four bytes; false for anything else.
bool ParseIpv4(const char* text, unsigned char* bytes)
{
    // The input is validated first, so this pass can treat any non-digit (a dot or the terminator)
    // as the end of a part.
    if (!IsIpv4Literal(text)) return false;
    int part = 0, value = 0;
    for (const char* p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            continue;
        }
        bytes[part++] = (unsigned char)value;
        value = 0;
        if (*p == 0) return part == 4;
    }
}

bool ParseIpv6(const char* text, unsigned char* bytes)
{
    unsigned char head[16], tail[16];
    int headLength = 0, tailLength = 0;
    bool compressed = false;
    const char* p = text;
    if (p[0] == ':') {
        // A single leading colon is refused; only "::" may start the text.
        if (p[1] != ':') return false;
        compressed = true;
        p += 2;
    }
    while (*p) {
        unsigned char* out = compressed ? tail : head;
        int& outLength = compressed ? tailLength : headLength;
        // A dotted IPv4 part ends the address.
        const char* end = p;
        while (*end && *end != ':') ++end;
        bool dotted = false;
        for (const char* q = p; q < end; ++q)
            if (*q == '.') dotted = true;
        if (dotted) {
            // The dotted part must be the last part of the text and must still fit in 16 bytes.
            if (*end != 0 || outLength + 4 > 16) return false;
            char part[16];
            size_t length = size_t(end - p);
            if (length >= sizeof part) return false;
            std::memcpy(part, p, length);
            part[length] = 0;
            if (!ParseIpv4(part, out + outLength)) return false;
            outLength += 4;
            p = end;
            break;
        }
        int digits = 0, value = 0;
        while (HexValue(*p) >= 0) {
            value = value * 16 + HexValue(*p);
            if (++digits > 4) return false;
            ++p;
        }
        if (digits == 0 || outLength + 2 > 16) return false;
        out[outLength++] = (unsigned char)(value >> 8);
        out[outLength++] = (unsigned char)(value & 0xFF);
        if (*p == 0) break;
        if (*p != ':') return false;
        ++p;
        if (*p == ':') {
            // A second "::" is refused, since the gap's size could not be known.
            if (compressed) return false;
            compressed = true;
            ++p;
            if (*p == 0) break;
        } else if (*p == 0) {
            return false;           // a single trailing colon
        }
    }
    int total = headLength + tailLength;
    // Without "::" all 16 bytes must be given. With it, at most 14 may be given, so the gap holds
    // at least one group.
    if (compressed ? total > 14 : total != 16) return false;
    std::memset(bytes, 0, 16);
    std::memcpy(bytes, head, size_t(headLength));
    std::memcpy(bytes + 16 - tailLength, tail, size_t(tailLength));
    return true;
}

}  // namespace

int ParseIpLiteral(const char* host, unsigned char* bytes)
{
    if (!host || !host[0]) return 0;
    // IPv4 is tried first. IPv6 is tried only for text with a colon and at most 45 characters,
    // which also keeps ParseIpv6 from scanning long host names.
    if (ParseIpv4(host, bytes)) return 4;
    if (std::strchr(host, ':') && std::strlen(host) <= 45 && ParseIpv6(host, bytes)) return 16;
    return 0;
}

bool IsIpLiteral(const char* host)
{
    unsigned char bytes[16];
    return ParseIpLiteral(host, bytes) != 0;
}

bool IpEntryMatches(const char* host, const unsigned char* entry, size_t entryLength)
{
    unsigned char bytes[16];
    int length = ParseIpLiteral(host, bytes);
    // The lengths must be equal, so a 4-byte literal never matches a 16-byte entry. A null entry
    // gives false.
    return length != 0 && entry && size_t(length) == entryLength && std::memcmp(bytes, entry, entryLength) == 0;
}
