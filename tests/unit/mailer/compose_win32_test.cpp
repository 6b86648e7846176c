/*
 * Tests the Windows composer. ComposeMessage writes a MIME message for a run id into a temporary
 * file in a folder and leaves its open handle in the MailJob. With a scan attached, the job also
 * records the scan's handle and the offset where its base64 lines belong. EmitMessage then streams
 * the whole message through a sink callback with the scan's lines spliced in at that offset. The
 * Compose fixture fills the attachment fields in SetUp and creates and opens a scan in Attach.
 * ComposeAndRead checks that the file, the emitted message and the offset agree, and TearDown
 * demands an empty scratch folder afterwards. A last test checks the date and message id built
 * from the local clock.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include "compose/compose_win32.h"
#include "compose/encodings.h"
#include "compose/mail_date_win32.h"
#include "scratch_win32.h"

namespace {

// Shared by the fixture's attachment fields and by the expected texts below, so both sides build
// the same delimiter lines.
const char BOUNDARY[] = "_Zq3(x)+_,-./:=?";

// Expects the handle to stand at offset 0 on entry and rewinds it again before returning, so a
// later EmitMessage still reads from the start.
std::string ReadWhole(HANDLE file)
{
    std::string bytes;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    // The position is checked before rewinding, because ComposeMessage must leave the message file
    // at its start.
    SetFilePointerEx(file, zero, &position, FILE_CURRENT);
    EXPECT_EQ(0, position.QuadPart) << "message file left at its start";
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
    return bytes;
}

// The same seed always rebuilds the same bytes, which lets a test recompute expected text from the
// seed alone.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The base64 text of data as the message carries it: 76-character lines,
// CR LF after each full one.
std::string Lines(const std::string& data)
{
    // The buffer allows 4 characters per 3 bytes plus slack for the padded last group; e.g. 58
    // bytes give 19*4+8 = 84 bytes of room for 80 characters. The string is then cut to the length
    // Base64Encode returns.
    std::string one(data.size() / 3 * 4 + 8, '\0');
    one.resize(Base64Encode(reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int32_t>(data.size()), &one[0]));
    std::string out;
    for (size_t at = 0; at < one.size(); at += 76) {
        out += one.substr(at, 76);
        // CR LF follows only a full 76-character line. 57 bytes give 76 characters plus CR LF
        // (78), while 58 bytes give 76, CR LF, then 4 characters with no break after them.
        if (at + 76 <= one.size()) out += "\r\n";
    }
    return out;
}

// Expected head of a message with parts; each part below opens with "--" and the boundary.
const std::string TOP_HEADER = std::string("MIME-Version: 1.0\r\n"
                                           "Content-Transfer-Encoding: 7bit\r\n"
                                           "Content-Type: multipart/mixed; boundary=\"") +
                               BOUNDARY + "\"\r\nX-Mailer: Tarnwick Version 2.0.0\r\n\r\n";
// The body text from SetUp, followed by CR LF and a blank line before the next delimiter.
const std::string TEXT_PART = std::string("--") + BOUNDARY +
                              "\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                              "Content-Transfer-Encoding: 7bit\r\n\r\n"
                              "Scan attached.\r\n.. dotted\r\n\r\n";
const std::string ATTACHMENT_HEADER = std::string("--") + BOUNDARY +
                                      "\r\nContent-Type: image/tiff; name=\"Scan 0001.tif\"\r\n"
                                      "Content-Disposition: attachment;\r\n"
                                      " filename=\"Scan 0001.tif\"\r\n"
                                      "Content-Transfer-Encoding: base64\r\n\r\n";
// CR LF ends the last base64 line. After a blank line comes the closing delimiter with its
// trailing "--". With an empty scan, this follows TEXT_PART directly.
const std::string CLOSING = std::string("\r\n\r\n--") + BOUNDARY + "--\r\n\r\n";

// Appends each block to the std::string passed as context and never refuses.
bool AppendTo(void* text, const char* bytes, size_t length)
{
    static_cast<std::string*>(text)->append(bytes, length);
    return true;
}

// The message as the send loop would send it.
std::string Emit(const MailJob& job)
{
    std::string text;
    EXPECT_TRUE(EmitMessage(job, AppendTo, &text));
    return text;
}

// A sink that takes `allowed` blocks and refuses the next one.
struct RefusingSink {
    explicit RefusingSink(int allowedBlocks) : allowed(allowedBlocks) {}
    int allowed;
    // Counts every call, the refused one included.
    int calls = 0;
    std::string taken;
};

// Calls are numbered from 0, so with allowed = 2 the first two blocks are taken and the third
// returns false. calls is incremented even then, so it ends at allowed + 1.
bool RefuseAfter(void* context, const char* bytes, size_t length)
{
    RefusingSink* sink = static_cast<RefusingSink*>(context);
    if (sink->calls++ >= sink->allowed) return false;
    sink->taken.append(bytes, length);
    return true;
}

class Compose : public ::testing::Test {
protected:
    std::unique_ptr<MailJob> job{new MailJob()};
    std::unique_ptr<MailAttachments> attachments{new MailAttachments()};
    ScratchFolder scratch{"compose"};
    // A fixed C copy of the scratch path, passed to ComposeMessage as its folder.
    char folder[MAX_PATH] = {};
    std::string scanPath;
    // INVALID_HANDLE_VALUE means no scan is open, and TearDown only closes a real handle.
    HANDLE scan = INVALID_HANDLE_VALUE;

    void SetUp() override
    {
        // These values reproduce TOP_HEADER, TEXT_PART and ATTACHMENT_HEADER. Until Attach sets
        // attachmentCount to 1, the text-only layout is expected.
        ASSERT_TRUE(IsFolder(scratch.path));
        snprintf(folder, sizeof folder, "%s", scratch.path.c_str());
        CopyField(job->bodyText, "Scan attached.\r\n.. dotted");
        CopyField(attachments->mimeVersion, "1.0");
        CopyField(attachments->transferEncoding, "7bit");
        CopyField(attachments->textContentType, "text/plain; charset=us-ascii");
        CopyField(attachments->boundary, BOUNDARY);
        CopyField(attachments->attachmentNames[0], "Scan 0001.tif");
        CopyField(attachments->attachmentTypes[0], "image/tiff");
    }

    void TearDown() override
    {
        // Both handles are closed before the scan is deleted. The scan was opened without sharing,
        // and closing the message handle removes the message file. Only then can RemoveDirectoryA
        // succeed on an empty folder.
        if (scan != INVALID_HANDLE_VALUE) CloseHandle(scan);
        if (job->partFiles[0]) CloseHandle(job->partFiles[0]);
        if (!scanPath.empty()) DeleteFileA(scanPath.c_str());
        EXPECT_TRUE(RemoveDirectoryA(folder)) << "a temporary file was left behind";
    }

    // Writes the scan file and opens it for reading as the run does.
    void Attach(const std::string& data)
    {
        scanPath = std::string(folder) + "\\Scan 0001.tif";
        // The file is written and closed first, then reopened read-only with share mode 0, so
        // nothing else can open it while compose reads it.
        HANDLE w = CreateFileA(scanPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, w);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(w, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
        CloseHandle(w);
        scan = CreateFileA(scanPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, scan);
        attachments->attachmentCount = 1;
        attachments->attachmentFiles[0] = scan;
    }

    std::string Path(const char* format, uint32_t runId)
    {
        char path[MAX_PATH + 64];
        // The folder is inserted first, then the run id as eight hex digits; e.g.
        // "%s\\TmpAttFiles_0_%08x" with 0x1234 ends in "TmpAttFiles_0_00001234".
        snprintf(path, sizeof path, format, folder, static_cast<unsigned>(runId));
        return path;
    }

    // Files whose names match the pattern (a FindFirstFile pattern).
    int CountFiles(const std::string& pattern)
    {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(pattern.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return 0;
        int count = 0;
        do ++count;
        while (FindNextFileA(search, &found));
        FindClose(search);
        return count;
    }

    std::string ComposeAndRead(uint32_t runId = 0x1234)
    {
        // partCount is set to 7 beforehand, so the check after proves ComposeMessage resets it to
        // 0.
        job->partCount = 7;
        ComposeMessage(*job, *attachments, folder, runId);
        EXPECT_EQ(0, job->partCount);
        // A null handle means composing failed; the marker string makes the caller's comparison
        // fail visibly.
        if (!job->partFiles[0]) return "<no message file>";
        // No encoded copy of the scan is left; the message file exists under its run's name.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
                  GetFileAttributesA(Path("%s\\encoded_attatch_file_%08x", runId).c_str()));
        EXPECT_NE(0, CountFiles(Path("%s\\TmpAttFiles_0_%08x_????????", runId)));
        std::string file = ReadWhole(job->partFiles[0]);
        std::string message = Emit(*job);
        // The file holds the mail but the scan's lines; they go in at the
        // recorded offset.
        if (job->attachmentSource) {
            EXPECT_EQ(attachments->attachmentFiles[0], job->attachmentSource);
            EXPECT_LE(job->attachmentOffset, file.size());
            // The bytes before the offset match the emitted message's start, and the bytes after
            // it match its end. The scan's base64 lines fill the gap between.
            EXPECT_EQ(file.substr(0, job->attachmentOffset), message.substr(0, job->attachmentOffset));
            size_t tail = file.size() - job->attachmentOffset;
            EXPECT_EQ(file.substr(job->attachmentOffset), message.substr(message.size() - tail));
        } else {
            EXPECT_EQ(0u, job->attachmentOffset);
            EXPECT_EQ(file, message);
        }
        return message;
    }
};

}  // namespace

TEST_F(Compose, TextOnlyMessage)
{
    // Without an attachment the message is single-part text/plain with no boundary, and the body
    // ends with CR LF.
    EXPECT_EQ("MIME-Version: 1.0\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "Content-Type: text/plain; charset=us-ascii\r\n"
              "X-Mailer: Tarnwick Version 2.0.0\r\n"
              "\r\n"
              "Scan attached.\r\n.. dotted\r\n",
              ComposeAndRead());
    // Closing the handle deletes the message file.
    CloseHandle(job->partFiles[0]);
    job->partFiles[0] = nullptr;
    // The trailing * also matches the suffixed name, so this proves no file of the run remains.
    EXPECT_EQ(0, CountFiles(Path("%s\\TmpAttFiles_0_%08x*", 0x1234)));

    // An empty body still yields the header's blank line and one bare CR LF.
    job->bodyText[0] = 0;
    std::string empty = ComposeAndRead();
    EXPECT_EQ("X-Mailer: Tarnwick Version 2.0.0\r\n\r\n\r\n", empty.substr(empty.find("X-Mailer")));
}

TEST_F(Compose, AttachmentsOf57And58Bytes)
{
    // 57 bytes fill exactly one 76-character line and 58 start a second. Both handles are closed
    // between the runs so Attach can recreate the scan file.
    std::string data57 = RandomBytes(57, 57);
    Attach(data57);
    std::string lines57 = Lines(data57);
    ASSERT_EQ(78u, lines57.size());
    EXPECT_EQ(TOP_HEADER + TEXT_PART + ATTACHMENT_HEADER + lines57 + CLOSING, ComposeAndRead());
    CloseHandle(job->partFiles[0]);
    job->partFiles[0] = nullptr;
    CloseHandle(scan);
    scan = INVALID_HANDLE_VALUE;

    std::string data58 = RandomBytes(58, 58);
    Attach(data58);
    std::string lines58 = Lines(data58);
    ASSERT_EQ(76u + 2 + 4, lines58.size());
    EXPECT_EQ("\r\n", lines58.substr(76, 2));
    EXPECT_EQ(TOP_HEADER + TEXT_PART + ATTACHMENT_HEADER + lines58 + CLOSING, ComposeAndRead());
}

TEST_F(Compose, EmptyAttachmentGivesTextPartOnlyStillClosed)
{
    Attach("");
    EXPECT_EQ(TOP_HEADER + TEXT_PART + CLOSING, ComposeAndRead());
}

TEST_F(Compose, LargeAttachmentDecodesBackAndHandleNeedNotStandAtStart)
{
    // 1 MiB plus 5 bytes, with the scan handle moved 100 bytes in. The decoded output must still
    // equal all the data, so compose reads the scan from its start.
    std::string data = RandomBytes(1024 * 1024 + 5, 4242);
    Attach(data);
    char skip[100];
    DWORD got = 0;
    ReadFile(scan, skip, sizeof skip, &got, nullptr);  // moved away from the start
    std::string message = ComposeAndRead();

    std::string head = TOP_HEADER + TEXT_PART + ATTACHMENT_HEADER;
    ASSERT_EQ(head, message.substr(0, head.size()));
    ASSERT_GE(message.size(), head.size() + CLOSING.size());
    ASSERT_EQ(CLOSING, message.substr(message.size() - CLOSING.size()));
    std::string body = message.substr(head.size(), message.size() - head.size() - CLOSING.size());
    // Every line but the last has exactly 76 characters.
    size_t start = 0, end;
    // Each CR LF must end a line of exactly 76 characters; what follows the last CR LF is the
    // short final line.
    while ((end = body.find("\r\n", start)) != std::string::npos) {
        ASSERT_EQ(76u, end - start) << "line at " << start;
        start = end + 2;
    }
    EXPECT_LE(body.size() - start, 76u);

    // The output room exceeds the data by 16 bytes; n is the count of bytes Base64Decode wrote.
    std::string decoded(data.size() + 16, '\0');
    int n = Base64Decode(body.data(), static_cast<int32_t>(body.size()),
                         reinterpret_cast<unsigned char*>(&decoded[0]),
                         static_cast<int32_t>(decoded.size()));
    decoded.resize(n);
    EXPECT_TRUE(decoded == data) << "decoded " << n << " of " << data.size();
}

TEST_F(Compose, AFileAlreadyThereIsNeverReused)
{
    // A file under the run's name, put there before the run: the message
    // goes into a new file, and that one keeps every byte.
    std::string name = Path("%s\\TmpAttFiles_0_%08x", 0x1234);
    HANDLE stale = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, stale);
    std::string junk(20000, 'J');
    DWORD written = 0;
    WriteFile(stale, junk.data(), static_cast<DWORD>(junk.size()), &written, nullptr);
    CloseHandle(stale);

    std::string message = ComposeAndRead();
    // No 'J' of the stale file reaches the message, and the body is its usual last 27 characters.
    EXPECT_EQ(std::string::npos, message.find('J'));
    EXPECT_EQ("Scan attached.\r\n.. dotted\r\n", message.substr(message.size() - 27));
    CloseHandle(job->partFiles[0]);
    job->partFiles[0] = nullptr;
    // The stale file still holds all 20000 'J's, so compose neither reused nor truncated it. It is
    // deleted here because TearDown expects an empty folder.
    HANDLE kept = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, kept);
    EXPECT_EQ(junk, ReadWhole(kept));
    CloseHandle(kept);
    DeleteFileA(name.c_str());
}

TEST_F(Compose, ConcurrentRunsInOneFolder)
{
    // Three compositions stay open together: runs 100 and 200, then 100 again. Each must get its
    // own handle and its own body text.
    Attach(RandomBytes(3000, 1));
    ComposeMessage(*job, *attachments, folder, 100);
    HANDLE first = job->partFiles[0];
    ASSERT_NE(nullptr, first);

    // Another run, still open alongside the first.
    std::unique_ptr<MailJob> other(new MailJob());
    CopyField(other->bodyText, "Second");
    ComposeMessage(*other, *attachments, folder, 200);
    ASSERT_NE(nullptr, other->partFiles[0]);
    EXPECT_NE(first, other->partFiles[0]);
    std::string second = ReadWhole(other->partFiles[0]);
    EXPECT_NE(std::string::npos, second.find("\r\n\r\nSecond\r\n\r\n--"));
    EXPECT_NE(std::string::npos, second.find(ATTACHMENT_HEADER));

    // The same run id while the first file is open still composes: each
    // message file takes a random part of its own.
    std::unique_ptr<MailJob> again(new MailJob());
    CopyField(again->bodyText, "Third");
    ComposeMessage(*again, *attachments, folder, 100);
    ASSERT_NE(nullptr, again->partFiles[0]);
    EXPECT_NE(first, again->partFiles[0]);
    EXPECT_NE(std::string::npos, ReadWhole(again->partFiles[0]).find("\r\n\r\nThird\r\n\r\n--"));
    // Closed here, because TearDown closes only the fixture job's message handle.
    CloseHandle(again->partFiles[0]);
    CloseHandle(other->partFiles[0]);
}

TEST_F(Compose, MissingFolderLeavesNoMessageFile)
{
    std::string missing = std::string(folder) + "\\missing";
    // A missing folder leaves partFiles[0] null both without and with an attachment. A
    // 300-character name is longer than MAX_PATH.
    ComposeMessage(*job, *attachments, missing.c_str(), 1);
    EXPECT_EQ(nullptr, job->partFiles[0]);
    Attach("x");
    ComposeMessage(*job, *attachments, missing.c_str(), 1);
    EXPECT_EQ(nullptr, job->partFiles[0]);
    // A folder so long that the name would be cut is refused, not shortened.
    std::string deep = std::string(folder) + "\\" + std::string(300, 'd');
    ComposeMessage(*job, *attachments, deep.c_str(), 1);
    EXPECT_EQ(nullptr, job->partFiles[0]);
}

TEST_F(Compose, EncodedScanAndARefusingSink)
{
    Attach(RandomBytes(57, 9));
    std::string text;
    // EncodeAttachment alone must give the same lines that Lines builds from the same seed.
    EXPECT_TRUE(EncodeAttachment(scan, AppendTo, &text));
    EXPECT_EQ(Lines(RandomBytes(57, 9)), text);

    // A refusal is reported, not taken for success, and nothing follows it:
    // the head goes, the scan's first block is refused, the closing never
    // comes.
    std::string data = RandomBytes(3 * 1024 * 1024, 7);
    CloseHandle(scan);
    scan = INVALID_HANDLE_VALUE;
    Attach(data);
    ComposeMessage(*job, *attachments, folder, 0x77);
    ASSERT_NE(nullptr, job->partFiles[0]);
    // For allowed 0, 1 and 2, EmitMessage returns false and makes exactly one call past the
    // allowed count. The closing delimiter never shows up in what was taken.
    for (int allowed : {0, 1, 2}) {
        RefusingSink sink(allowed);
        EXPECT_FALSE(EmitMessage(*job, RefuseAfter, &sink)) << allowed;
        EXPECT_EQ(allowed + 1, sink.calls);
        EXPECT_EQ(std::string::npos, sink.taken.find("--" + std::string(BOUNDARY) + "--"));
    }
    RefusingSink refuseAll(0);
    // EncodeAttachment stops at its first refused block and reports false after one call.
    EXPECT_FALSE(EncodeAttachment(scan, RefuseAfter, &refuseAll));
    EXPECT_EQ(1, refuseAll.calls);
}

TEST_F(Compose, MessageReadAfterTheScanWasReplacedByAnotherRun)
{
    // Each delivery of a run (the scan, then a notice) composes anew; the
    // second message must not point at the first one's scan.
    Attach(RandomBytes(300, 3));
    ComposeAndRead();
    EXPECT_NE(nullptr, job->attachmentSource);
    CloseHandle(job->partFiles[0]);
    job->partFiles[0] = nullptr;
    // attachmentFiles[0] still holds the earlier scan, but with a count of 0 compose must clear
    // attachmentSource and the offset rather than keep the earlier run's values.
    attachments->attachmentCount = 0;
    std::string text = ComposeAndRead(0x99);
    EXPECT_EQ(nullptr, job->attachmentSource);
    EXPECT_EQ(0u, job->attachmentOffset);
    EXPECT_EQ(std::string::npos, text.find("base64"));
}

TEST(MailClock, DateAndIdFromTheLocalClock)
{
    LocalTime now;
    // Starting at 99999 makes an offset that was never written fail the range checks; the offset
    // is in minutes between -12 and +14 hours.
    int32_t offset = 99999;
    ReadLocalClock(&now, &offset);
    EXPECT_GE(now.year, 2020);
    EXPECT_LE(offset, 14 * 60);
    EXPECT_GE(offset, -12 * 60);

    char date[65];
    FillMailDate(date, sizeof date);
    char zone[8];
    int32_t magnitude = offset < 0 ? -offset : offset;
    snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', magnitude / 60,
             magnitude % 60);
    std::string text = date;
    // The checks fix the total length of 31, ", " after a three-letter day name, and the UTC
    // offset as sign, hours and minutes at position 26.
    ASSERT_EQ(31u, text.size()) << text;
    EXPECT_EQ(zone, text.substr(26));
    EXPECT_EQ(", ", text.substr(3, 2));

    char id[132], again[132];
    // The expected id is 14 digits, then ".FF" and the process id in hex between dots, then 16 hex
    // digits, then the given address from its '@' on.
    FillMessageId(id, sizeof id, "scanner@office.example", 255, ".");
    FillMessageId(again, sizeof again, "scanner@office.example", 255, ".");
    std::string value = id;
    char pid[16];
    snprintf(pid, sizeof pid, ".%lX.", (unsigned long)GetCurrentProcessId());
    std::string middle = std::string(".FF") + pid;
    // 14 digits, the middle part, 16 hex digits and the 15 characters of "@office.example".
    ASSERT_EQ(14u + middle.size() + 16 + 15, value.size()) << value;
    EXPECT_EQ(std::string::npos, value.substr(0, 14).find_first_not_of("0123456789"));
    EXPECT_EQ(middle, value.substr(14, middle.size()));
    EXPECT_EQ(std::string::npos, value.substr(14 + middle.size(), 16).find_first_not_of("0123456789ABCDEF"));
    EXPECT_EQ("@office.example", value.substr(value.size() - 15));
    // Two calls in the same process and second still differ: the random part.
    EXPECT_STRNE(id, again);
}
