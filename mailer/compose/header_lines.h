// The identifying header lines of a mail (From, To, Subject) as they go on
// the wire: 7-bit only and no physical line over 998 bytes. Texts with 8-bit
// bytes become RFC 2047 encoded words ("=?charset?B?...?=", each at most 75
// characters) in the job's header charset; long values are folded onto
// continuation lines that start with one blank. ASCII texts that fit one
// line are written exactly as they are.
//
// CR and LF in a value are dropped: no value can add a line of its own.
//
// Byte-level: no Windows headers. Every function writes at most outputSize
// bytes including a NUL and returns the length written without the NUL, or
// -1 (and an empty output) when the line does not fit.
#pragma once
#include <cstddef>

// Longest physical header line, CR LF not counted (RFC 5322 section 2.1.1).
const size_t HEADER_LINE_LIMIT = 998;
// Longest encoded word (RFC 2047 section 2).
const size_t ENCODED_WORD_LIMIT = 75;
// Room that any header line written here needs at most: a subject of 1023
// bytes becomes about 1900 bytes of encoded words.
const size_t HEADER_BLOCK_SIZE = 8192;

// Charset of encoded words for a charset class: 1 "iso-2022-jp" (the text is
// Shift_JIS and is converted), any other class "iso-8859-1" (the bytes as
// they are; a US-ASCII job has no charset for 8-bit bytes, and Latin-1 is
// what a western system's code page nearly is).
const char* EncodedWordCharset(int charsetClass);

// "<field>: <name><separator><<address>>\r\n", or "<field>: <address>\r\n"
// when name is empty. separator is what stands between an ASCII name and the
// angle bracket (" " for From, "" for To). A name with 8-bit bytes becomes
// encoded words in the charset of charsetClass, always followed by one blank
// (an encoded word must not touch the "<"); several words go on continuation
// lines.
int FormatAddressHeader(char* output, size_t outputSize, const char* field, const char* name,
                        const char* separator, const char* address, int charsetClass);

// "Subject: <value>\r\n". value is the subject in its transmitted form:
// plain text, or one encoded word "=?charset?B?...?=" as message preparation
// makes it. A line that fits is written as it is. A single encoded word that
// would make the line too long is split into several words of at most 75
// characters, each holding whole characters (ISO-2022-JP words each start
// and end in ASCII state), one per line. A plain value with 8-bit bytes
// becomes encoded words in the charset of charsetClass; a plain 7-bit value
// that is too long is folded at blanks, or becomes "us-ascii" encoded words
// when a stretch without blanks is too long for one line.
int FormatSubjectHeader(char* output, size_t outputSize, const char* value, int charsetClass);

// Encodes bytes (already in charset; for "iso-2022-jp" already converted)
// as B-encoded words separated by CR LF and one blank, so that no line that
// holds one is over 76 characters: the first word follows firstColumn
// characters on its line, every later one a single blank. Each word holds
// whole characters. Returns the length written, or -1 when output is too
// small (output then empty).
int FormatEncodedWords(char* output, size_t outputSize, const char* charset,
                       const unsigned char* bytes, size_t n, size_t firstColumn);
