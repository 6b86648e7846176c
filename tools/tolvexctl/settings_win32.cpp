// settings: writes the delivery settings as the mail configuration program
// does, and shows them. Value names, read sizes and kinds come from the
// mailer's own layout table, so the tool writes exactly what the mailer reads.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "commands.h"
#include "files.h"
#include "input/address_book.h"
#include "input/settings.h"
#include "registry_win32.h"
#include "common/win32/registry_security_win32.h"
#include "common/win32/registry_win32.h"

namespace {

struct SettingOption {
    const char* option;
    const char* valueName;          // "%02d" for an entry of a domain list
    long long low, high;            // numbers only
};

const long long kInt32Low = -2147483647LL - 1;
// The full DWORD range, the upper bound for SMTP TIMEOUT.
const long long kUint32High = 4294967295LL;

// CommandSettings uses the first entry that accepts an argument. Each value name, or list name
// built from it, must have a layout, because TakeSettingOption reads the layout it finds without
// checking for null.
const SettingOption kOptions[] = {
    {"--install-path", "InstallPath", 0, 0},
    {"--mail-count", "MailCount", 0, 255},
    {"--dest-num", "DEST NUM", 0, DESTINATION_CAPACITY},
    {"--from-num", "FROM NUM", 0, SENDER_CAPACITY},
    {"--admin-addr", "ADMIN ADDR", 0, 0},
    {"--admin-name", "ADMIN NAME", 0, 0},
    {"--serv", "SERV", 0, 0},
    {"--port", "PORT", 1, 65535},
    {"--use-auth", "USEAUTH", 0, 1},
    {"--auth-name", "AUTHNAME", 0, 0},
    {"--auth-pass", "AUTHPASS", 0, 0},
    {"--block-no", "BLOCK NO", 0, 2},
    {"--accept-domain", "ACCEPT DOMAIN%02d", 0, 9},
    {"--block-domain", "BLOCK DOMAIN%02d", 0, 9},
    {"--subject", "SUBJECT", 0, 0},
    {"--body", "BODY", 0, 0},
    {"--signature", "SIGNATURE", 0, 0},
    {"--log-write", "LOG WRITE", 0, 3},
    {"--smtp-timeout", "SMTP TIMEOUT", 0, kUint32High},
    {"--smtp-security", "SMTP SECURITY", 0, 2},
    {"--smtp-verify", "SMTP VERIFY", 0, 1},
    {"--smtp-trace", "SMTP TRACE", 0, 1},
};

const char kListIndexFormat[] = "%02d";

// A list option is one whose value name holds the "%02d" index format.
bool IsListOption(const SettingOption& option) { return strstr(option.valueName, kListIndexFormat); }

// The option that writes a value name, or null ("ACCEPT DOMAIN07" belongs to
// --accept-domain).
const SettingOption* OptionOfValue(const char* valueName)
{
    for (const SettingOption& option : kOptions) {
        if (!IsListOption(option)) {
            if (strcmp(option.valueName, valueName) == 0) return &option;
            continue;
        }
        // For "ACCEPT DOMAIN%02d" (17 characters) the stem is 13 characters, so a name matches
        // when it starts with "ACCEPT DOMAIN" and is exactly 15 characters long, as "ACCEPT
        // DOMAIN07" is; only the length of the two-character tail is compared.
        size_t stem = strlen(option.valueName) - strlen(kListIndexFormat);
        if (strncmp(option.valueName, valueName, stem) == 0 && strlen(valueName) == stem + 2)
            return &option;
    }
    return nullptr;
}

// One value to write. It is gathered while parsing and written only after every option has been
// checked, so a usage error anywhere writes nothing; bytes go to RegSetValueExA unchanged.
struct PendingValue {
    std::string name;
    DWORD type;
    std::string bytes;
    const char* subKey = nullptr;   // the layout's sub-key, or the settings key
    std::string shown;              // what the confirmation line says was written
};

// The sub-key a value name lives in: the layout's, or none (the settings
// key itself) for names the layout does not know.
const char* SubKeyOf(const std::string& valueName)
{
    const SettingLayout* layout = FindSettingLayout(valueName.c_str());
    return layout ? layout->subKey : nullptr;
}

// A null sub-key gives the settings key path itself; otherwise the sub-key name is appended after
// a backslash.
std::string KeyPathOf(const char* subKey)
{
    return subKey ? std::string(SETTINGS_KEY_PATH "\\") + subKey : std::string(SETTINGS_KEY_PATH);
}

// Opens the settings key or one of its sub-keys for writing. A sub-key is
// one that only administrators may change: one that another account owns
// or may change is deleted as a tree and made anew with that access list.
LONG OpenKeyForWriting(const char* subKey, KeyHolder* key)
{
    // Values without a sub-key go straight into the settings key, which is created when missing.
    if (!subKey) return OpenSettingsKey(KEY_ALL_ACCESS, true, key->Receive());
    std::string path = KeyPathOf(subKey);
    KeyHolder parent;
    // Opening the settings key with create first ensures the sub-key's parent exists; the holder
    // closes it on return.
    LONG status = OpenSettingsKey(KEY_ALL_ACCESS, true, parent.Receive());
    if (status != ERROR_SUCCESS) return status;
    bool replaced = false;
    // Any failure to open or replace the sub-key is reported as access denied, whatever the
    // underlying cause.
    if (!OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, path.c_str(), false, KEY_ALL_ACCESS, key, &replaced))
        return ERROR_ACCESS_DENIED;
    if (replaced) printf("replaced: HKLM\\%s (its owner or access list was not the administrators' own)\n", path.c_str());
    return ERROR_SUCCESS;
}

// Writes the low byte first and keeps only size bytes: 587 (0x24B) with size 2 gives 4B 02, and
// with size 1 only 4B.
std::string LittleEndian(unsigned long long value, int size)
{
    std::string bytes;
    for (int i = 0; i < size; ++i) bytes.push_back((char)((value >> (8 * i)) & 0xFF));
    return bytes;
}

// A text stored with its NUL must fit the mailer's read size.
void CheckTextFits(const std::string& option, const std::string& text, uint32_t readSize,
                   bool secret)
{
    // The length only: the value may be a password or thousands of bytes.
    if (text.size() + 1 > readSize) {
        // The read size counts the NUL, so a read size of 64 allows 63 characters. The secret form
        // leaves the given length out of the message.
        if (secret)
            USAGE_ERROR("%s: the value is too long (at most %d characters)", option.c_str(),
                        (int)readSize - 1);
        USAGE_ERROR("%s: the value is too long (%d characters, at most %d)", option.c_str(),
                    (int)text.size(), (int)readSize - 1);
    }
}

// The password from --auth-pass or --auth-pass-file; false for other options.
bool PasswordOption(const std::string& arg, const SettingOption& option, Args* args,
                    std::string* text)
{
    // Accepts the option itself or the same name with "-file" appended, as in --auth-pass-file.
    // Only trailing CR and LF are stripped, so "pw\r\n" becomes "pw" while spaces remain.
    if (arg == option.option) {
        *text = args->Value(arg);
    } else if (arg == std::string(option.option) + "-file") {
        std::string path = args->Value(arg);
        if (!ReadWholeFile(path, text))
            OPERATION_ERROR("%s: cannot read %s", arg.c_str(), path.c_str());
        // A password file usually ends with a line break.
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    } else {
        return false;
    }
    // Checked for both forms, since a NUL inside the text would end it early once it is stored
    // with its terminator.
    if (text->find('\0') != std::string::npos)
        USAGE_ERROR("%s: a password cannot hold a NUL byte", arg.c_str());
    return true;
}

std::string Printable(const std::string& bytes);

// The value that an option of the table writes; false when arg is none of
// this option's forms.
bool TakeSettingOption(const std::string& arg, const SettingOption& option, Args* args,
                       PendingValue* value)
{
    // Returns false and takes no value when arg is not this option, so the caller can go on to the
    // next table entry.
    const SettingLayout* layout = nullptr;
    std::string text;
    if (IsListOption(option)) {
        if (arg != option.option) return false;
        // "--accept-domain 3=a.example" gives index 3, checked against low and high (0 to 9), the
        // name "ACCEPT DOMAIN03" and the text "a.example". Only the first '=' splits, so the text
        // may itself hold '='.
        std::string item = args->Value(arg);
        size_t equal = item.find('=');
        long long index = 0;
        if (equal == std::string::npos ||
            !ParseNumber(item.substr(0, equal), option.low, option.high, &index))
            USAGE_ERROR("%s: expected I=LIST with I from 0 to 9", arg.c_str());
        char name[64];
        snprintf(name, sizeof name, option.valueName, (int)index);
        layout = FindSettingLayout(name);
        text = item.substr(equal + 1);
    } else {
        layout = FindSettingLayout(option.valueName);
        // Scrambled values accept the -file form too, text values whatever TextOption accepts, and
        // every other kind only the exact option.
        if (layout->kind == SETTING_SCRAMBLED) {
            if (!PasswordOption(arg, option, args, &text)) return false;
        } else if (layout->kind == SETTING_TEXT) {
            if (!TextOption(arg, option.option, args, &text)) return false;
        } else if (arg != option.option) {
            return false;
        }
    }
    // The name and sub-key come from the layout, so the write lands where the mailer reads.
    value->name = layout->valueName;
    value->subKey = layout->subKey;
    switch (layout->kind) {
    case SETTING_TEXT:
        CheckTextFits(arg, text, layout->readSize, false);
        value->type = REG_SZ;
        // Stored with its terminating NUL, so the value's size is the length plus one.
        value->bytes = text + '\0';
        value->shown = Printable(text);
        break;
    case SETTING_SCRAMBLED: {
        CheckTextFits(arg, text, layout->readSize, true);
        // The copy is scrambled in place with its NUL. A negative result rejects the password, and
        // the stored size keeps the length plus one.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back(0);
        if (Scramble(buffer.data()) < 0)
            USAGE_ERROR("%s: the password holds a byte that cannot be stored scrambled",
                        arg.c_str());
        value->type = REG_BINARY;
        value->bytes.assign(buffer.data(), text.size() + 1);
        value->shown = text.empty() ? "(empty)" : "(set, not shown)";
        break;
    }
    case SETTING_DWORD:
    case SETTING_BINARY_NUMBER: {
        // The number is checked against the table's bounds and stored in the layout's read size as
        // little-endian bytes; for example 25 in 2 bytes is 19 00.
        long long number = NumberOption(arg, args->Value(arg), option.low, option.high);
        value->type = layout->kind == SETTING_DWORD ? REG_DWORD : REG_BINARY;
        value->bytes = LittleEndian((unsigned long long)number, (int)layout->readSize);
        value->shown = std::to_string(number);
        break;
    }
    }
    return true;
}

// Types not named here appear as TYPE_ followed by the number.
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

// Uppercase pairs without separators: the bytes 0A FF give "0AFF".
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
    std::string text = "\"";
    char escaped[8];
    for (unsigned char c : bytes) {
        // The quote is escaped too, so the surrounding quotes stay the only literal ones: a"b
        // shows as "a\x22b".
        if (c < 0x20 || c >= 0x7F || c == '"') {
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        } else {
            text += (char)c;
        }
    }
    return text + "\"";
}

// A value name in a confirmation line: escaped like a text, without quotes.
std::string ShownName(const std::string& name)
{
    // Strips the two quotes that Printable always adds.
    std::string shown = Printable(name);
    return shown.substr(1, shown.size() - 2);
}

// Passwords show only whether one is stored, never their bytes.
const char* PasswordState(const std::string& bytes)
{
    // An empty value, or one whose first byte is 0, counts as empty.
    return bytes.empty() || bytes[0] == 0 ? "(empty)" : "(set)";
}

// Registry value names ignore case: "authpass" is the password as well.
bool IsScrambledValue(const char* valueName)
{
    // Compares against every scrambled layout entry, ignoring case.
    for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i)
        if (SETTINGS_LAYOUT[i].kind == SETTING_SCRAMBLED &&
            lstrcmpiA(SETTINGS_LAYOUT[i].valueName, valueName) == 0)
            return true;
    return false;
}

// Prints one layout entry on its own line. A value in a sub-key is read through a separate HKLM
// open with KEY_READ, and a failed open prints "(missing)" the same way an absent value does.
void ShowOneValue(HKEY settingsKey, const SettingLayout& layout)
{
    DWORD type = 0;
    std::string bytes;
    printf("%s: ", layout.valueName);
    KeyHolder subKey;
    HKEY key = settingsKey;
    if (layout.subKey) {
        key = RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyPathOf(layout.subKey).c_str(), 0, KEY_READ,
                            subKey.Receive()) == ERROR_SUCCESS
                  ? static_cast<HKEY>(subKey)
                  : nullptr;
        // A failed open leaves nothing to close, as in ShowSettings.
        if (!key) subKey.Release();
    }
    if (!key || !QueryValue(key, layout.valueName, &type, &bytes)) {
        printf("(missing)\n");
        return;
    }
    // A stored value longer than the mailer's read size is reported by its size instead of being
    // decoded.
    if (bytes.size() > layout.readSize) {
        printf("(%d bytes, does not fit %d)\n", (int)bytes.size(), (int)layout.readSize);
        return;
    }
    switch (layout.kind) {
    case SETTING_SCRAMBLED:
        printf("%s\n", PasswordState(bytes));
        break;
    case SETTING_TEXT:
        // Printing stops at the first NUL, so the terminator and anything after it are not shown.
        printf("%s\n", Printable(std::string(bytes.c_str())).c_str());
        break;
    case SETTING_DWORD:
    case SETTING_BINARY_NUMBER: {
        unsigned long long value = 0;
        // Reassembles the little-endian bytes, low byte first.
        for (size_t i = 0; i < bytes.size(); ++i)
            value |= (unsigned long long)(unsigned char)bytes[i] << (8 * i);
        const SettingOption* option = OptionOfValue(layout.valueName);
        // A DWORD is shown as signed only when its option allows a negative lower bound.
        if (layout.kind == SETTING_DWORD && option && option->low < 0)
            printf("%ld\n", (long)(int32_t)(uint32_t)value);
        else
            printf("%llu\n", value);
        break;
    }
    }
}

// Enumerates by index until RegEnumValueA fails. Each line holds the prefix and name, type, size
// and hex, with scrambled names showing only their state; a value that cannot be queried is
// skipped.
void ShowRawValues(HKEY key, const char* prefix)
{
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::string bytes;
        if (!QueryValue(key, name, &type, &bytes)) continue;
        std::string shown = IsScrambledValue(name) ? PasswordState(bytes) : Hex(bytes);
        printf("%s%s\t%s\t%d\t%s\n", prefix, name, TypeName(type).c_str(), (int)bytes.size(),
               shown.c_str());
    }
}

// Without --hex it walks every layout entry, even when the settings key is missing, and each entry
// prints "(missing)". With --hex it dumps only the settings key and the security sub-key.
int ShowSettings(bool hex)
{
    KeyHolder key;
    bool open = OpenSettingsKey(KEY_READ, false, key.Receive()) == ERROR_SUCCESS;
    if (!open) key.Release();   // a failed open leaves nothing to close
    if (!hex) {
        for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i) ShowOneValue(key, SETTINGS_LAYOUT[i]);
        return 0;
    }
    if (!open) {
        printf("(no key)\n");
        return 0;
    }
    ShowRawValues(key, "");
    // The security sub-key's values, named with the sub-key in front.
    KeyHolder security;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SECURITY_KEY_PATH, 0, KEY_READ, security.Receive()) ==
        ERROR_SUCCESS)
        ShowRawValues(security, SECURITY_SUBKEY_NAME "\\");
    else
        security.Release();
    return 0;
}

// --raw NAME=TYPE:HEX, for layouts the configuration program would not write
// (a 4-byte PORT, a text without its NUL, ...).
PendingValue RawValue(const std::string& arg, const std::string& info)
{
    size_t equal = info.rfind('=');
    size_t colon = equal == std::string::npos ? equal : info.find(':', equal);
    if (equal == std::string::npos || equal == 0 || colon == std::string::npos)
        USAGE_ERROR("%s: expected NAME=TYPE:HEX", arg.c_str());
    std::string type = info.substr(equal + 1, colon - equal - 1);
    PendingValue value;
    value.name = info.substr(0, equal);
    if (type == "sz") value.type = REG_SZ;
    else if (type == "binary") value.type = REG_BINARY;
    else if (type == "dword") value.type = REG_DWORD;
    else USAGE_ERROR("%s: TYPE must be sz, binary or dword", arg.c_str());
    if (!DecodeHex(info.substr(colon + 1), &value.bytes))
        USAGE_ERROR("%s: not a sequence of hexadecimal byte pairs", arg.c_str());
    // Scrambled names keep their bytes out of the confirmation line; subKey stays null, so the
    // write falls back to SubKeyOf.
    value.shown = IsScrambledValue(value.name.c_str()) ? "(set, not shown)"
                                                        : TypeName(value.type) + " " + Hex(value.bytes);
    return value;
}

}  // namespace

// Parses every option before acting. Then it deletes the key for --reset, removes the --unset
// values, and writes the pending values in command-line order, so a later value of the same name
// wins.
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
        if (arg == "--raw") { pending.push_back(RawValue(arg, args->Value(arg))); continue; }
        if (arg == "--queue-retry" || arg == "--queue-days") {
            // The keeper's retry queue: values the mailer does not read.
            bool days = arg == "--queue-days";
            // QUEUE RETRY takes 0 or 1 and QUEUE DAYS 1 to 3650; both are stored as 4-byte
            // REG_DWORD values.
            long long number = NumberOption(arg, args->Value(arg), days ? 1 : 0, days ? 3650 : 1);
            PendingValue value;
            value.name = days ? "QUEUE DAYS" : "QUEUE RETRY";
            value.type = REG_DWORD;
            value.bytes = LittleEndian((unsigned long long)number, 4);
            value.shown = std::to_string(number);
            pending.push_back(value);
            continue;
        }
        bool matched = false;
        // TakeSettingOption reads an argument's value only for the entry that accepts it, so
        // trying the entries in turn consumes nothing extra.
        for (const SettingOption& option : kOptions) {
            PendingValue value;
            if (TakeSettingOption(arg, option, args, &value)) {
                pending.push_back(value);
                matched = true;
                break;
            }
        }
        if (!matched) USAGE_ERROR("settings: unknown option %s", arg.c_str());
    }
    // --show only reads, so any change given with it is refused before anything happens.
    if (show && (reset || !pending.empty() || !unset.empty()))
        USAGE_ERROR("settings: --show cannot be combined with changes");
    if (hex && !show) USAGE_ERROR("settings: --hex goes with --show");
    if (show) return ShowSettings(hex);

    if (reset) {
        // With its sub-keys: the TLS settings and the OAuth registrations.
        KeyHolder existing;
        // Probes with KEY_READ only to learn whether the key exists; a missing key is not an
        // error.
        LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_READ, existing.Receive());
        // The probe handle is closed before the tree is deleted.
        existing.Reset();
        if (status == ERROR_SUCCESS && !DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH))
            OPERATION_ERROR("cannot delete the settings key or one of its sub-keys");
        printf(status == ERROR_SUCCESS ? "deleted: the settings key with its sub-keys (TLS settings, OAuth "
                                         "registrations)\n"
                                       : "deleted: nothing (there was no settings key)\n");
    }
    // --reset alone ends after the deletion; no option at all is a usage error.
    if (pending.empty() && unset.empty() && !reset)
        USAGE_ERROR("settings: nothing to do (see --help)");
    if (pending.empty() && unset.empty()) return 0;
    for (const std::string& name : unset) {
        KeyHolder key;
        // An unset value is looked up in the sub-key where its layout places it.
        std::string path = KeyPathOf(SubKeyOf(name));
        LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, key.Receive());
        if (status == ERROR_SUCCESS) status = RegDeleteValueA(key, name.c_str());
        // A missing key or missing value prints "not set" instead of failing.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            OPERATION_ERROR("cannot delete the value \"%s\" (error %ld)", name.c_str(), status);
        printf(status == ERROR_SUCCESS ? "deleted: %s\n" : "not set: %s\n", ShownName(name).c_str());
    }
    for (const PendingValue& value : pending) {
        KeyHolder key;
        // Table options carry the layout's sub-key; raw and queue values get theirs from SubKeyOf
        // by name.
        const char* subKey = value.subKey ? value.subKey : SubKeyOf(value.name);
        // The key is opened again for each value, so a sub-key that is not the administrators' own
        // is replaced before the first write into it.
        LONG status = OpenKeyForWriting(subKey, &key);
        if (status != ERROR_SUCCESS)
            OPERATION_ERROR("cannot open %s for writing (error %ld)", KeyPathOf(subKey).c_str(), status);
        status = RegSetValueExA(key, value.name.c_str(), 0, value.type,
                                (const BYTE*)value.bytes.data(), (DWORD)value.bytes.size());
        if (status != ERROR_SUCCESS)
            OPERATION_ERROR("cannot write the value \"%s\" (error %ld)", value.name.c_str(),
                            status);
        printf("set: %s%s = %s\n", subKey ? (std::string(subKey) + "\\").c_str() : "",
               ShownName(value.name).c_str(), value.shown.c_str());
    }
    return 0;
}
