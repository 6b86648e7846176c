/*
 * Tests that SetDefaultSettings gives port 25 with auth, server and logging empty or zero, and
 * that ClassifyWindowsVersion maps platform, major and minor to class numbers.
 */
#include <gtest/gtest.h>
#include "input/settings.h"

TEST(Settings, DefaultsAreEmptyWithPort25)
{
    DeliverySettings s;
    // The 0x55 fill means each checked field passes only if SetDefaultSettings writes it itself.
    memset(&s, 0x55, sizeof s);
    SetDefaultSettings(&s);
    EXPECT_EQ(25, s.port);
    EXPECT_EQ(0, s.useAuth);
    EXPECT_STREQ("", s.serv);
    EXPECT_EQ(0, s.logWrite);
}

TEST(Settings, WindowsVersionClasses)
{
    // Class 0 is expected for every triple without a listed class, such as 2 5.2, 2 10.0 or
    // platform 3.
    struct { unsigned platform, major, minor; int cls; } cases[] = {
        {0, 3, 10, 1}, {1, 4, 0, 2}, {1, 4, 10, 3}, {1, 4, 90, 4}, {1, 4, 3, 0},
        {2, 3, 51, 5}, {2, 4, 0, 5}, {2, 5, 0, 6}, {2, 5, 1, 7}, {2, 5, 2, 0},
        {2, 6, 1, 0}, {2, 10, 0, 0}, {3, 5, 1, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.cls, ClassifyWindowsVersion(c.platform, c.major, c.minor))
            << c.platform << " " << c.major << "." << c.minor;
}
