// The layout of the delivery settings key, its defaults and the Windows
// version classes.
#include "settings.h"
#include <cstring>
#include "address_book.h"

// Gives the offset and fieldSize members of a row from the field's own position and size.
#define FIELD(field) offsetof(DeliverySettings, field), sizeof(DeliverySettings::field)
// One entry of a domain list: "ACCEPT DOMAIN00" is acceptDomain[0]. The
// index is pasted after a 1 so that 08 and 09 are not read as octal.
#define DOMAIN_ROW(name, list, i)                                                      \
    {name #i, offsetof(DeliverySettings, list) + 1##i % 100 * sizeof(DeliverySettings::list[0]), \
     sizeof(DeliverySettings::list[0]), 65, SETTING_TEXT, false}
// Makes ten rows named name00 to name09. For 08 the index is 108 % 100 = 8, so that row's offset
// is the list's offset plus 8 × 66 bytes, with a read size of 65 that leaves the 66th byte for the
// NUL.
#define DOMAIN_ROWS(name, list)                                                        \
    DOMAIN_ROW(name, list, 00), DOMAIN_ROW(name, list, 01), DOMAIN_ROW(name, list, 02),  \
    DOMAIN_ROW(name, list, 03), DOMAIN_ROW(name, list, 04), DOMAIN_ROW(name, list, 05),  \
    DOMAIN_ROW(name, list, 06), DOMAIN_ROW(name, list, 07), DOMAIN_ROW(name, list, 08),  \
    DOMAIN_ROW(name, list, 09)

// Text rows read one byte less than their field, for example "SERV" reads 34 bytes into a field of
// 35. Number rows read exactly their field's size: "MailCount" reads 1 byte and "PORT" reads 2.
const SettingLayout SETTINGS_LAYOUT[] = {
    {"InstallPath", FIELD(installPath), PATH_SIZE, SETTING_TEXT, false},
    {"MailCount", FIELD(mailCount), 1, SETTING_BINARY_NUMBER, false},
    // The address book counts create the key when it cannot be opened.
    {"DEST NUM", FIELD(destNum), 4, SETTING_DWORD, true},
    {"FROM NUM", FIELD(fromNum), 4, SETTING_DWORD, true},
    {"ADMIN ADDR", FIELD(adminAddr), 65, SETTING_TEXT, false},
    {"ADMIN NAME", FIELD(adminName), 33, SETTING_TEXT, false},
    {"SERV", FIELD(serv), 34, SETTING_TEXT, false},
    {"PORT", FIELD(port), 2, SETTING_BINARY_NUMBER, false},
    {"USEAUTH", FIELD(useAuth), 4, SETTING_DWORD, false},
    {"AUTHNAME", FIELD(authName), 258, SETTING_TEXT, false},
    {"AUTHPASS", FIELD(authPass), 258, SETTING_SCRAMBLED, false},
    {"BLOCK NO", FIELD(blockNo), 4, SETTING_DWORD, false},
    DOMAIN_ROWS("ACCEPT DOMAIN", acceptDomain),
    DOMAIN_ROWS("BLOCK DOMAIN", blockDomain),
    {"SUBJECT", FIELD(subject), 1025, SETTING_TEXT, false},
    {"BODY", FIELD(body), 7001, SETTING_TEXT, false},
    {"SIGNATURE", FIELD(signature), 501, SETTING_TEXT, false},
    {"LOG WRITE", FIELD(logWrite), 4, SETTING_DWORD, false},
    {"SMTP TIMEOUT", FIELD(smtpTimeoutSeconds), 4, SETTING_DWORD, false},
    {"SMTP SECURITY", FIELD(smtpSecurity), 4, SETTING_DWORD, false, SECURITY_SUBKEY_NAME},
    {"SMTP VERIFY", FIELD(smtpVerify), 4, SETTING_DWORD, false, SECURITY_SUBKEY_NAME},
    {"SMTP TRACE", FIELD(smtpTrace), 4, SETTING_DWORD, false},
};

#undef DOMAIN_ROWS
#undef DOMAIN_ROW
#undef FIELD

// 12 single rows, 20 domain rows and 8 more rows, 40 in all.
const int SETTINGS_LAYOUT_COUNT = static_cast<int>(sizeof SETTINGS_LAYOUT / sizeof SETTINGS_LAYOUT[0]);

const SettingLayout* FindSettingLayout(const char* valueName)
{
    if (!valueName) return nullptr;
    // Compares with strcmp, so the case must match exactly; the first row whose name matches is
    // returned.
    for (const SettingLayout& row : SETTINGS_LAYOUT)
        if (strcmp(row.valueName, valueName) == 0) return &row;
    return nullptr;
}

bool StoreSettingValue(DeliverySettings* settings, const SettingLayout& layout,
                       const void* bytes, size_t size)
{
    // Refuses before anything is written, so the field keeps its old bytes. A 35-byte "SERV" value
    // is refused because its read size is 34.
    if (size > layout.readSize || layout.readSize > layout.fieldSize) return false;
    char* field = reinterpret_cast<char*>(settings) + layout.offset;
    if (size) memcpy(field, bytes, size);
    // A text field has one byte more than its read size, which no value
    // reaches: a text stored without its NUL still ends there.
    if (layout.kind == SETTING_TEXT || layout.kind == SETTING_SCRAMBLED) {
        if (layout.fieldSize <= layout.readSize) return false;
        // The NUL goes at the read size and not after the value. A 34-byte "SERV" value with no
        // NUL of its own still ends at field[34].
        field[layout.readSize] = 0;
    }
    // Runs after the NUL is placed, because Descramble measures the text with strlen and changes
    // only the bytes before the first NUL.
    if (layout.kind == SETTING_SCRAMBLED) Descramble(field);
    return true;
}

void SetDefaultSettings(DeliverySettings* settings)
{
    // Zeroing leaves every text empty and every number 0, so smtpSecurity starts at 0, which is
    // plain SMTP.
    memset(settings, 0, sizeof *settings);
    settings->port = 25;
    // A missing "SMTP VERIFY" value therefore means the server's certificate is checked.
    settings->smtpVerify = 1;
}

int ClassifyWindowsVersion(unsigned platformId, unsigned major, unsigned minor)
{
    // These are the dwPlatformId values that Windows reports in its version information.
    enum { PLATFORM_WIN32S = 0, PLATFORM_WINDOWS = 1, PLATFORM_NT = 2 };
    switch (platformId) {
    case PLATFORM_WIN32S:
        return WINDOWS_CLASS_WIN32S;
    case PLATFORM_WINDOWS:
        // On the Windows 9x platform only the minor version tells the systems apart: 0 is 95, 10
        // is 98 and 90 is Me.
        if (minor == 0) return WINDOWS_CLASS_95;
        if (minor == 10) return WINDOWS_CLASS_98;
        if (minor == 90) return WINDOWS_CLASS_ME;
        return WINDOWS_CLASS_OTHER;
    case PLATFORM_NT:
        if (major == 3 || major == 4) return WINDOWS_CLASS_NT4;
        if (major == 5 && minor == 0) return WINDOWS_CLASS_2000;
        if (major == 5 && minor == 1) return WINDOWS_CLASS_XP;
        // NT with major 6 or above, or 5 with a minor above 1, falls into the other class.
        return WINDOWS_CLASS_OTHER;
    default:
        return WINDOWS_CLASS_OTHER;
    }
}
