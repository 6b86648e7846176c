// Delivery settings: the registry values shared with setup and the mail
// configuration program, and the folders derived from them.
#pragma once
#include "common/core/checked_path.h"
#include <cstddef>
#include <cstdint>
#include "common/core/path.h"
#include "common/core/settings_key.h"

// The sub-key that holds the TLS settings. The settings key lets every
// account set values (the configuration program runs as an ordinary user),
// so settings that decide whether scans and credentials go out encrypted
// and to an authenticated server live below it, in a key that only
// administrators may change (setup gives it that access list). Without the
// sub-key the mailer behaves as before TLS existed: plain SMTP.
#define SECURITY_SUBKEY_NAME "Security"
#define SECURITY_KEY_PATH SETTINGS_KEY_PATH "\\" SECURITY_SUBKEY_NAME
// "SMTP SECURITY" of a sub-key that exists but cannot be read: refused like
// any unknown value, so nothing goes out in clear by mistake.
#define SMTP_SECURITY_UNREADABLE 0xFFFFFFFFu

// The folders inside the install folder where scan jobs wait and logs grow,
// and where a run keeps its recipient and message files. The install folder
// itself holds the programs and is not writable by ordinary users (a
// library put beside a program would run in every account that starts
// it): everything a run writes goes into these three, which setup opens.
#define SPOOL_FOLDER_NAME "Spool"
#define LOG_FOLDER_NAME "Log"
#define WORK_FOLDER_NAME "Work"

// Every text field has one byte more than the registry read size, so that a
// value stored without its NUL still ends in one.
struct DeliverySettings {
    char installPath[261];
    uint8_t mailCount;
    int32_t destNum;
    int32_t fromNum;
    char adminAddr[66];
    char adminName[34];
    char serv[35];
    uint16_t port;                  // default 25
    int32_t useAuth;
    char authName[259];
    char authPass[259];             // descrambled right after reading
    int32_t blockNo;                // 0 off, 1 accept list, 2 block list
    char acceptDomain[10][66];
    char blockDomain[10][66];
    char subject[1026];
    char body[7002];
    char signature[502];
    int32_t logWrite;               // 0 to 3
    // Not written by the configuration program: an administrator may set
    // "SMTP TIMEOUT" (seconds, 32-bit) to bound every network wait; 0 keeps
    // the standard waits of RFC 5321 section 4.5.3.2.
    uint32_t smtpTimeoutSeconds;
    // "SMTP SECURITY": 0 plain SMTP, 1 STARTTLS required, 2 TLS from the
    // first byte (port 465). Anything else is refused, never sent in clear.
    uint32_t smtpSecurity;
    // "SMTP VERIFY": 0 accepts any server certificate (a self-signed one);
    // absent or any other value checks the chain and the host name.
    uint32_t smtpVerify;
    // "SMTP TRACE": 1 appends each run's SMTP dialogue to the transcript
    // file in the log folder.
    uint32_t smtpTrace;
};

struct DeliveryFolders {
    char installDir[PATH_SIZE];
    char spoolDir[PATH_SIZE];
    char logDir[PATH_SIZE];
    char workDir[PATH_SIZE];        // the run's recipient and message files
    char addressBookDir[PATH_SIZE];
    // The same folders for the checked opens: where each must really be.
    CheckedFolder spool;
    CheckedFolder log;
    CheckedFolder work;
    CheckedFolder addressBook;
    bool installRefused;            // the installation folder may be changed by others
    char refusal[PATH_SIZE + 200];  // why the run must not use its folders; empty when it may
};

// How a value is stored and read back. Every value is read as raw bytes of
// its read size whatever its registry type; the kind says what the bytes
// mean and how a writer stores them.
enum SettingKind {
    SETTING_TEXT,           // REG_SZ with its NUL
    SETTING_DWORD,          // REG_DWORD, 32-bit little-endian number
    SETTING_BINARY_NUMBER,  // REG_BINARY, little-endian number of the read size
    SETTING_SCRAMBLED,      // REG_BINARY, a scrambled text with its NUL
};

struct SettingLayout {
    const char* valueName;
    size_t offset;          // of the field in DeliverySettings
    size_t fieldSize;       // bytes of that field
    uint32_t readSize;      // bytes read; the field has room for one more
    SettingKind kind;
    bool createsKey;        // read through a key that is created when missing
    const char* subKey = nullptr;  // null: the settings key; else its sub-key of that name
};

// Every value of the settings key the mailer reads, in the order it reads
// them: "InstallPath", "MailCount" and the rest, then "SMTP TIMEOUT",
// "SMTP SECURITY" and "SMTP VERIFY" (both in the Security sub-key) and
// "SMTP TRACE".
extern const SettingLayout SETTINGS_LAYOUT[];
extern const int SETTINGS_LAYOUT_COUNT;

// The row of a value name (exact case), or null.
const SettingLayout* FindSettingLayout(const char* valueName);

// Takes the raw bytes of one value into its field when they fit the read
// size; a scrambled text is descrambled in place. False (the field keeps
// what it held) when they do not fit. A value shorter than the read size
// overwrites only its own bytes.
bool StoreSettingValue(DeliverySettings* settings, const SettingLayout& layout,
                       const void* bytes, size_t size);

// Fills the documented defaults (everything empty or 0, port 25, the
// server's certificate checked).
void SetDefaultSettings(DeliverySettings* settings);

// Windows version classes. Classes above WINDOWS_CLASS_NT4 (Windows 2000
// and XP) keep the address books in the shared documents folder and create
// the run's folders with the open access list.
enum WindowsClass {
    WINDOWS_CLASS_OTHER = 0,
    WINDOWS_CLASS_WIN32S = 1,
    WINDOWS_CLASS_95 = 2,
    WINDOWS_CLASS_98 = 3,
    WINDOWS_CLASS_ME = 4,
    WINDOWS_CLASS_NT4 = 5,          // NT 3 and 4
    WINDOWS_CLASS_2000 = 6,
    WINDOWS_CLASS_XP = 7,
};

// The WindowsClass of a system version.
int ClassifyWindowsVersion(unsigned platformId, unsigned major, unsigned minor);
