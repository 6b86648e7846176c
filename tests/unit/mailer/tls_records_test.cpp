#include <gtest/gtest.h>

#include <string>

#include "smtp/tls_records.h"

namespace {

long RecordSize(const std::string& bytes)
{
    return TlsRecordSize(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Record(unsigned char type, size_t payload)
{
    std::string r;
    r += char(type);
    r += "\x03\x03";
    r += char(payload >> 8);
    r += char(payload & 0xFF);
    return r + std::string(payload, 'x');
}

}  // namespace

TEST(TlsRecords, RecordSizeFromTheHeader)
{
    EXPECT_EQ(0, RecordSize(""));
    EXPECT_EQ(0, RecordSize(std::string("\x16\x03\x03\x00", 4)));
    EXPECT_EQ(5 + 0x0123, RecordSize(std::string("\x17\x03\x03\x01\x23", 5)));
    EXPECT_EQ(long(TLS_MAX_RECORD_SIZE), RecordSize(Record(23, TLS_MAX_RECORD_PAYLOAD)));
    // No TLS record: a plain reply, an unknown type, another major version,
    // a payload beyond the limit.
    EXPECT_EQ(-1, RecordSize("250 ok\r\n"));
    EXPECT_EQ(-1, RecordSize(std::string("\x19\x03\x03\x00\x01", 5)));
    EXPECT_EQ(-1, RecordSize(std::string("\x16\x02\x00\x00\x01", 5)));
    EXPECT_EQ(-1, RecordSize(Record(23, TLS_MAX_RECORD_PAYLOAD + 1).substr(0, 5)));
}

TEST(TlsRecords, CompleteRecordsPrefix)
{
    std::string two = Record(22, 10) + Record(20, 1);
    auto length = [](const std::string& s) {
        return TlsCompleteRecordsLength(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    EXPECT_EQ(long(two.size()), length(two));
    EXPECT_EQ(21, length(two + Record(22, 100).substr(0, 20)));     // the cut third waits
    EXPECT_EQ(15, length(two.substr(0, 17)));
    EXPECT_EQ(0, length(two.substr(0, 3)));
    EXPECT_EQ(-1, length(two + "garbage"));
}

TEST(TlsRecords, EhloKeyword)
{
    struct {
        const char* reply;
        bool offered;
    } cases[] = {
        {"250-mail.example.com\r\n250-PIPELINING\r\n250 STARTTLS\r\n", true},
        {"250-mail.example.com\r\n250-starttls\r\n250 HELP\r\n", true},
        {"250-mail.example.com\r\n250-STARTTLS PARAM\r\n250 HELP\r\n", true},
        // The first line is the server's name and greeting, no extension.
        {"250 STARTTLS\r\n", false},
        {"250-mail.example.com\r\n250-XSTARTTLS\r\n250 STARTTLSX\r\n", false},
        {"250-mail.example.com\r\n250-AUTH PLAIN STARTTLS\r\n250 HELP\r\n", false},
        {"250-x\r\n250-STARTT", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.offered, EhloOffersKeyword(c.reply, std::string(c.reply).size(), "STARTTLS")) << c.reply;
}

TEST(TlsRecords, Ipv4Literals)
{
    for (const char* yes : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.1.2.3"})
        EXPECT_TRUE(IsIpv4Literal(yes)) << yes;
    for (const char* no : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4.", "1234.1.1.1",
                           "mail.1.2.3"})
        EXPECT_FALSE(IsIpv4Literal(no)) << no;
    EXPECT_FALSE(IsIpv4Literal(nullptr));
}

TEST(TlsRecords, IpLiterals)
{
    struct { const char* host; int length; std::string bytes; } cases[] = {
        {"127.0.0.1", 4, std::string("\x7f\0\0\x01", 4)},
        {"::1", 16, std::string(15, '\0') + "\x01"},
        {"::", 16, std::string(16, '\0')},
        {"2001:db8::8:800:200c:417a", 16,
         std::string("\x20\x01\x0d\xb8\0\0\0\0\0\x08\x08\0\x20\x0c\x41\x7a", 16)},
        {"FE80:0:0:0:0:0:0:1", 16, std::string("\xfe\x80", 2) + std::string(13, '\0') + "\x01"},
        {"1::", 16, std::string("\0\x01", 2) + std::string(14, '\0')},
        {"::ffff:192.0.2.1", 16, std::string(10, '\0') + std::string("\xff\xff\xc0\0\x02\x01", 6)},
        // Host names and malformed forms are no literals.
        {"localhost", 0, ""}, {"mail.example.com", 0, ""}, {"", 0, ""}, {"1.2.3", 0, ""},
        {"256.0.0.1", 0, ""}, {":::", 0, ""}, {"1:2:3:4:5:6:7:8:9", 0, ""}, {"1::2::3", 0, ""},
        {"12345::1", 0, ""}, {"1:2:3:4:5:6:7", 0, ""}, {"1:2:3:4:5:6:7:8::", 0, ""}, {"1:", 0, ""},
        {":1", 0, ""}, {"[::1]", 0, ""}, {"fe80::1%1", 0, ""}, {"::1.2.3.4.5", 0, ""}, {"g::1", 0, ""},
        {"1:2:3:4:5:6:7:1.2.3.4", 0, ""},
    };
    for (const auto& c : cases) {
        unsigned char bytes[16];
        EXPECT_EQ(c.length, ParseIpLiteral(c.host, bytes)) << c.host;
        EXPECT_EQ(c.length != 0, IsIpLiteral(c.host)) << c.host;
        if (c.length) {
            EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(bytes), size_t(c.length))) << c.host;
        }
    }
}

TEST(TlsRecords, IpAddressEntriesOfACertificate)
{
    const unsigned char v4[4] = {127, 0, 0, 1};
    unsigned char v6[16] = {0};
    v6[15] = 1;
    unsigned char mapped[16] = {0};
    mapped[10] = mapped[11] = 0xFF;
    mapped[12] = 127;
    mapped[15] = 1;
    EXPECT_TRUE(IpEntryMatches("127.0.0.1", v4, 4));
    EXPECT_TRUE(IpEntryMatches("::1", v6, 16));
    EXPECT_TRUE(IpEntryMatches("0:0:0:0:0:0:0:1", v6, 16));
    EXPECT_FALSE(IpEntryMatches("127.0.0.2", v4, 4));
    // Families do not match each other, nor does a name or a cut entry.
    EXPECT_FALSE(IpEntryMatches("127.0.0.1", mapped, 16));
    EXPECT_FALSE(IpEntryMatches("::ffff:127.0.0.1", v4, 4));
    EXPECT_FALSE(IpEntryMatches("localhost", v4, 4));
    EXPECT_FALSE(IpEntryMatches("127.0.0.1", v4, 3));
    EXPECT_FALSE(IpEntryMatches("127.0.0.1", nullptr, 0));
}

TEST(TlsRecords, NamesOfWhatWasNegotiated)
{
    char text[64];
    TlsProtocolName(0x800, text, sizeof text);
    EXPECT_STREQ("TLS 1.2", text);
    TlsProtocolName(0x80, text, sizeof text);
    EXPECT_STREQ("TLS 1.0", text);
    TlsProtocolName(0x4, text, sizeof text);
    EXPECT_STREQ("TLS (0x4)", text);
    TlsCipherName(0x6610, 256, text, sizeof text);
    EXPECT_STREQ("AES-256 (256 bits)", text);
    TlsCipherName(0x1234, 1, text, sizeof text);
    EXPECT_STREQ("cipher 0x1234 (1 bits)", text);
    for (int f = TLS_FAILURE_UNKNOWN_MODE; f <= TLS_FAILURE_CERTIFICATE; ++f)
        EXPECT_EQ(0, std::string(TlsFailureText(f)).compare(0, 5, "TLS: ")) << f;
}
