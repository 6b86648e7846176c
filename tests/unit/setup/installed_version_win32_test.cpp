// ReadInstalledVersion against real keys of the test prefix's registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "engine/installed_version_win32.h"

namespace {

// Every test key lives under this per-user root, and the destructor removes it again.
const char kRoot[] = "Software\\TarnwickTest\\InstalledVersion";

struct TestKey {
    std::string path;
    // Any leftover key from an earlier run or case is deleted first, so each case starts with an
    // empty key.
    explicit TestKey(const char* name) : path(std::string(kRoot) + "\\" + name)
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
        HKEY key;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                                 nullptr, &key, nullptr));
        RegCloseKey(key);
    }
    ~TestKey()
    {
        RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, kRoot);                     // once empty
        // RegDeleteKeyA does not delete a key that still has subkeys, so each parent goes only
        // once nothing is left under it.
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\TarnwickTest");
    }
    // Stores the bytes as given: with or without a terminator.
    void Set(const char* name, const void* data, DWORD size, DWORD type = REG_SZ)
    {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_WRITE, &key));
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, (const BYTE*)data, size));
        RegCloseKey(key);
    }
    // The size includes the terminating NUL.
    void SetText(const char* name, const char* text) { Set(name, text, (DWORD)strlen(text) + 1); }
    int Read(char* version, int size, const char* valueName = "Version")
    {
        return ReadInstalledVersion(HKEY_CURRENT_USER, path.c_str(), valueName, version, size);
    }
};

TEST(ReadInstalledVersion, MissingKeyGivesMinusOne)
{
    char version[64] = "stale";
    // A missing key returns INSTALLED_KEY_MISSING and clears the caller's buffer, overwriting
    // "stale".
    EXPECT_EQ(INSTALLED_KEY_MISSING, ReadInstalledVersion(HKEY_CURRENT_USER, "Software\\TarnwickTest\\NoSuchKey",
                                                          "Version", version, sizeof version));
    EXPECT_STREQ("", version);
}

struct InstallPathCase {
    const char* versionValue;   // null: no Version value
    const char* installPath;    // null: no install path value
    const char* installName;    // the install path's value name as stored
    int expected;
    const char* expectedText;
};

// A Version value wins when present. Without one, an install path that starts with a drive letter
// counts as version "1.0". A UNC path, a one-character path, an empty path or no value at all give
// unknown.
const InstallPathCase kCases[] = {
    {"2.0.0", nullptr, nullptr, INSTALLED_VERSION_READ, "2.0.0"},
    {"0.9.0", "C:\\Tarnwick", "InstallPath", INSTALLED_VERSION_READ, "0.9.0"},
    {"", nullptr, nullptr, INSTALLED_VERSION_READ, ""},          // an empty value is still read
    {nullptr, "C:\\Tarnwick", "InstallPath", INSTALLED_VERSION_READ, "1.0"},
    {nullptr, "D:\\", "INSTALLPATH", INSTALLED_VERSION_READ, "1.0"},   // value names match in any case
    {nullptr, "\\\\server\\share\\Tarnwick", "InstallPath", INSTALLED_VERSION_UNKNOWN, ""},
    {nullptr, "C", "InstallPath", INSTALLED_VERSION_UNKNOWN, ""},
    {nullptr, "", "InstallPath", INSTALLED_VERSION_UNKNOWN, ""},
    {nullptr, nullptr, nullptr, INSTALLED_VERSION_UNKNOWN, ""},   // an empty key
};

TEST(ReadInstalledVersion, VersionOrInstallPathOrNothing)
{
    for (const InstallPathCase& c : kCases) {
        // Each case builds the key afresh, and the key is deleted at the end of each loop
        // iteration, so values never carry over between cases.
        TestKey key("Case");
        if (c.versionValue) key.SetText("Version", c.versionValue);
        if (c.installPath) key.SetText(c.installName, c.installPath);
        char version[64] = "stale";
        EXPECT_EQ(c.expected, key.Read(version, sizeof version))
            << (c.versionValue ? c.versionValue : "-") << " / " << (c.installPath ? c.installPath : "-");
        EXPECT_STREQ(c.expectedText, version);
    }
}

TEST(ReadInstalledVersion, AVersionThatDoesNotFitIsNotCut)
{
    TestKey key("Long");
    key.SetText("Version", "10.20.30");
    char version[8] = "stale";   // "10.20.30" needs 9 bytes
    // The version that does not fit gives unknown and an empty buffer, not a truncated "10.20.3".
    EXPECT_EQ(INSTALLED_VERSION_UNKNOWN, key.Read(version, sizeof version));
    EXPECT_STREQ("", version);
    char exact[9];
    EXPECT_EQ(INSTALLED_VERSION_READ, key.Read(exact, sizeof exact));
    EXPECT_STREQ("10.20.30", exact);
    // With a drive-letter install path beside it, the installation still counts.
    key.SetText("InstallPath", "C:\\Tarnwick");
    // The 8-byte buffer still fits "1.0", so the fallback to the install path applies when Version
    // cannot be read.
    EXPECT_EQ(INSTALLED_VERSION_READ, key.Read(version, sizeof version));
    EXPECT_STREQ("1.0", version);
}

TEST(ReadInstalledVersion, ValueWithoutTerminatorIsTerminated)
{
    TestKey key("Unterminated");
    // Five bytes with no NUL stored.
    key.Set("Version", "1.2.3", 5);
    char version[6];
    memset(version, 'x', sizeof version);
    EXPECT_EQ(INSTALLED_VERSION_READ, key.Read(version, sizeof version));
    EXPECT_STREQ("1.2.3", version);
    // Five bytes without a terminator do not fit five bytes.
    char tight[5];
    // The value needs six bytes, five plus the terminator the reader adds.
    EXPECT_EQ(INSTALLED_VERSION_UNKNOWN, key.Read(tight, sizeof tight));
    EXPECT_STREQ("", tight);
}

TEST(ReadInstalledVersion, OtherValueNamesAreAskedFor)
{
    TestKey key("Named");
    key.SetText("ProductVersion", "3.1.0");
    char version[64];
    EXPECT_EQ(INSTALLED_VERSION_READ, key.Read(version, sizeof version, "ProductVersion"));
    EXPECT_STREQ("3.1.0", version);
    // Only the requested name is read; the value under another name is not used.
    EXPECT_EQ(INSTALLED_VERSION_UNKNOWN, key.Read(version, sizeof version, "Version"));
}

}  // namespace
