// Small helpers shared by the fuzz targets: exact-size heap copies, so that
// AddressSanitizer reports any byte read or written past the end, and a check
// that stops the run when an invariant breaks.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__,      \
                    #condition);                                                         \
            abort();                                                                     \
        }                                                                                \
    } while (0)

// A heap block of exactly n bytes (n 0 still gives a distinct, unreadable block).
struct HeapBytes {
    std::unique_ptr<char[]> block;
    size_t size;
    explicit HeapBytes(size_t n) : block(new char[n ? n : 1]), size(n) {}
    HeapBytes(const void* bytes, size_t n) : HeapBytes(n)
    {
        if (n) memcpy(block.get(), bytes, n);
    }
    char* data() { return block.get(); }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(block.get()); }
};

// A NUL-terminated heap copy of text that is exactly text.size() + 1 bytes.
inline HeapBytes HeapText(const std::string& text)
{
    HeapBytes copy(text.size() + 1);
    memcpy(copy.data(), text.c_str(), text.size() + 1);
    return copy;
}

// True when the field holds a NUL within its width.
inline bool Terminated(const char* field, size_t width)
{
    return memchr(field, 0, width) != nullptr;
}

// Text without embedded NUL bytes (they would end it early anyway).
inline std::string NoNul(std::string text)
{
    for (char& c : text)
        if (c == 0) c = ' ';
    return text;
}
