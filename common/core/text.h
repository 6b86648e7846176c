// Text helpers shared by every program: bounded copies, decimal numbers and
// ASCII case folding over NUL-terminated byte strings.
#pragma once
#include <cstddef>
#include <cstdint>

// Copies text (null counts as empty) into destination of size bytes, cut so
// that the NUL always fits. Returns the number of characters kept; nothing
// is written when size is 0.
size_t CopyText(char* destination, size_t size, const char* text);

// CopyText into a fixed field whose size the compiler knows.
template <size_t N>
inline int CopyField(char (&field)[N], const char* text)
{
    return static_cast<int>(CopyText(field, N, text));
}

// Length of the text in a field of size bytes: up to its NUL, or the whole
// field when a damaged record holds none.
size_t FieldLength(const char* field, size_t size);

// A signed decimal number as the C library's atoi reads it, but over the
// bytes [text, end) and saturating at the 32-bit limits: leading blanks, an
// optional sign, digits up to the first other byte; no digits give 0.
int32_t ParseDecimal(const char* text, const char* end);

// The same over a NUL-terminated text (null gives 0).
int32_t ParseDecimalText(const char* text);

// ASCII letters folded to lower case; every other byte stays, so Shift_JIS
// bytes are never changed.
char AsciiToLower(char c);

// True when the first length bytes of a and b are equal apart from the case
// of ASCII letters.
bool AsciiEqualNoCase(const char* a, const char* b, size_t length);
