// Writes a few valid inputs for each fuzz target into <out>/<target>/, so the
// fuzzers start from the shapes the mailer really sees. Each target reads
// its own input layout (see the targets' LLVMFuzzerTestOneInput).
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include "input/job_file.h"

namespace {

// Corpus root folder, set from the command line before any Write call.
std::string g_out;

// Writes one seed file as <root>/<target>/<name>; the folder is created on each call and the mkdir
// result is ignored, so a folder that already exists is fine.
void Write(const std::string& target, const std::string& name, const std::string& bytes)
{
    std::string folder = g_out + "/" + target;
    mkdir(folder.c_str(), 0755);
    std::string path = folder + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    // A file that cannot be opened is reported and skipped, and the remaining seeds are still
    // written.
    if (!file) {
        perror(path.c_str());
        return;
    }
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Returns whatever BuildJobFile wrote into bytes; its success flag is not checked.
std::string JobFile(const JobFileTexts& texts)
{
    std::string bytes;
    BuildJobFile(texts, &bytes);
    return bytes;
}

}  // namespace

// Needs exactly one argument, the corpus folder, and exits with 2 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    mkdir(g_out.c_str(), 0755);

    // Job files: first byte 0 selects the raw parse, then a language id.
    JobFileTexts full = {"Taro Yamada", " taro@example.jp , x", "1,2, a@example.com ,,3",
                         "Scan", "Hello\r\n.\r\nBye", {"--", "Scanner", "Room 4", nullptr}, 1};
    // Sender name, subject, body and signature are left out, so the parser has to fill them from
    // the delivery settings.
    JobFileTexts defaults = {nullptr, "5", "b@example.org", nullptr, nullptr, {}, 0};
    JobFileTexts sjis = {"\x93\xfa\x96\x7b", "7", "\x82\xa0@example.jp",
                         "\x8c\x8f\x96\xbc", "\x96\x7b\x95\xb6\r\nline", {"\x8f\x90\x96\xbc"}, 1};
    // The prefix needs an explicit length because its first byte is NUL; byte 0 % 3 is 0 and
    // selects the raw parse, and the next two bytes form the language id 0x11 | 0x04 << 8 =
    // 0x0411.
    Write("job_file", "full", std::string("\x00\x11\x04", 3) + JobFile(full));
    // Here the language id is 0x09 | 0x04 << 8 = 0x0409.
    Write("job_file", "defaults", std::string("\x00\x09\x04", 3) + JobFile(defaults));
    Write("job_file", "sjis", std::string("\x00\x11\x04", 3) + JobFile(sjis));
    // First byte 1 selects mode 1, so this text goes through TrimList and JoinLines with blank
    // items, an empty item and a run of CRs.
    Write("job_file", "trim", std::string("\x01 a , b,, ,c \r\n\r\rd"));

    // The explicit length of 6 keeps the leading NUL in the prefix.
    Write("address_book", "destinations",
          std::string("\x00\x40\x03\x10\x20\x30", 6) +
              "1;Taro;taro@example.jp\n2;Hanako;hanako@example.jp\r\n\n003;;x@example.com\n");
    Write("address_book", "senders",
          std::string("\x01\x40\x03\x10\x20\x30", 6) +
              "1;Admin;admin@example.jp;admin;\x75\x68\x6e\x7a\x70\r\n2;Other;o@example.jp;;\n");

    // The length of 7 is given because the prefix holds NUL bytes.
    Write("encodings", "base64", std::string("\x10\x00\x50\x00\x02\x05\x07", 7) + "SGVsbG8=\r\nV29ybGQ=");
    Write("encodings", "sjis", std::string("\x40\x00\x50\x00\x02\x05\x07", 7) +
                                   "ab\x82\xa0\x82\xa2\r\n\x88\x9f\xb1 c");

    // Targets that read their input through FuzzedDataProvider: texts from
    // the front separated by backslashes, numbers from the back.
    Write("prepare", "body", std::string("Taro\\taro@example.jp\\20240101\\Subject\\") +
                                 "Dear $NAME\r\n.\r\n..x\nline\r\r\n$ADDR." +
                                 std::string("\x01\x00\x01\x01", 4));
    Write("prepare", "sjis", std::string("\x93\xfa\\.a@b\\0001\\\x8c\x8f\\") +
                                 "\x96\x7b\x95\xb6\r\n.\x82\xa0\r\n$NAME" +
                                 std::string("\x01\x00\x01\x01", 4));

    // The pattern and the name are each 12 bytes, with a NUL between them after the 0x05 byte, so
    // 26 is needed; a plain string literal would stop at that NUL.
    Write("recipients", "filter", std::string("\x05*.example.jp\x00" "a.EXAMPLE.jp", 26) +
                                      std::string(16, '\x01') + "1,2,x@example.jp, ,009");

    // The length of 2 keeps the leading NUL.
    Write("smtp_reply", "ehlo", std::string("\x00\x02", 2) +
                                    "250-host\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n250 HELP\r\n");
    Write("smtp_reply", "format", std::string("\x01", 1) + "MAIL FROM:<%s>\r\n\\" +
                                      "a\r@b\n.c");
    Write("smtp_reply", "cram", std::string("\x02", 1) + "user" + "\\" + "secret" + "\\" +
                                    "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n");

    Write("report", "lists", std::string(48, '\x02') + "Body\\nline\\\\n" + "\\" +
                                 "C:\\Program Files\\Scan\\" + "\\" + "Taro,,Hanako," + "\\" +
                                 "taro@example.jp,x@example.com,hanako@example.jp,");

    Write("command_line", "send", std::string("\x01") + "-F20240101_0001.tif");
    Write("command_line", "check", std::string("\x01") + "-d..scan.pdf");
    // The first byte is NUL, so it is built with std::string(1, '\0') instead of being written
    // inside a literal.
    Write("command_line", "notice", std::string(1, '\0') + "-E  -12");
    Write("command_line", "sjis", std::string("\x01") + "-F\x95\x5c.tif");
    return 0;
}
