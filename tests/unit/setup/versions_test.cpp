#include <gtest/gtest.h>

#include "engine/versions.h"

namespace {

struct VersionCase {
    const char* a;
    const char* b;
    int expected;
};

const VersionCase kCases[] = {
    {"1.2", "1.2.0", -1},            // running out of components first is smaller
    {"2.0.0", "10.0.0", -1},         // numbers, not texts
    {"1.10.0", "1.9.9", 1},
    {"1.0.3", "1.0.3\r\n", 0},       // the third component ends at CR or LF
    {"1.0.3\n7", "1.0.3", 0},
    {"1.0", "1.0\r\n", 0},           // the second ends at "." only: "0\r\n" reads as 0
    {"", "", 0},
    {nullptr, "", 0},
    {"", "0", -1},
    {"1.0.0.5", "1.0.0.9", 0},       // a fourth component is ignored
    {"1.0.3", "1.0.4", -1},
    {"3.0.0", "2.9.9", 1},
    {" 1.+2.3", "1.2.3", 0},         // blanks and signs as atoi reads them
    {"1.-1.0", "1.0.0", -1},
    {"x.y.z", "0.0.0", 0},           // no digits read as 0
    {"2beta.0.0", "2.0.0", 0},       // only the leading digits count
    {"1..2", "1.2", 0},              // separators in a row count as one
    {".1.2", "1.2", 0},
    {"1.", "1.0", -1},               // "1." has one component only
    {"99999999999.0", "2147483647.0", 0},   // saturates instead of overflowing
};

TEST(CompareVersions, TableOfCasesBothWays)
{
    for (const VersionCase& c : kCases) {
        EXPECT_EQ(c.expected, CompareVersions(c.a, c.b)) << (c.a ? c.a : "(null)") << " vs " << c.b;
        EXPECT_EQ(-c.expected, CompareVersions(c.b, c.a)) << c.b << " vs " << (c.a ? c.a : "(null)");
    }
}

TEST(CompareVersions, ReadsNothingBeyondTheTerminator)
{
    // A version cut right after a separator, with bytes that must not be read after it.
    char buffer[8] = {'1', '.', '2', '.', '\0', '9', '.', '9'};
    EXPECT_EQ(-1, CompareVersions(buffer, "1.2.0"));
}

}  // namespace
