// The attachment's name in its MIME parameters. A pure-ASCII name goes as it
// always has, quoted. A name with 8-bit bytes (a Japanese name in Shift_JIS)
// goes in UTF-8 twice: as the RFC 2231 parameter filename*=UTF-8''... (split
// into filename*0*, filename*1*, ... when long) that current clients read,
// and as RFC 2047 encoded words inside the quoted name and filename for
// older clients. Every line stays within 78 characters and 7 bits.
#pragma once
#include <cstddef>
#include <string>

// True when the name has a byte above 127 and so needs the encoded forms.
bool NameNeedsEncoding(const char* name, size_t length);

// Latin-1 bytes as UTF-8: the stand-in when the system cannot convert a
// name from its code page.
std::string Latin1ToUtf8(const char* bytes, size_t length);

// Whole UTF-8 characters from the start of text that together take at most
// limit bytes: the cut never splits a character (an invalid byte counts as
// a character of its own).
size_t Utf8PrefixLength(const char* text, size_t length, size_t limit);

// The quoted value of RFC 2047 encoded words, "=?UTF-8?B?...?=", each at
// most 75 characters and holding whole characters, joined by CR LF and a
// blank (folding white space, which decoders drop between encoded words).
std::string EncodedWordsValue(const std::string& utf8);

// The RFC 2231 parameter lines for the attribute, each starting with CR LF
// and a blank and separated by ";": one "attribute*=UTF-8''%XX..." when it
// fits a line, otherwise "attribute*0*=UTF-8''...", "attribute*1*=..." with
// each section holding whole characters.
std::string Rfc2231Parameter(const char* attribute, const std::string& utf8);

// The two header fields of the attachment part for a name with 8-bit bytes,
// CR LF at the end of each:
//   Content-Type: <type>;
//    name="<encoded words>"
//   Content-Disposition: attachment;<RFC 2231 lines>;
//    filename="<encoded words>"
std::string InternationalNameHeaders(const char* type, size_t typeLength, const std::string& utf8);
