// Argument parsing shared by the commands.
#include "arguments.h"
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include "files.h"

// The message is formatted into a fixed 400-byte buffer, then copied into one line behind the
// "tolvexctl: " prefix. The process ends with code, so callers never see a return.
void Fail(int code, const char* format, ...)
{
    // One line whatever the message quotes: control bytes are escaped and
    // a quoted long text is cut.
    char message[400];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had. When that reaches 400, the buffer
    // holds only its first 399 bytes, and "..." is appended on the line that checks the length.
    int length = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string line = "tolvexctl: ";
    for (const char* p = message; *p; ++p) {
        // Every byte below 0x20 becomes \xNN; for example, a line feed shows as \x0A, so a quoted
        // text with line breaks still gives one stderr line. Bytes from 0x20 up are copied
        // unchanged.
        if ((unsigned char)*p < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)*p);
            line += escaped;
        } else {
            line += *p;
        }
    }
    if (length >= (int)sizeof message) line += "...";
    fputs(line.c_str(), stderr);
    fputc('\n', stderr);
    fflush(stdout);
    exit(code);
}

std::string Args::Value(const std::string& option)
{
    if (Done()) USAGE_ERROR("option %s needs a value", option.c_str());
    return Take();
}

bool ParseNumber(const std::string& text, long long low, long long high, long long* out)
{
    if (text.empty()) return false;
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long value;
    // A leading "0x" or "0X" switches to base 16 for the rest of the text: "0x1F" parses "1F" as
    // 31. "0x" alone has only two characters, so it goes to the decimal branch and fails at the
    // 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        value = strtoll(start + 2, &end, 16);
    else
        value = strtoll(start, &end, 10);
    // Rejects the text if strtoll overflowed (errno set), if it stopped before the end, if it
    // consumed nothing, or if the value is outside low..high, both ends included. *out is written
    // only on success.
    if (errno || *end || end == start || value < low || value > high) return false;
    *out = value;
    return true;
}

long long NumberOption(const std::string& option, const std::string& text, long long low,
                       long long high)
{
    long long value;
    if (!ParseNumber(text, low, high, &value))
        USAGE_ERROR("%s: \"%s\" is not a number from %lld to %lld", option.c_str(), text.c_str(),
                    low, high);
    return value;
}

bool DecodeHex(const std::string& hex, std::string* bytes)
{
    bytes->clear();
    std::string digits;
    // Separators are dropped before pairing, so "0a:FF" gives the bytes 0x0A and 0xFF. "0A:ff-3"
    // leaves the five digits "0Aff3", an odd count, and fails.
    for (char c : hex)
        if (c != ' ' && c != ':' && c != '-') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // On a non-hex digit the function returns false with bytes still holding the pairs decoded
        // before it.
        if (!isxdigit((unsigned char)digits[i]) || !isxdigit((unsigned char)digits[i + 1]))
            return false;
        char pair[3] = {digits[i], digits[i + 1], 0};
        bytes->push_back((char)strtol(pair, nullptr, 16));
    }
    return true;
}

bool TextOption(const std::string& arg, const std::string& option, Args* args, std::string* text)
{
    if (arg == option) {
        *text = args->Value(arg);
    } else if (arg == option + "-file") {
        std::string path = args->Value(arg);
        if (!ReadWholeFile(path, text))
            OPERATION_ERROR("%s: cannot read %s", arg.c_str(), path.c_str());
    } else if (arg == option + "-hex") {
        std::string hex = args->Value(arg);
        if (!DecodeHex(hex, text))
            USAGE_ERROR("%s: not a sequence of hexadecimal byte pairs", arg.c_str());
    } else {
        // None of the three forms matched: text is untouched and the caller may try its other
        // options.
        return false;
    }
    // Checked after all three forms, because a file or a hex text can carry a zero byte that a
    // plain command-line word cannot.
    if (text->find('\0') != std::string::npos)
        USAGE_ERROR("%s: a text cannot hold a NUL byte", arg.c_str());
    return true;
}
