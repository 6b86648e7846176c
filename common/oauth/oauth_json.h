// The answers of an OAuth token service are small JSON objects (RFC 8259)
// whose members of interest are strings and numbers at the top level. This
// reader walks one such object byte by byte, checks that the whole text is
// well formed, and hands out one top-level member by name. Nested objects
// and arrays are checked and passed over, never looked into.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Nesting deeper than this is refused rather than followed.
const int JSON_DEPTH_LIMIT = 32;

enum JsonFound {
    JSON_MALFORMED = -1,    // text is not one JSON object (or nests too deep)
    JSON_MISSING = 0,       // no such member, or it is not of the kind asked for
    JSON_FOUND = 1,
};

// The string value of the top-level member key, unescaped into UTF-8
// (\uXXXX pairs joined, a lone surrogate becomes U+FFFD). When a key occurs
// twice the last one counts, as most readers do.
int JsonObjectString(const char* text, size_t length, const char* key, std::string* value);

// The value of the top-level member key as a whole number: a JSON number
// (its fraction and exponent dropped, saturated at +-2^62) or a string of
// decimal digits (some services send "expires_in":"3599").
int JsonObjectInteger(const char* text, size_t length, const char* key, long long* value);

// The text of the top-level member key when it is an object or an array
// (to be read again with these functions).
int JsonObjectRaw(const char* text, size_t length, const char* key, std::string* raw);

// The strings of a JSON array, in order; other elements are passed over.
int JsonArrayStrings(const char* text, size_t length, std::vector<std::string>* values);

// The names of the top-level members, in order (a name given twice is
// listed twice).
int JsonObjectKeys(const char* text, size_t length, std::vector<std::string>* keys);

// The text of each element of a JSON array, in order (each to be read again
// with these functions).
int JsonArrayElements(const char* text, size_t length, std::vector<std::string>* elements);
