// A gtest fixture that gives each test the delivery settings key to itself:
// whatever the key held is saved and the key removed before the test, and put
// back afterwards; the parent keys that the test creates are removed again.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "input/settings.h"

namespace {

// SetUp records whether these two parents exist, so TearDown deletes only the ones that were
// absent before the test.
const char kParentPath[] = "SOFTWARE\\Dravelstone";
const char kLibraryPath[] = "SOFTWARE\\Dravelstone\\ScannerLibrary";

// Opens the key under HKEY_LOCAL_MACHINE read-only just to learn whether it exists; the handle is
// closed at once.
bool KeyExists(const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

class SettingsKey : public ::testing::Test {
protected:
    // One value of the settings key as enumerated: its name, registry type and raw bytes. TearDown
    // replays it through RegSetValueExA.
    struct SavedValue {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Set by SetUp and read by TearDown; saved_ holds only the values directly in the settings
    // key, not those of its sub-keys.
    bool hadParent_ = false, hadLibrary_ = false, hadKey_ = false;
    std::vector<SavedValue> saved_;

    void SetUp() override
    {
        hadParent_ = KeyExists(kParentPath);
        hadLibrary_ = KeyExists(kLibraryPath);
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            hadKey_ = true;
            // Enumeration stops at the first index RegEnumValueA does not report as success, which
            // includes the end of the list. This first call asks only for the name, type and data
            // size.
            for (DWORD i = 0;; ++i) {
                char name[16384];
                DWORD nameLength = sizeof name, type = 0, dataLength = 0;
                if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, nullptr,
                                  &dataLength) != ERROR_SUCCESS)
                    break;
                // The buffer gets one byte more than the reported size; resize then trims it to
                // the byte count the second query actually returned.
                SavedValue value{name, type, std::vector<BYTE>(dataLength + 1)};
                DWORD got = dataLength;
                RegQueryValueExA(key, name, nullptr, nullptr, value.data.data(), &got);
                value.data.resize(got);
                saved_.push_back(value);
            }
            RegCloseKey(key);
        }
        // RegDeleteKeyA cannot remove a key that still has sub-keys, so the Security sub-key goes
        // first. Both results are ignored, so absent keys are not an error.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, SECURITY_KEY_PATH);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH);
        // A fatal failure in SetUp skips the test body, so no test runs on a key that could not be
        // cleared.
        ASSERT_FALSE(KeyExists(SETTINGS_KEY_PATH));
    }

    void TearDown() override
    {
        // Same order as in SetUp: whatever the test wrote is removed first, then the key is
        // recreated only if it existed before.
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, SECURITY_KEY_PATH);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH);
        if (hadKey_) {
            HKEY key;
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
            for (auto& value : saved_)
                RegSetValueExA(key, value.name.c_str(), 0, value.type, value.data.data(),
                               static_cast<DWORD>(value.data.size()));
            RegCloseKey(key);
        }
        // RegDeleteKeyA leaves a parent in place while other sub-keys remain under it.
        if (!hadLibrary_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kLibraryPath);
        if (!hadParent_) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParentPath);
    }

    // Into the key the layout reads the value from (the settings key, or
    // its Security sub-key).
    static void Set(const char* name, DWORD type, const void* data, size_t size)
    {
        // A value whose layout row names a sub-key is written under the Security sub-key; a name
        // with no row falls back to the settings key itself.
        const SettingLayout* row = FindSettingLayout(name);
        SetIn(row && row->subKey ? SECURITY_KEY_PATH : SETTINGS_KEY_PATH, name, type, data, size);
    }
    // Creates the key if needed. An ASSERT_EQ failure returns only from this helper, so the
    // calling test goes on running.
    static void SetIn(const char* path, const char* name, DWORD type, const void* data, size_t size)
    {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type,
                                                static_cast<const BYTE*>(data),
                                                static_cast<DWORD>(size)));
        RegCloseKey(key);
    }
    static void SetText(const char* name, const std::string& text)
    {
        // The size counts the terminating NUL, which REG_SZ data carries.
        Set(name, REG_SZ, text.c_str(), text.size() + 1);
    }
    static void SetBytes(const char* name, const std::string& bytes)
    {
        Set(name, REG_BINARY, bytes.data(), bytes.size());
    }
    static void SetDword(const char* name, DWORD value) { Set(name, REG_DWORD, &value, 4); }
    // Writes to the settings key itself even when the layout puts this value under the Security
    // sub-key.
    static void SetOpenKeyDword(const char* name, DWORD value)
    {
        SetIn(SETTINGS_KEY_PATH, name, REG_DWORD, &value, 4);
    }

    // Returns -1 when the key cannot be opened. Returns -2 when MailCount is missing, is not
    // REG_BINARY or is not exactly one byte. A value over 8 bytes fails the query and also gives
    // -2.
    static int StoredMailCount()
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return -1;
        BYTE value[8];
        DWORD size = sizeof value, type = 0;
        LONG status = RegQueryValueExA(key, "MailCount", nullptr, &type, value, &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_BINARY || size != 1) return -2;
        return value[0];
    }
};

}  // namespace
