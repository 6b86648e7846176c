// Byte-level half of the mailer's TLS: the record framing the secure channel
// is fed with, the settings' security modes, why a secure connection could
// not be made, and the names of what was negotiated. The platform's TLS
// (Schannel) does the cryptography; tls_win32.cpp drives it.
#pragma once
#include <cstddef>
#include <cstdint>

// "SMTP SECURITY": 0 plain SMTP, 1 STARTTLS required (RFC 3207), 2 TLS from
// the first byte (RFC 8314). Any other value is refused, never taken as plain.
enum SmtpSecurity { SMTP_SECURITY_NONE = 0, SMTP_SECURITY_STARTTLS = 1, SMTP_SECURITY_IMPLICIT = 2 };

// A TLS record: 5 header bytes (content type, version, 16-bit length) and at
// most 2^14 + 2048 bytes of protected payload (RFC 5246 section 6.2.3).
const size_t TLS_RECORD_HEADER_SIZE = 5;
const size_t TLS_MAX_RECORD_PAYLOAD = 16384 + 2048;
const size_t TLS_MAX_RECORD_SIZE = TLS_RECORD_HEADER_SIZE + TLS_MAX_RECORD_PAYLOAD;

// Size of the record at the start of data: its full size when the header is
// there and plausible (content type 20 to 24, major version 3, payload within
// the limit), 0 while fewer than 5 bytes are there, -1 when the bytes are no
// TLS record at all (a plain-text reply, garbage).
long TlsRecordSize(const unsigned char* data, size_t available);

// Length of the longest prefix of data made of complete records; -1 when a
// header in it is no TLS record.
long TlsCompleteRecordsLength(const unsigned char* data, size_t available);

// Why no secure connection came about. Each has a fixed text for the log and
// the transcript.
enum TlsFailure {
    TLS_FAILURE_NONE = 0,
    TLS_FAILURE_UNKNOWN_MODE,       // SMTP SECURITY holds a value we do not know
    TLS_FAILURE_NOT_OFFERED,        // no STARTTLS in the reply to EHLO
    TLS_FAILURE_REFUSED,            // STARTTLS answered with something else than 220
    TLS_FAILURE_UNAVAILABLE,        // the system has no usable Schannel
    TLS_FAILURE_HANDSHAKE,          // the handshake failed (protocol, ciphers, garbage)
    TLS_FAILURE_CONNECTION_LOST,    // the server closed the connection during the handshake
    TLS_FAILURE_TIMEOUT,            // the handshake did not finish in time
    TLS_FAILURE_UNTRUSTED,          // the chain does not end in a trusted root
    TLS_FAILURE_NAME_MISMATCH,      // the certificate is for another host name
    TLS_FAILURE_EXPIRED,            // the certificate is expired or not yet valid
    TLS_FAILURE_CERTIFICATE,        // refused for another reason (revoked, wrong usage, ...)
};

const char* TlsFailureText(int failure);

// "TLS 1.2" and so on from the protocol bits the secure channel reports
// (SP_PROT_*_CLIENT); "TLS (0x...)" for bits we do not know, written into
// output.
void TlsProtocolName(uint32_t protocol, char* output, size_t size);

// "AES-256", "3DES", ... from the cipher's algorithm id (CALG_*) and
// strength in bits; "cipher 0x.... (N bits)" for ids we do not know.
void TlsCipherName(uint32_t algorithm, uint32_t strength, char* output, size_t size);

// True for a dotted-decimal IPv4 address (four numbers 0 to 255): such a
// server name is not sent as the TLS server name indication (RFC 6066).
bool IsIpv4Literal(const char* host);

// The bytes of an IP address literal: a dotted-decimal IPv4 address (4
// bytes) or an IPv6 address in the text forms of RFC 4291 section 2.2, "::"
// and a trailing dotted IPv4 part included (16 bytes). Returns 4 or 16, or 0
// when host is no address literal (a host name). No zone, no brackets.
int ParseIpLiteral(const char* host, unsigned char* bytes);

// True when host is an IP address literal (IPv4 or IPv6): such a server name
// is not sent as the server name indication and is checked against the
// certificate's iPAddress entries only.
bool IsIpLiteral(const char* host);

// True when a certificate's iPAddress entry (its 4 or 16 octets, RFC 5280
// section 4.2.1.6) is the address of the literal host (RFC 9525 section
// 6.3). Families never match each other: an IPv4 address is not equal to
// its IPv4-mapped IPv6 form.
bool IpEntryMatches(const char* host, const unsigned char* entry, size_t entryLength);

// True when a reply to EHLO lists the keyword (case-insensitive) as one of
// its extension lines: "250-STARTTLS", "250 STARTTLS", or the keyword followed
// by parameters. The reply's first line (the greeting text) is no extension.
bool EhloOffersKeyword(const char* reply, size_t length, const char* keyword);
