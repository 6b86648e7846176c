/*
 * Unit tests for the delivery settings reader, run without the registry. They cover the defaults
 * that SetDefaultSettings writes and the classes ClassifyWindowsVersion gives for platform and
 * version numbers. They check that the SETTINGS_LAYOUT table is consistent. The remaining tests
 * hand raw bytes straight to StoreSettingValue, through a row found by FindSettingLayout, and
 * check field placement, size limits, NUL termination and the descrambling of the password.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "input/address_book.h"
#include "input/settings.h"

TEST(Settings, DefaultsAreEmptyWithPort25)
{
    DeliverySettings s;
    // Filling with 0x55 first means each checked field must really be written by
    // SetDefaultSettings, rather than happening to be zero.
    memset(&s, 0x55, sizeof s);
    SetDefaultSettings(&s);
    EXPECT_EQ(25, s.port);
    EXPECT_EQ(0, s.useAuth);
    EXPECT_STREQ("", s.serv);
    EXPECT_EQ(0, s.logWrite);
}

TEST(Settings, WindowsVersionClasses)
{
    // Rows are platform, major, minor and expected class. Platform 0 gives 1. Platform 1 with
    // version 4 gives 2, 3 or 4 for minor 0, 10 or 90, and 0 for other minors. Platform 2 gives 5
    // for 3.51 and 4.0, 6 for 5.0, 7 for 5.1 and 0 for later versions. Platform 3 gives 0.
    struct { unsigned platform, major, minor; int cls; } cases[] = {
        {0, 3, 10, 1}, {1, 4, 0, 2}, {1, 4, 10, 3}, {1, 4, 90, 4}, {1, 4, 3, 0},
        {2, 3, 51, 5}, {2, 4, 0, 5}, {2, 5, 0, 6}, {2, 5, 1, 7}, {2, 5, 2, 0},
        {2, 6, 1, 0}, {2, 10, 0, 0}, {3, 5, 1, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.cls, ClassifyWindowsVersion(c.platform, c.major, c.minor))
            << c.platform << " " << c.major << "." << c.minor;
}

TEST(SettingsLayout, EveryRowFitsItsFieldAndTextsKeepRoomForTheirNul)
{
    for (int i = 0; i < SETTINGS_LAYOUT_COUNT; ++i) {
        const SettingLayout& row = SETTINGS_LAYOUT[i];
        // Text and scrambled fields need one byte past the read size for the NUL that
        // StoreSettingValue writes; other kinds read exactly their field size.
        EXPECT_LE(row.offset + row.fieldSize, sizeof(DeliverySettings)) << row.valueName;
        bool text = row.kind == SETTING_TEXT || row.kind == SETTING_SCRAMBLED;
        EXPECT_EQ(text ? row.readSize + 1 : row.readSize, row.fieldSize) << row.valueName;
        // FindSettingLayout returning this very row shows no earlier row has the same name.
        EXPECT_EQ(&row, FindSettingLayout(row.valueName)) << "value names are unique";
    }
    // Lookup is by exact name, so the lower-case spelling of SERV is not found; the domain rows
    // stop before index 10.
    EXPECT_EQ(nullptr, FindSettingLayout("serv"));
    EXPECT_EQ(nullptr, FindSettingLayout("ACCEPT DOMAIN10"));
}

TEST(SettingsLayout, ValuesLandInTheirFields)
{
    DeliverySettings s;
    SetDefaultSettings(&s);
    // Raw bytes as the registry would return them. PORT is little-endian: 0x4b + 0x02 * 256 = 587.
    // Four 0xff bytes read as -1 for DEST NUM. The domain texts include their NUL in the size of
    // 10.
    struct { const char* name; const char* bytes; size_t size; } values[] = {
        {"PORT", "\x4b\x02", 2},
        {"MailCount", "\xc8", 1},
        {"DEST NUM", "\xff\xff\xff\xff", 4},
        {"ACCEPT DOMAIN08", "a.example", 10},
        {"BLOCK DOMAIN09", "b.example", 10},
        {"SMTP TIMEOUT", "\x5a\0\0\0", 4},
        {"SMTP SECURITY", "\x02\0\0\0", 4},
        {"SMTP TRACE", "\x01\0\0\0", 4},
    };
    for (auto& v : values)
        EXPECT_TRUE(StoreSettingValue(&s, *FindSettingLayout(v.name), v.bytes, v.size)) << v.name;
    EXPECT_EQ(587, s.port);
    EXPECT_EQ(200, s.mailCount);
    EXPECT_EQ(-1, s.destNum);
    // Index 9 staying empty shows that DOMAIN08 lands at index 8 and not beside it.
    EXPECT_STREQ("", s.acceptDomain[9]);
    EXPECT_STREQ("a.example", s.acceptDomain[8]);
    EXPECT_STREQ("b.example", s.blockDomain[9]);
    EXPECT_EQ(90u, s.smtpTimeoutSeconds);
    EXPECT_EQ(2u, s.smtpSecurity);
    EXPECT_EQ(1u, s.smtpTrace);
    // Absent, the certificate is checked; only a stored 0 switches it off.
    EXPECT_EQ(1u, s.smtpVerify);
    EXPECT_TRUE(StoreSettingValue(&s, *FindSettingLayout("SMTP VERIFY"), "\0\0\0\0", 4));
    EXPECT_EQ(0u, s.smtpVerify);
}

TEST(SettingsLayout, TooLongValuesKeepTheDefaultAndTextsWithoutNulStillEnd)
{
    DeliverySettings s;
    memset(&s, 'x', sizeof s);
    SetDefaultSettings(&s);
    // Four bytes exceed the two that PORT reads, so the store is refused and the default 25 stays.
    EXPECT_FALSE(StoreSettingValue(&s, *FindSettingLayout("PORT"), "\x19\0\0\0", 4));
    EXPECT_EQ(25, s.port);
    std::string serv(35, 's');
    // 35 bytes are one more than the SERV read size, so the value is refused and serv keeps its
    // empty default.
    EXPECT_FALSE(StoreSettingValue(&s, *FindSettingLayout("SERV"), serv.data(), serv.size()));
    EXPECT_STREQ("", s.serv);
    // 34 bytes without NUL fill the read size; the field's last byte ends them.
    memset(s.serv, 'y', sizeof s.serv);
    EXPECT_TRUE(StoreSettingValue(&s, *FindSettingLayout("SERV"), serv.data(), 34));
    EXPECT_EQ(34u, strlen(s.serv));
}

TEST(SettingsLayout, PasswordIsDescrambledAfterReading)
{
    // sizeof stored counts the NUL, so seven bytes are passed.
    char stored[] = "secret";
    Scramble(stored);
    DeliverySettings s;
    SetDefaultSettings(&s);
    EXPECT_TRUE(StoreSettingValue(&s, *FindSettingLayout("AUTHPASS"), stored, sizeof stored));
    EXPECT_STREQ("secret", s.authPass);
    // Without its NUL the scrambled text still ends inside the field.
    std::string full(258, 'z');
    // 258 bytes are accepted, so the password read size is 258; the strlen of 258 also shows no
    // descrambled byte became a NUL.
    EXPECT_TRUE(StoreSettingValue(&s, *FindSettingLayout("AUTHPASS"), full.data(), full.size()));
    EXPECT_EQ(258u, strlen(s.authPass));
}
