// tolvexctl: stands in for the scanner's delivery utility and its mail
// configuration program. It writes the delivery settings, the address books
// and job description files exactly as the mailer reads them, places scan
// jobs in the spool folder and starts the mailer the way the delivery
// utility does. Used by the end-to-end tests and by hand.
//
// Exit codes: 2 for a bad command line, 1 when an operation fails, otherwise
// 0; `deliver` exits with the mailer's own exit code.
#include <windows.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/address_book.h"
#include "input/job_file.h"
#include "input/settings.h"

namespace {

const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

// SETTINGS_KEY_PATH is joined to the surrounding literals at compile time, so the help text names
// the same key that OpenSettingsKey opens.
const char kUsage[] =
    "Usage: tolvexctl COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  settings [--reset] [VALUE OPTIONS] [--unset NAME]... [--raw NAME=TYPE:HEX]...\n"
    "      Writes delivery settings under HKLM\\" SETTINGS_KEY_PATH ".\n"
    "      --reset deletes the key first. Value options:\n"
    "        --install-path P  --mail-count N  --dest-num N  --from-num N\n"
    "        --admin-addr A  --admin-name N  --serv H  --port N  --use-auth N\n"
    "        --auth-name U  --auth-pass P | --auth-pass-file F  --block-no N\n"
    "        --accept-domain I=LIST  --block-domain I=LIST  (I = 0 to 9)\n"
    "        --subject S  --body B  --signature S  --log-write N\n"
    "        --smtp-timeout SECONDS\n"
    "      Every text option also takes OPTION-file FILE (raw bytes) and\n"
    "      OPTION-hex HEX. --raw writes any bytes as TYPE sz, binary or dword.\n"
    "  settings --show [--hex]\n"
    "      Prints the settings (--hex: every value's type, size and bytes).\n"
    "      Passwords are shown only as (set) or (empty).\n"
    "  books [--folder DIR] [--crlf] [--dest \"N;name;address\"]...\n"
    "        [--sender \"N;name;address[;account;password]\"]...\n"
    "      Writes tolvex_d.bin and tolvex_s.bin into the address-book folder.\n"
    "  job OUTPUT.dat [--from-name T] [--from T] [--to T] [--subject T]\n"
    "        [--body T] [--sig1 T] [--sig2 T] [--sig3 T] [--sig4 T] [--charset N]\n"
    "      Writes a job description file; each text option also takes\n"
    "      OPTION-file FILE and OPTION-hex HEX. Absent options stay absent.\n"
    "  deliver (-F NAME | -D NAME | -E NUMBER | --args TEXT) [--scan FILE]\n"
    "        [--job FILE.dat] [--mailer PATH] [--timeout SECONDS]\n"
    "      Copies the scan and its job file into the spool folder, runs the\n"
    "      mailer with the argument text and exits with its exit code.\n"
    "  create-log [--period 0..3] [--all]\n"
    "      Creates the log file of the current period (default: LOG WRITE).\n"
    "  install --install-path P [--texts FILE]\n"
    "      Creates the install, Spool and Log folders, copies the mail texts\n"
    "      file as tarnwick.ini and writes InstallPath.\n";

// ---------------------------------------------------------------- messages

[[noreturn]] void Fail(int code, const char* format, ...)
{
    // One line whatever the message quotes: control bytes are escaped and
    // a quoted long text is cut.
    char message[400];
    // The message is formatted into a fixed 400-byte buffer; a longer one is cut there, and the
    // return value of vsnprintf shows by how much.
    va_list args;
    va_start(args, format);
    int length = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string line = "tolvexctl: ";
    // Each byte below 0x20 becomes \xNN, so a newline in a quoted value prints as \x0A and the
    // message stays on one line. Bytes from 0x80 on pass through unchanged here.
    for (const char* p = message; *p; ++p) {
        if ((unsigned char)*p < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", (unsigned char)*p);
            line += escaped;
        } else {
            line += *p;
        }
    }
    // vsnprintf returns the full length it wanted, so a value of 400 or more means the text was
    // cut and gets a trailing "...".
    if (length >= (int)sizeof message) line += "...";
    fputs(line.c_str(), stderr);
    fputc('\n', stderr);
    // Output already printed with printf is written out before the error exit ends the process.
    fflush(stdout);
    exit(code);
}

// Both macros end the process through Fail, so code after them in the same branch never runs.
// Usage errors exit with 2 and failed operations with 1.
#define USAGE_ERROR(...) Fail(EXIT_USAGE, __VA_ARGS__)
#define OPERATION_ERROR(...) Fail(EXIT_FAILED, __VA_ARGS__)

// ---------------------------------------------------------------- Win32 holders

struct KeyHolder {
    // Closes the key when the holder leaves scope; a null key means nothing was opened.
    HKEY key = nullptr;
    ~KeyHolder() { if (key) RegCloseKey(key); }
};

struct HandleHolder {
    // Both INVALID_HANDLE_VALUE and null count as empty. CreateFileA reports failure with the
    // first, while the process and thread handles of CreateProcessA are plain values.
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~HandleHolder() { if (handle != INVALID_HANDLE_VALUE && handle) CloseHandle(handle); }
};

// ---------------------------------------------------------------- arguments

struct Args {
    // The command line after the program name. next is the index of the first item not yet
    // consumed.
    std::vector<std::string> items;
    size_t next = 0;
    bool Done() const { return next >= items.size(); }
    // Peek and Take do no bounds check; every caller tests Done first.
    const std::string& Peek() const { return items[next]; }
    std::string Take() { return items[next++]; }
    // The value of an option; a missing value is a usage error.
    std::string Value(const std::string& option)
    {
        if (Done()) USAGE_ERROR("option %s needs a value", option.c_str());
        return Take();
    }
};

bool ParseNumber(const std::string& text, long long low, long long high, long long* out)
{
    if (text.empty()) return false;
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long long value;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        value = strtoll(start + 2, &end, 16);
    else
        value = strtoll(start, &end, 10);
    // errno catches out-of-range input, *end catches trailing characters such as "12a", and end ==
    // start catches text with no digits at all.
    if (errno || *end || end == start || value < low || value > high) return false;
    *out = value;
    return true;
}

// Wraps ParseNumber for command-line values. A bad value is a usage error that quotes the option
// and the allowed range, so callers always receive a number within range.
long long NumberOption(const std::string& option, const std::string& text, long long low,
                       long long high)
{
    long long value;
    if (!ParseNumber(text, low, high, &value))
        USAGE_ERROR("%s: \"%s\" is not a number from %lld to %lld", option.c_str(), text.c_str(),
                    low, high);
    return value;
}

// Reads the file in 8 KB chunks and appends each one. Sharing is read-only, so a file that another
// process is writing cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* bytes)
{
    HandleHolder file;
    file.handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    bytes->clear();
    char chunk[8192];
    DWORD got = 0;
    // The loop ends when ReadFile fails or reports 0 bytes, which marks the end of the file.
    while (ReadFile(file.handle, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes->append(chunk, got);
        if (bytes->size() > 16u * 1024 * 1024) return false;   // no text is that long
    }
    return true;
}

// CREATE_ALWAYS replaces an existing file and truncates it. The write succeeds only when every
// byte was written in a single WriteFile call.
bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    HandleHolder file;
    file.handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    return WriteFile(file.handle, bytes.data(), (DWORD)bytes.size(), &written, nullptr) &&
           written == bytes.size();
}

// Spaces, colons and hyphens are dropped first, so "19 00", "19:00" and "1900" all give the two
// bytes 0x19 0x00. An odd count of remaining digits is rejected.
bool DecodeHex(const std::string& hex, std::string* bytes)
{
    bytes->clear();
    std::string digits;
    for (char c : hex)
        if (c != ' ' && c != ':' && c != '-') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char pair[3] = {digits[i], digits[i + 1], 0};
        char* end = nullptr;
        long value = strtol(pair, &end, 16);
        // strtol would accept a leading sign or blank. The first character is therefore checked
        // separately, and *end rejects a bad second character.
        if (*end || !isxdigit((unsigned char)pair[0])) return false;
        bytes->push_back((char)value);
    }
    return true;
}

// A text option given as OPTION TEXT, OPTION-file FILE or OPTION-hex HEX.
// Returns true and the text's bytes when arg is one of the three forms.
bool TextOption(const std::string& arg, const std::string& option, Args* args, std::string* text)
{
    if (arg == option) {
        *text = args->Value(arg);
    } else if (arg == option + "-file") {
        std::string path = args->Value(arg);
        if (!ReadWholeFile(path, text)) OPERATION_ERROR("%s: cannot read %s", arg.c_str(),
                                                        path.c_str());
    } else if (arg == option + "-hex") {
        std::string hex = args->Value(arg);
        if (!DecodeHex(hex, text))
            USAGE_ERROR("%s: not a sequence of hexadecimal byte pairs", arg.c_str());
    } else {
        return false;
    }
    // The check covers all three forms. The texts travel on as NUL-terminated strings, for example
    // the job fields through c_str(), so an embedded NUL would silently shorten them.
    if (text->find('\0') != std::string::npos)
        USAGE_ERROR("%s: a text cannot hold a NUL byte", arg.c_str());
    return true;
}

// ---------------------------------------------------------------- paths

std::string ModuleFolder()
{
    // Falls back to "." when the path is empty or was truncated. Otherwise the text after the last
    // backslash, the executable name, is cut off.
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return ".";
    char* slash = strrchr(path, '\\');
    if (slash) *slash = 0;
    return path;
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FolderExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True when the last character is a backslash, not the second byte of a
// double-byte character.
bool EndsWithBackslash(const std::string& path)
{
    // Uses the ANSI code page through IsDBCSLeadByte. For example, a lead byte followed by 0x5C
    // counts as one character, and last is reset to false.
    bool last = false;
    for (size_t i = 0; i < path.size(); ++i) {
        last = path[i] == '\\';
        if (IsDBCSLeadByte((BYTE)path[i]) && i + 1 < path.size()) {
            ++i;
            last = false;
        }
    }
    return last;
}

// Creates the folder and its missing parents. Splits at real backslashes
// only: a 0x5C that is the second byte of a double-byte character is part of
// the name.
bool CreateFolderChain(const std::string& path)
{
    // An empty path fails at once. Otherwise each prefix that ends at a real backslash is created
    // in turn.
    if (path.empty()) return false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (IsDBCSLeadByte((BYTE)path[i]) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        // A backslash right after a colon ends a drive root such as "C:". For "C:\a\b", the prefix
        // "C:\a" is created and then the full path.
        if (path[i] == '\\' && i > 0 && path[i - 1] != ':') {
            std::string prefix = path.substr(0, i);
            if (!FolderExists(prefix)) CreateDirectoryA(prefix.c_str(), nullptr);
        }
    }
    // Failures of CreateDirectoryA are ignored here and for the parents. The result depends only
    // on whether the full path exists at the end.
    if (!FolderExists(path)) CreateDirectoryA(path.c_str(), nullptr);
    return FolderExists(path);
}

// ---------------------------------------------------------------- registry

LONG OpenSettingsKey(REGSAM access, bool create, HKEY* key)
{
    // RegCreateKeyExA opens the key if it exists and creates it otherwise. RegOpenKeyExA fails
    // when the key is missing.
    if (create)
        return RegCreateKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, nullptr,
                               REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, access, key);
}

// Raw bytes of one value; false when the value or the key is missing.
bool QueryValue(HKEY key, const char* name, DWORD* type, std::string* bytes)
{
    // The first query asks only for the size. A zero-length value yields an empty string without a
    // second query.
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    bytes->assign(size, '\0');
    if (size == 0) return true;
    if (RegQueryValueExA(key, name, nullptr, type, (BYTE*)&(*bytes)[0], &size) != ERROR_SUCCESS)
        return false;
    // The second query reports the size it actually wrote, and bytes is cut to that size.
    bytes->resize(size);
    return true;
}

// Returns "" when the key or value is missing or longer than 260 bytes. The value's type is not
// checked. Only the bytes up to the first NUL are kept.
std::string ReadInstallPath()
{
    KeyHolder key;
    if (OpenSettingsKey(KEY_READ, false, &key.key) != ERROR_SUCCESS) return "";
    DWORD type = 0;
    std::string bytes;
    if (!QueryValue(key.key, "InstallPath", &type, &bytes) || bytes.size() > 260) return "";
    return std::string(bytes.c_str());
}

// Reads up to 4 bytes little-endian and zero-extends shorter values. For example, the 2 bytes 05
// 00 give 5.
bool ReadDwordSetting(const char* name, long* value)
{
    KeyHolder key;
    if (OpenSettingsKey(KEY_READ, false, &key.key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    std::string bytes;
    if (!QueryValue(key.key, name, &type, &bytes) || bytes.size() > 4) return false;
    unsigned char raw[4] = {};
    memcpy(raw, bytes.data(), bytes.size());
    *value = (long)(raw[0] | raw[1] << 8 | raw[2] << 16 | (unsigned long)raw[3] << 24);
    return true;
}

// ---------------------------------------------------------------- settings

enum SettingKind { KIND_TEXT, KIND_DWORD, KIND_PORT, KIND_BYTE, KIND_PASSWORD, KIND_DOMAIN };

// One settable value: its command-line option, its registry name and how it is stored. For text
// kinds, readSize bounds the text plus its NUL, so ADMIN NAME (33) allows at most 32 characters.
struct SettingInfo {
    const char* option;
    const char* valueName;          // "%02d" for the domain lists
    SettingKind kind;
    int readSize;                   // bytes the mailer reads
    long long low, high;            // numbers only
};

// DWORD options accept both signed and unsigned spellings. -1 and 4294967295 both store FF FF FF
// FF.
const long long kInt32Low = -2147483647LL - 1;
const long long kUint32High = 4294967295LL;

// In the order in which the mailer reads them.
const SettingInfo kSettings[] = {
    {"--install-path", "InstallPath", KIND_TEXT, 260, 0, 0},
    {"--mail-count", "MailCount", KIND_BYTE, 1, 0, 255},
    {"--dest-num", "DEST NUM", KIND_DWORD, 4, kInt32Low, kUint32High},
    {"--from-num", "FROM NUM", KIND_DWORD, 4, kInt32Low, kUint32High},
    {"--admin-addr", "ADMIN ADDR", KIND_TEXT, 65, 0, 0},
    {"--admin-name", "ADMIN NAME", KIND_TEXT, 33, 0, 0},
    {"--serv", "SERV", KIND_TEXT, 34, 0, 0},
    {"--port", "PORT", KIND_PORT, 2, 0, 65535},
    {"--use-auth", "USEAUTH", KIND_DWORD, 4, kInt32Low, kUint32High},
    {"--auth-name", "AUTHNAME", KIND_TEXT, 258, 0, 0},
    {"--auth-pass", "AUTHPASS", KIND_PASSWORD, 258, 0, 0},
    {"--block-no", "BLOCK NO", KIND_DWORD, 4, kInt32Low, kUint32High},
    {"--accept-domain", "ACCEPT DOMAIN%02d", KIND_DOMAIN, 65, 0, 9},
    {"--block-domain", "BLOCK DOMAIN%02d", KIND_DOMAIN, 65, 0, 9},
    {"--subject", "SUBJECT", KIND_TEXT, 1025, 0, 0},
    {"--body", "BODY", KIND_TEXT, 7001, 0, 0},
    {"--signature", "SIGNATURE", KIND_TEXT, 501, 0, 0},
    {"--log-write", "LOG WRITE", KIND_DWORD, 4, kInt32Low, kUint32High},
    {"--smtp-timeout", "SMTP TIMEOUT", KIND_DWORD, 4, 0, kUint32High},
};

// Values are collected while the whole command line is parsed. A usage error anywhere therefore
// stops the command before anything is written to the registry.
struct PendingValue {
    std::string name;
    DWORD type;
    std::string bytes;
};

// Writes the low size bytes of value, least significant first. For example, port 25 with size 2
// gives 19 00, and -1 with size 4 gives FF FF FF FF.
std::string LittleEndian(unsigned long long value, int size)
{
    std::string bytes;
    for (int i = 0; i < size; ++i) bytes.push_back((char)((value >> (8 * i)) & 0xFF));
    return bytes;
}

// A text stored with its NUL must fit the mailer's read size.
void CheckTextFits(const std::string& option, const std::string& text, int readSize,
                   bool secret)
{
    // The length only: the value may be a password or thousands of bytes.
    if ((int)text.size() + 1 > readSize) {
        // For a password, the message leaves out the actual length.
        if (secret)
            USAGE_ERROR("%s: the value is too long (at most %d characters)", option.c_str(),
                        readSize - 1);
        USAGE_ERROR("%s: the value is too long (%d characters, at most %d)", option.c_str(),
                    (int)text.size(), readSize - 1);
    }
}

// An unlisted type prints by its number, for example 11 as TYPE_11.
std::string TypeName(DWORD type)
{
    switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_NONE: return "REG_NONE";
    default: {
        char text[32];
        snprintf(text, sizeof text, "TYPE_%lu", (unsigned long)type);
        return text;
    }
    }
}

// Upper-case pairs with no separators, for example 19 00 as "1900", which DecodeHex and --raw
// accept back.
std::string Hex(const std::string& bytes)
{
    std::string text;
    char pair[4];
    for (unsigned char c : bytes) {
        snprintf(pair, sizeof pair, "%02X", c);
        text += pair;
    }
    return text;
}

// Printable form of a stored text: control bytes and bytes from 0x80 on as
// \xNN, so the output does not depend on the console's code page.
std::string Printable(const std::string& bytes)
{
    // The double quote is escaped too, so the surrounding quotes stay unambiguous: a"b prints as
    // "a\x22b".
    std::string text = "\"";
    char escaped[8];
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F || c == '"') {
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        } else {
            text += (char)c;
        }
    }
    return text + "\"";
}

// A null key, which ShowSettings passes when the settings key is missing, prints every value as
// (missing).
void ShowOneValue(HKEY key, const SettingInfo& info, const char* name)
{
    DWORD type = 0;
    std::string bytes;
    printf("%s: ", name);
    if (!key || !QueryValue(key, name, &type, &bytes)) {
        printf("(missing)\n");
        return;
    }
    // A value larger than the option's readSize is reported by size alone and not decoded.
    if ((int)bytes.size() > info.readSize) {
        printf("(%d bytes, does not fit %d)\n", (int)bytes.size(), info.readSize);
        return;
    }
    switch (info.kind) {
    case KIND_PASSWORD:
        // A password is reported only as empty or set; an empty value or a leading NUL counts as
        // empty.
        printf("%s\n", bytes.empty() || bytes[0] == 0 ? "(empty)" : "(set)");
        break;
    case KIND_TEXT:
    case KIND_DOMAIN:
        // Only the text up to the first NUL is shown, so a stored NUL terminator or any bytes
        // after it do not appear.
        printf("%s\n", Printable(std::string(bytes.c_str())).c_str());
        break;
    default: {
        unsigned long long value = 0;
        // Numbers are assembled little-endian from however many bytes are stored. Signed DWORD
        // options print FF FF FF FF as -1, while SMTP TIMEOUT, whose low bound is 0, prints
        // 4294967295.
        for (size_t i = 0; i < bytes.size(); ++i)
            value |= (unsigned long long)(unsigned char)bytes[i] << (8 * i);
        if (info.kind == KIND_DWORD && info.low < 0)
            printf("%ld\n", (long)(int32_t)(uint32_t)value);
        else
            printf("%llu\n", value);
    }
    }
}

int ShowSettings(bool hex)
{
    KeyHolder key;
    // The holder is cleared when the open fails, so its destructor closes nothing and ShowOneValue
    // sees the key as missing.
    bool open = OpenSettingsKey(KEY_READ, false, &key.key) == ERROR_SUCCESS;
    if (!open) key.key = nullptr;
    if (hex) {
        if (!open) {
            printf("(no key)\n");
            return 0;
        }
        // Hex mode lists every value in the key, including ones that kSettings does not describe,
        // in the registry's enumeration order.
        for (DWORD index = 0;; ++index) {
            char name[256];
            // RegEnumValueA overwrites nameSize, so it is reset on every pass.
            DWORD nameSize = sizeof name;
            DWORD type = 0;
            if (RegEnumValueA(key.key, index, name, &nameSize, nullptr, &type, nullptr,
                              nullptr) != ERROR_SUCCESS)
                break;
            std::string bytes;
            // The value is read again by name to get its bytes; a value that vanished in between
            // is skipped.
            if (!QueryValue(key.key, name, &type, &bytes)) continue;
            std::string shown = Hex(bytes);
            // AUTHPASS is masked by name even in hex mode.
            if (strcmp(name, "AUTHPASS") == 0)
                shown = bytes.empty() || bytes[0] == 0 ? "(empty)" : "(set)";
            printf("%s\t%s\t%d\t%s\n", name, TypeName(type).c_str(), (int)bytes.size(),
                   shown.c_str());
        }
        return 0;
    }
    // Plain mode follows kSettings order and expands each domain list into its ten names, 00 to
    // 09.
    for (const SettingInfo& info : kSettings) {
        if (info.kind == KIND_DOMAIN) {
            for (int i = 0; i < 10; ++i) {
                char name[64];
                snprintf(name, sizeof name, info.valueName, i);
                ShowOneValue(key.key, info, name);
            }
        } else {
            ShowOneValue(key.key, info, info.valueName);
        }
    }
    return 0;
}

// Parses the options first and then acts: showing, or resetting, deleting the --unset values and
// writing the pending ones, in that order. Every path that does not exit through an error returns
// 0.
int CommandSettings(Args* args)
{
    bool reset = false, show = false, hex = false;
    std::vector<PendingValue> pending;
    std::vector<std::string> unset;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--reset") { reset = true; continue; }
        if (arg == "--show") { show = true; continue; }
        if (arg == "--hex") { hex = true; continue; }
        if (arg == "--unset") { unset.push_back(args->Value(arg)); continue; }
        if (arg == "--raw") {
            // NAME=TYPE:HEX, for layouts the configuration program would not
            // write (a 4-byte PORT, a text without its NUL, ...).
            std::string info = args->Value(arg);
            // The last "=" splits name from type, so a name may itself contain "=". For example,
            // "PORT=binary:19 00" stores the 2 bytes 19 00 under PORT as REG_BINARY.
            size_t equal = info.rfind('=');
            size_t colon = equal == std::string::npos ? equal : info.find(':', equal);
            if (equal == std::string::npos || equal == 0 || colon == std::string::npos)
                USAGE_ERROR("--raw: expected NAME=TYPE:HEX");
            std::string type = info.substr(equal + 1, colon - equal - 1);
            PendingValue value;
            value.name = info.substr(0, equal);
            if (type == "sz") value.type = REG_SZ;
            else if (type == "binary") value.type = REG_BINARY;
            else if (type == "dword") value.type = REG_DWORD;
            else USAGE_ERROR("--raw: TYPE must be sz, binary or dword");
            if (!DecodeHex(info.substr(colon + 1), &value.bytes))
                USAGE_ERROR("--raw: not a sequence of hexadecimal byte pairs");
            pending.push_back(value);
            continue;
        }
        bool matched = false;
        // Each argument is matched against the table. The first entry whose option (or -file/-hex
        // form, for texts) matches consumes it, and an argument that matches none is a usage
        // error.
        for (const SettingInfo& info : kSettings) {
            PendingValue value;
            value.name = info.valueName;
            std::string text;
            if (info.kind == KIND_PASSWORD) {
                if (arg == info.option) {
                    text = args->Value(arg);
                } else if (arg == std::string(info.option) + "-file") {
                    std::string path = args->Value(arg);
                    // Only the plain and -file forms exist for passwords; there is no -hex form.
                    if (!ReadWholeFile(path, &text))
                        OPERATION_ERROR("%s: cannot read %s", arg.c_str(), path.c_str());
                    // A password file usually ends with a line break.
                    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                        text.pop_back();
                } else {
                    continue;
                }
                if (text.find('\0') != std::string::npos)
                    USAGE_ERROR("%s: a password cannot hold a NUL byte", arg.c_str());
                CheckTextFits(arg, text, info.readSize, true);
                std::vector<char> buffer(text.begin(), text.end());
                buffer.push_back(0);
                // A negative result from Scramble is treated as a byte it cannot store. The stored
                // value is the scrambled buffer, text length plus one byte, as REG_BINARY.
                if (Scramble(buffer.data()) < 0)
                    USAGE_ERROR("%s: the password holds a byte that cannot be stored scrambled",
                                arg.c_str());
                value.type = REG_BINARY;
                value.bytes.assign(buffer.data(), text.size() + 1);
            } else if (info.kind == KIND_TEXT) {
                if (!TextOption(arg, info.option, args, &text)) continue;
                CheckTextFits(arg, text, info.readSize, false);
                value.type = REG_SZ;
                value.bytes = text + '\0';
            } else if (info.kind == KIND_DOMAIN) {
                if (arg != info.option) continue;
                std::string item = args->Value(arg);
                // For example, "--accept-domain 3=example.com" writes the value "ACCEPT DOMAIN03".
                size_t equal = item.find('=');
                long long index = 0;
                if (equal == std::string::npos ||
                    !ParseNumber(item.substr(0, equal), 0, 9, &index))
                    USAGE_ERROR("%s: expected I=LIST with I from 0 to 9", arg.c_str());
                text = item.substr(equal + 1);
                CheckTextFits(arg, text, info.readSize, false);
                char name[64];
                snprintf(name, sizeof name, info.valueName, (int)index);
                value.name = name;
                value.type = REG_SZ;
                value.bytes = text + '\0';
            } else {
                if (arg != info.option) continue;
                long long number = NumberOption(arg, args->Value(arg), info.low, info.high);
                // Only KIND_DWORD is stored as REG_DWORD. Ports (2 bytes) and MailCount (1 byte)
                // are stored as REG_BINARY of exactly readSize bytes.
                value.type = info.kind == KIND_DWORD ? REG_DWORD : REG_BINARY;
                value.bytes = LittleEndian((unsigned long long)number, info.readSize);
            }
            pending.push_back(value);
            matched = true;
            break;
        }
        if (!matched) USAGE_ERROR("settings: unknown option %s", arg.c_str());
    }
    // --show only reads, so it is refused together with --reset, --unset, --raw or any value
    // option.
    if (show && (reset || !pending.empty() || !unset.empty()))
        USAGE_ERROR("settings: --show cannot be combined with changes");
    if (hex && !show) USAGE_ERROR("settings: --hex goes with --show");
    if (show) return ShowSettings(hex);

    if (reset) {
        // The key is deleted before it is reopened with create, so the new values land in a
        // freshly created key. A key that is already missing is not an error.
        LONG status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            OPERATION_ERROR("cannot delete the settings key (error %ld)", status);
    }
    if (pending.empty() && unset.empty() && !reset)
        USAGE_ERROR("settings: nothing to do (see --help)");
    // --reset alone ends here, leaving the key deleted rather than recreating it empty.
    if (pending.empty() && unset.empty()) return 0;
    KeyHolder key;
    LONG status = OpenSettingsKey(KEY_ALL_ACCESS, true, &key.key);
    if (status != ERROR_SUCCESS)
        OPERATION_ERROR("cannot open the settings key for writing (error %ld)", status);
    // Deletions run before writes, so a value named both in --unset and in a value option ends up
    // written.
    for (const std::string& name : unset) {
        status = RegDeleteValueA(key.key, name.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            OPERATION_ERROR("cannot delete the value \"%s\" (error %ld)", name.c_str(), status);
    }
    // Writes follow command-line order, so a later option for the same value name overwrites an
    // earlier one.
    for (const PendingValue& value : pending) {
        status = RegSetValueExA(key.key, value.name.c_str(), 0, value.type,
                                (const BYTE*)value.bytes.data(), (DWORD)value.bytes.size());
        if (status != ERROR_SUCCESS)
            OPERATION_ERROR("cannot write the value \"%s\" (error %ld)", value.name.c_str(),
                            status);
    }
    return 0;
}

// ---------------------------------------------------------------- address books

// The folder the mailer reads the books from: on Windows 2000 and XP the
// "Dravelstone\DeliveryUtility" folder in Common Documents, elsewhere the
// Windows folder.
std::string AddressBookFolder()
{
    // The version class comes from ClassifyWindowsVersion, and only the comparison with 5 decides
    // between the two folders.
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    int windowsClass = ClassifyWindowsVersion(version.dwPlatformId, version.dwMajorVersion,
                                              version.dwMinorVersion);
    if (windowsClass > 5) {
        char documents[260] = {};
        KeyHolder key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\explorer\\Shell Folders",
                          0, KEY_READ, &key.key) == ERROR_SUCCESS) {
            // Passing 259 as the size leaves the last byte of the zeroed array as a terminator.
            DWORD size = 259, type = 0;
            if (RegQueryValueExA(key.key, "Common Documents", nullptr, &type, (BYTE*)documents,
                                 &size) != ERROR_SUCCESS)
                documents[0] = 0;
        }
        // If the Shell Folders lookup fails, documents stays empty and the result is the
        // root-relative "\Dravelstone\DeliveryUtility".
        return std::string(documents) + "\\Dravelstone\\DeliveryUtility";
    }
    char windows[MAX_PATH] = {};
    UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    // A failed or truncated Windows folder lookup ends the command.
    if (length == 0 || length >= sizeof windows) OPERATION_ERROR("no Windows folder");
    return windows;
}

// The longest line the mailer's reader keeps whole, and the longest field.
const size_t kLineLimit = 511;
const size_t kFieldLimit = 255;

// Field messages name the field by its place: a field may be long, and the
// last field of a sender line is its password.
void CheckField(const std::string& what, const std::string& field, int place)
{
    // Fields are numbered from 1, and the message never quotes the field itself.
    if (field.find('\n') != std::string::npos || field.find('\r') != std::string::npos)
        USAGE_ERROR("%s: field %d cannot hold a line break", what.c_str(), place);
    if (field.size() > kFieldLimit)
        USAGE_ERROR("%s: field %d is longer than %d characters", what.c_str(), place,
                    (int)kFieldLimit);
}

// Splits at most maxFields - 1 times, so the last field keeps any further semicolons. For example,
// "1;a;b;c" with 3 gives "1", "a" and "b;c".
std::vector<std::string> SplitFields(const std::string& text, size_t maxFields)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < maxFields) {
        size_t semicolon = text.find(';', start);
        if (semicolon == std::string::npos) break;
        fields.push_back(text.substr(start, semicolon - start));
        start = semicolon + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// One destination line: number, name and address (the rest of the line).
std::string DestinationLine(const std::string& entry)
{
    // The line is only checked, never rebuilt, so it is written exactly as given.
    std::vector<std::string> fields = SplitFields(entry, 3);
    if (fields.size() != 3) USAGE_ERROR("--dest: expected N;name;address");
    for (size_t i = 0; i < fields.size(); ++i) CheckField("--dest", fields[i], (int)i + 1);
    return entry;
}

// One sender line; the password (the rest of the line) is stored scrambled.
std::string SenderLine(const std::string& entry)
{
    // With a limit of 5, the password keeps any semicolons: "1;n;a;acct;p;w" has password "p;w".
    // Four fields are rejected.
    std::vector<std::string> fields = SplitFields(entry, 5);
    // Never echo the entry: it may hold the password.
    const std::string what = "--sender";
    if (fields.size() != 3 && fields.size() != 5)
        USAGE_ERROR("%s: expected N;name;address or N;name;address;account;password",
                    what.c_str());
    for (size_t i = 0; i < fields.size(); ++i) CheckField(what, fields[i], (int)i + 1);
    // The line is rebuilt from the parsed fields so that the password can be replaced by its
    // scrambled form.
    std::string line = fields[0] + ";" + fields[1] + ";" + fields[2];
    if (fields.size() == 5) {
        std::vector<char> password(fields[4].begin(), fields[4].end());
        password.push_back(0);
        if (Scramble(password.data()) < 0)
            USAGE_ERROR("%s: the password holds a byte that cannot be stored scrambled",
                        what.c_str());
        // The scrambled text has the password's length; the terminating byte is not written to the
        // book.
        std::string scrambled(password.data(), fields[4].size());
        // A scrambled byte that is a line end would cut the entry in two.
        if (scrambled.find('\n') != std::string::npos)
            USAGE_ERROR("%s: the password holds a byte that cannot be stored scrambled",
                        what.c_str());
        line += ";" + fields[3] + ";" + scrambled;
    }
    return line;
}

int CommandBooks(Args* args)
{
    std::string folder;
    bool crlf = false;
    std::vector<std::string> destinations, senders;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--folder") folder = args->Value(arg);
        else if (arg == "--crlf") crlf = true;
        else if (arg == "--dest") destinations.push_back(DestinationLine(args->Value(arg)));
        else if (arg == "--sender") senders.push_back(SenderLine(args->Value(arg)));
        else USAGE_ERROR("books: unknown option %s", arg.c_str());
    }
    // DESTINATION_CAPACITY and SENDER_CAPACITY bound the number of lines in each book.
    if (destinations.size() > (size_t)DESTINATION_CAPACITY)
        USAGE_ERROR("books: at most %d destinations", DESTINATION_CAPACITY);
    if (senders.size() > (size_t)SENDER_CAPACITY)
        USAGE_ERROR("books: at most %d senders", SENDER_CAPACITY);
    const std::string end = crlf ? "\r\n" : "\n";
    // Every line is checked before any folder is created or file written, so a bad entry leaves
    // the existing books untouched. With --crlf, the extra byte counts, so a 511-character line
    // passes only without it. The message names the entry by its first field, which never holds
    // the password.
    for (const std::vector<std::string>* list : {&destinations, &senders})
        for (const std::string& line : *list)
            if (line.size() + (crlf ? 1 : 0) > kLineLimit)
                USAGE_ERROR("books: entry %s gives a line longer than %d characters",
                            SplitFields(line, 2)[0].c_str(), (int)kLineLimit);
    // Without --folder, the books go where the mailer looks for them on this Windows version.
    if (folder.empty()) folder = AddressBookFolder();
    if (!CreateFolderChain(folder)) OPERATION_ERROR("cannot create the folder %s", folder.c_str());
    std::string destinationBytes, senderBytes;
    for (const std::string& line : destinations) destinationBytes += line + end;
    for (const std::string& line : senders) senderBytes += line + end;
    const std::string destinationPath = folder + "\\tolvex_d.bin";
    const std::string senderPath = folder + "\\tolvex_s.bin";
    // Both files are always rewritten, even when no entries are given, so an omitted book becomes
    // an empty file.
    if (!WriteWholeFile(destinationPath, destinationBytes))
        OPERATION_ERROR("cannot write %s", destinationPath.c_str());
    if (!WriteWholeFile(senderPath, senderBytes))
        OPERATION_ERROR("cannot write %s", senderPath.c_str());
    printf("%s (%d entries)\n%s (%d entries)\n", destinationPath.c_str(),
           (int)destinations.size(), senderPath.c_str(), (int)senders.size());
    return 0;
}

// ---------------------------------------------------------------- job files

int CommandJob(Args* args)
{
    // The output name must come first and must not start with "--", so a forgotten name is not
    // mistaken for an option.
    if (args->Done() || args->Peek().compare(0, 2, "--") == 0)
        USAGE_ERROR("job: the output file comes first");
    const std::string output = args->Take();
    struct Field {
        const char* option;
        std::string text;
        bool given;
    } fields[] = {
        {"--from-name", "", false}, {"--from", "", false},    {"--to", "", false},
        {"--subject", "", false},   {"--body", "", false},    {"--sig1", "", false},
        {"--sig2", "", false},      {"--sig3", "", false},    {"--sig4", "", false},
    };
    long long charset = 0;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--charset") {
            charset = NumberOption(arg, args->Value(arg), 0, 65535);
            continue;
        }
        bool matched = false;
        for (Field& field : fields)
            if (TextOption(arg, field.option, args, &field.text)) {
                field.given = true;
                matched = true;
                break;
            }
        if (!matched) USAGE_ERROR("job: unknown option %s", arg.c_str());
    }
    // A field never given becomes a null pointer, not an empty text. The pointers stay valid
    // because fields is not changed after parsing.
    auto text = [&](int i) { return fields[i].given ? fields[i].text.c_str() : nullptr; };
    JobFileTexts texts;
    texts.senderName = text(0);
    texts.senderAddress = text(1);
    texts.destinations = text(2);
    texts.subject = text(3);
    texts.body = text(4);
    // Array entries 5 to 8 are --sig1 to --sig4.
    for (int i = 0; i < 4; ++i) texts.signatureLines[i] = text(5 + i);
    texts.charsetClass = (uint16_t)charset;
    std::string bytes;
    // A false result from BuildJobFile is reported as a usage error about field offsets beyond
    // 65535.
    if (!BuildJobFile(texts, &bytes))
        USAGE_ERROR("job: the texts are too long: a field would start beyond offset 65535");
    if (!WriteWholeFile(output, bytes)) OPERATION_ERROR("cannot write %s", output.c_str());
    return 0;
}

// ---------------------------------------------------------------- delivery

const char* ResultMeaning(unsigned long code)
{
    // Maps the mailer's exit code to the text printed after delivery; any other code reads as not
    // a result code.
    switch (code) {
    case 0: return "success";
    case 11: return "check: the job's charset class is not 0, 1 or 2";
    case 12: return "check: a destination's domain is refused by the domain filter";
    case 13: return "check: a destination number has no address book entry";
    case 14: return "check: the job has no sender address";
    case 15: return "check: the sender number has no address book entry";
    case 21: return "connection to the SMTP server failed";
    case 22: return "the server answered with a reply code from 400 to 499";
    case 23: return "the server answered with a reply code from 500 to 549 or 560 to 599";
    case 24: return "a recipient was refused (reply 550 to 559) or there was no recipient";
    case 25: return "no valid switch, a transfer failure, or the error notice failed";
    case 30: return "SMTP authentication failed (always for notices 0 and 1)";
    default: return "not a result code of the mailer";
    }
}

// Base name of a scan as the mailer forms it: leading dots skipped, then up
// to the next ".".
std::string BaseName(const std::string& scanName)
{
    // For example, "..scan01.2.tif" gives "scan01", and a name made only of dots gives "".
    size_t start = scanName.find_first_not_of('.');
    if (start == std::string::npos) return "";
    size_t dot = scanName.find('.', start);
    return scanName.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

// A name that stays inside the folder it is joined to: no path separator or
// drive colon (examined as characters) and not "." or "..".
bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // A lead byte and its trail byte are skipped together, so a trail byte of 0x5C is not
        // taken for a separator.
        if (IsDBCSLeadByte((BYTE)name[i]) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') return false;
    }
    return true;
}

int CommandDeliver(Args* args)
{
    // scanJob marks -F and -D, either case, whose value is also the scan's file name in the spool
    // folder.
    std::string argumentText, scanName, scanSource, jobSource, mailer;
    bool haveArgument = false, scanJob = false;
    long long timeoutSeconds = 300;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "-F" || arg == "-D" || arg == "-E" || arg == "-f" || arg == "-d" ||
            arg == "-e") {
            if (haveArgument) USAGE_ERROR("deliver: give one of -F, -D, -E or --args");
            std::string value = args->Value(arg);
            // Switch and value are joined without a blank: -F scan01.tif gives the argument text
            // "-Fscan01.tif".
            argumentText = arg + value;
            scanJob = arg != "-E" && arg != "-e";
            if (scanJob) scanName = value;
            haveArgument = true;
        } else if (arg == "--args") {
            if (haveArgument) USAGE_ERROR("deliver: give one of -F, -D, -E or --args");
            // --args passes text unchanged and leaves scanJob false, so --scan and --job are
            // refused with it.
            argumentText = args->Value(arg);
            haveArgument = true;
        } else if (arg == "--scan") {
            scanSource = args->Value(arg);
        } else if (arg == "--job") {
            jobSource = args->Value(arg);
        } else if (arg == "--mailer") {
            mailer = args->Value(arg);
        } else if (arg == "--timeout") {
            // The upper bound of 86400 seconds keeps the millisecond timeout, at most 86,400,000,
            // within a DWORD.
            timeoutSeconds = NumberOption(arg, args->Value(arg), 1, 86400);
        } else {
            USAGE_ERROR("deliver: unknown option %s", arg.c_str());
        }
    }
    if (!haveArgument) USAGE_ERROR("deliver: give one of -F, -D, -E or --args");
    // These checks run before anything is copied, so a refused command leaves the spool folder
    // unchanged.
    if ((!scanSource.empty() || !jobSource.empty()) && !scanJob)
        USAGE_ERROR("deliver: --scan and --job go with -F or -D");
    if ((!scanSource.empty() || !jobSource.empty()) && !IsPlainFileName(scanName))
        USAGE_ERROR("deliver: \"%s\" is not a plain file name: the copy would leave the "
                    "spool folder", scanName.c_str());

    if (!scanSource.empty() || !jobSource.empty()) {
        // InstallPath is needed only when files are copied into the spool folder.
        std::string installPath = ReadInstallPath();
        if (installPath.empty()) OPERATION_ERROR("deliver: InstallPath is not set");
        const std::string spool = installPath + "\\Spool";
        if (!CreateFolderChain(spool)) OPERATION_ERROR("cannot create the folder %s", spool.c_str());
        if (!scanSource.empty()) {
            const std::string target = spool + "\\" + scanName;
            // An existing file of the same name in the spool folder is overwritten.
            if (!CopyFileA(scanSource.c_str(), target.c_str(), FALSE))
                OPERATION_ERROR("cannot copy %s to %s", scanSource.c_str(), target.c_str());
        }
        if (!jobSource.empty()) {
            const std::string base = BaseName(scanName);
            if (base.empty()) USAGE_ERROR("deliver: the scan name \"%s\" has no base name",
                                          scanName.c_str());
            // The job file is named after the scan's base name: "scan01.tif" gives "scan01.dat".
            const std::string target = spool + "\\" + base + ".dat";
            if (!CopyFileA(jobSource.c_str(), target.c_str(), FALSE))
                OPERATION_ERROR("cannot copy %s to %s", jobSource.c_str(), target.c_str());
        }
    }

    if (mailer.empty()) {
        const std::string folder = ModuleFolder();
        mailer = folder + "\\mailer.exe";
        // Without --mailer, the program beside this executable is used, or else the one in a
        // sibling mailer folder when only that one exists.
        if (!FileExists(mailer) && FileExists(folder + "\\..\\mailer\\mailer.exe"))
            mailer = folder + "\\..\\mailer\\mailer.exe";
    }
    if (!FileExists(mailer)) OPERATION_ERROR("no mailer at %s", mailer.c_str());

    // The mailer takes everything after its own name and the blank as one
    // argument text.
    std::string commandLine = "\"" + mailer + "\"";
    if (!argumentText.empty()) commandLine += " " + argumentText;
    // CreateProcessA may modify the command-line buffer, so it gets a writable copy instead of the
    // string's own storage.
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back(0);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    // Output printed so far is flushed before the mailer starts writing to the same console.
    fflush(stdout);
    if (!CreateProcessA(mailer.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        OPERATION_ERROR("cannot start %s (error %lu)", mailer.c_str(), GetLastError());
    HandleHolder processHandle, threadHandle;
    processHandle.handle = process.hProcess;
    threadHandle.handle = process.hThread;
    // If the wait ends for any reason other than the mailer ending, the mailer is terminated with
    // code 255 and the command fails with exit code 1.
    if (WaitForSingleObject(process.hProcess, (DWORD)(timeoutSeconds * 1000)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 255);
        OPERATION_ERROR("the mailer did not end within %lld seconds; stopped it", timeoutSeconds);
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.hProcess, &exitCode))
        OPERATION_ERROR("cannot read the mailer's exit code");
    printf("exit code %lu: %s\n", (unsigned long)exitCode, ResultMeaning(exitCode));
    return (int)exitCode;
}

// ---------------------------------------------------------------- log files

std::string LogName(int period, int weekday, int day, int month)
{
    // For example, period 1 on a Sunday (wDayOfWeek 0) gives "Tolvex0.log", period 2 on the 5th
    // gives "Tolvex05.log", and period 3 on 7 March gives "Tolvex0307.log".
    char name[32];
    switch (period) {
    case 0: snprintf(name, sizeof name, "Tolvex.log"); break;
    case 1: snprintf(name, sizeof name, "Tolvex%d.log", weekday); break;
    case 2: snprintf(name, sizeof name, "Tolvex%02d.log", day); break;
    default: snprintf(name, sizeof name, "Tolvex%02d%02d.log", month, day); break;
    }
    return name;
}

int CommandCreateLog(Args* args)
{
    long long period = -1;
    bool all = false;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--period") period = NumberOption(arg, args->Value(arg), 0, 3);
        else if (arg == "--all") all = true;
        else USAGE_ERROR("create-log: unknown option %s", arg.c_str());
    }
    if (period < 0) {
        long logWrite = 0;
        // When LOG WRITE is missing, logWrite stays 0 and the period becomes 0, the single file
        // Tolvex.log.
        if (ReadDwordSetting("LOG WRITE", &logWrite) && (logWrite < 0 || logWrite > 3))
            OPERATION_ERROR("LOG WRITE is %ld: no log file belongs to it", logWrite);
        period = logWrite;
    }
    const std::string installPath = ReadInstallPath();
    if (installPath.empty()) OPERATION_ERROR("create-log: InstallPath is not set");
    const std::string folder = installPath + "\\Log";
    if (!CreateFolderChain(folder)) OPERATION_ERROR("cannot create the folder %s", folder.c_str());
    std::vector<std::string> names;
    if (all) {
        // February has 29 days here, so period 3 with --all creates 366 files, including one for
        // the leap day.
        static const int kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        if (period == 0) names.push_back(LogName(0, 0, 0, 0));
        if (period == 1)
            for (int weekday = 0; weekday < 7; ++weekday) names.push_back(LogName(1, weekday, 0, 0));
        if (period == 2)
            for (int day = 1; day <= 31; ++day) names.push_back(LogName(2, 0, day, 0));
        if (period == 3)
            for (int month = 1; month <= 12; ++month)
                for (int day = 1; day <= kDaysInMonth[month - 1]; ++day)
                    names.push_back(LogName(3, 0, day, month));
    } else {
        SYSTEMTIME now;
        GetLocalTime(&now);
        names.push_back(LogName((int)period, now.wDayOfWeek, now.wDay, now.wMonth));
    }
    for (const std::string& name : names) {
        const std::string path = folder + "\\" + name;
        // Opening an existing log keeps its records.
        HandleHolder file;
        // Each handle closes as its loop pass ends; the files are only created, not written.
        file.handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file.handle == INVALID_HANDLE_VALUE) OPERATION_ERROR("cannot create %s", path.c_str());
        if (!all) printf("%s\n", path.c_str());
    }
    if (all) printf("%s: %d log files\n", folder.c_str(), (int)names.size());
    return 0;
}

// ---------------------------------------------------------------- installation

int CommandInstall(Args* args)
{
    std::string installPath, texts;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--install-path") installPath = args->Value(arg);
        else if (arg == "--texts") texts = args->Value(arg);
        else USAGE_ERROR("install: unknown option %s", arg.c_str());
    }
    // Trailing backslashes are dropped, but never below 3 characters, so "C:\" stays a drive root.
    if (installPath.empty()) USAGE_ERROR("install: --install-path is required");
    while (installPath.size() > 3 && EndsWithBackslash(installPath)) installPath.pop_back();
    // The mailer builds "<install>\Spool" and "<install>\tarnwick.ini" in
    // 260-byte paths.
    if (installPath.size() + strlen("\\tarnwick.ini") > 259)
        USAGE_ERROR("install: the install path is too long (at most %d characters)",
                    (int)(259 - strlen("\\tarnwick.ini")));
    // The install folder is created first, then its Spool and Log subfolders.
    for (const char* sub : {"", "\\Spool", "\\Log"}) {
        const std::string folder = installPath + sub;
        if (!CreateFolderChain(folder)) OPERATION_ERROR("cannot create the folder %s", folder.c_str());
    }
    if (!texts.empty()) {
        const std::string target = installPath + "\\tarnwick.ini";
        if (!CopyFileA(texts.c_str(), target.c_str(), FALSE))
            OPERATION_ERROR("cannot copy %s to %s", texts.c_str(), target.c_str());
    }
    KeyHolder key;
    LONG status = OpenSettingsKey(KEY_ALL_ACCESS, true, &key.key);
    if (status != ERROR_SUCCESS)
        OPERATION_ERROR("cannot open the settings key for writing (error %ld)", status);
    // InstallPath is written last with its NUL. A failure while creating folders or copying the
    // texts leaves the registry value unchanged.
    status = RegSetValueExA(key.key, "InstallPath", 0, REG_SZ, (const BYTE*)installPath.c_str(),
                            (DWORD)installPath.size() + 1);
    if (status != ERROR_SUCCESS) OPERATION_ERROR("cannot write InstallPath (error %ld)", status);
    printf("%s\n", installPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Args args;
    for (int i = 1; i < argc; ++i) args.items.push_back(argv[i]);
    // With no arguments, the usage goes to stderr with exit code 2. A requested help goes to
    // stdout with exit code 0.
    if (args.Done()) {
        fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    const std::string command = args.Take();
    // "tolvexctl settings --help" also prints the general usage, for any command word.
    const bool helpAfterCommand =
        !args.Done() && (args.Peek() == "--help" || args.Peek() == "-h");
    if (command == "--help" || command == "-h" || command == "help" || helpAfterCommand) {
        fputs(kUsage, stdout);
        return 0;
    }
    int code;
    if (command == "settings") code = CommandSettings(&args);
    else if (command == "books") code = CommandBooks(&args);
    else if (command == "job") code = CommandJob(&args);
    else if (command == "deliver") code = CommandDeliver(&args);
    else if (command == "create-log") code = CommandCreateLog(&args);
    else if (command == "install") code = CommandInstall(&args);
    else USAGE_ERROR("unknown command \"%s\" (see --help)", command.c_str());
    // Printed output reaches stdout before main returns the command's code, which for deliver may
    // be any mailer exit code.
    fflush(stdout);
    return code;
}
