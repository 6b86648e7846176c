// The tool's command line: the words after the command name, numbers, hex
// byte texts and the three forms of a text option. A bad command line ends
// the tool with EXIT_USAGE and one line on stderr.
#pragma once
#include <string>
#include <vector>

const int EXIT_FAILED = 1;      // an operation failed
const int EXIT_USAGE = 2;       // a bad command line

// Prints "tolvexctl: <message>" as one line on stderr (control bytes escaped,
// a long message cut) and exits with code.
[[noreturn]] void Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define USAGE_ERROR(...) Fail(EXIT_USAGE, __VA_ARGS__)
#define OPERATION_ERROR(...) Fail(EXIT_FAILED, __VA_ARGS__)

struct Args {
    std::vector<std::string> items;
    size_t next = 0;
    bool Done() const { return next >= items.size(); }
    const std::string& Peek() const { return items[next]; }
    std::string Take() { return items[next++]; }
    // The value of an option; a missing value is a usage error.
    std::string Value(const std::string& option);
};

// Decimal, or hexadecimal after "0x"; false unless the whole text is a
// number from low to high.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out);

// ParseNumber or a usage error that names the option.
long long NumberOption(const std::string& option, const std::string& text, long long low,
                       long long high);

// Pairs of hex digits, optionally separated by blanks, colons or dashes.
bool DecodeHex(const std::string& hex, std::string* bytes);

// A text option given as OPTION TEXT, OPTION-file FILE or OPTION-hex HEX.
// Returns true and the text's bytes when arg is one of the three forms; a
// text with a NUL byte is a usage error.
bool TextOption(const std::string& arg, const std::string& option, Args* args, std::string* text);
