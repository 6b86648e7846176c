/*
 * Runs RunMailer against an installation built in a scratch folder and named by the settings key,
 * with the spool holding one job file and its scan. Tests swap single members of the global
 * g_entryCalls table for functions that report failure, so each start-up step and the message loop
 * can be made to fail on its own. The table is restored from the copy taken when the fixture is
 * built, and the thread's message queue is drained so one run leaves nothing for the next. Checks
 * cover the result code, whether both job files remain in Spool, and the log record.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "control/entry_win32.h"
#include "control/result_codes.h"
#include "input/job_file.h"
#include "scratch_win32.h"
#include "settings_key_win32.h"

namespace {

const char kScan[] = "scan0001.tif";
// The scan file is written with sizeof minus one bytes: the embedded NUL is kept and only the
// literal's terminator is dropped, so the byte count in the expected log follows this length.
const char kScanBytes[] = "II*\0 a scan of twenty-four";

// The failing stand-ins of the entry's Windows calls.
int WINAPI SocketsFail(WORD, LPWSADATA)
{
    // Any nonzero result from the sockets start is a failure; this one makes the entry stop before
    // it registers a window class.
    return WSASYSNOTREADY;
}
ATOM WINAPI RegisterFails(const WNDCLASSA*)
{
    return 0;
}
HWND WINAPI CreateFails(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID)
{
    return NULL;
}
BOOL WINAPI LoopEnds(LPMSG, HWND, UINT, UINT)
{
    // A zero from GetMessage means a quit message arrived, so the loop ends before the last
    // command is handled.
    return 0;
}
BOOL WINAPI LoopFails(LPMSG, HWND, UINT, UINT)
{
    // Minus one is GetMessage's error result, a second way for the loop to end early.
    return -1;
}

// An installation in a scratch folder: the settings key names it, its spool
// folder holds a job file and its scan, its log folder an empty log.
class MailerRun : public SettingsKey {
protected:
    ScratchFolder install{"entry"};
    // Copied when the fixture is built, before any test changes the table, so TearDown and each
    // case can put back the real calls.
    EntryCalls real = g_entryCalls;

    void SetUp() override
    {
        SettingsKey::SetUp();
        SetText("InstallPath", install.path);
        SetDword("LOG WRITE", 0);
        ASSERT_TRUE(CreateDirectoryA(install.File("Spool").c_str(), NULL));
        ASSERT_TRUE(CreateDirectoryA(install.File("Log").c_str(), NULL));
        ASSERT_TRUE(WriteFileBytes(install.File("Log\\Tolvex.log"), ""));
        // The [MESSAGE] section supplies the "Unknown error" text that every expected STATUS line
        // starts with; the key is spelled as the mailer looks it up.
        ASSERT_TRUE(WriteFileBytes(install.File("tarnwick.ini"), "[MESSAGE]\r\nUNKOWN=Unknown error\r\n"));
        JobFileTexts texts = {};
        texts.senderName = "Scan Desk";
        texts.senderAddress = "scan@example.com";
        texts.destinations = "archive@example.org";
        std::string job;
        ASSERT_TRUE(BuildJobFile(texts, &job));
        // The job file carries the scan's base name with .dat, which is how a "-F" argument naming
        // the .tif finds it.
        ASSERT_TRUE(WriteFileBytes(install.File("Spool\\scan0001.dat"), job));
        ASSERT_TRUE(WriteFileBytes(install.File("Spool\\scan0001.tif"), std::string(kScanBytes, sizeof kScanBytes - 1)));
    }

    void TearDown() override
    {
        g_entryCalls = real;
        // What an ended loop left in this thread's queue (a command for the
        // destroyed window, the quit message) must not reach the next test.
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        }
        SettingsKey::TearDown();
    }

    int Run(const char* commandLine) { return RunMailer(GetModuleHandleA(NULL), NULL, commandLine); }
    std::string Log() { return ReadFileBytes(install.File("Log\\Tolvex.log")); }
    bool JobKept()
    {
        return FileExists(install.File("Spool\\scan0001.dat")) && FileExists(install.File("Spool\\scan0001.tif"));
    }
};

TEST_F(MailerRun, EachStepThatFailsBeforeTheRunEndsIsAFailureThatKeepsTheJobAndSaysWhyInTheLog)
{
    struct Case {
        const char* step;
        void (*breakStep)(EntryCalls*);
        const char* why;
    } cases[] = {
        {"sockets", [](EntryCalls* c) { c->startSockets = SocketsFail; }, "Windows Sockets did not start"},
        {"class", [](EntryCalls* c) { c->registerClass = RegisterFails; }, "its window class could not be registered"},
        {"window", [](EntryCalls* c) { c->createWindow = CreateFails; }, "its window could not be created"},
        {"loop ends", [](EntryCalls* c) { c->getMessage = LoopEnds; },
         "its message loop ended before the last command"},
        {"loop fails", [](EntryCalls* c) { c->getMessage = LoopFails; },
         "its message loop ended before the last command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Each case starts from the real calls, or the member broken by the previous case would
        // still fail and hide the step under test.
        g_entryCalls = real;
        c.breakStep(&g_entryCalls);
        // The log is emptied per case so the searches below see only this run's record.
        ASSERT_TRUE(WriteFileBytes(install.File("Log\\Tolvex.log"), ""));
        EXPECT_EQ(RESULT_OTHER_FAILURE, Run("-Fscan0001.tif"));
        EXPECT_TRUE(JobKept());
        std::string log = Log();
        EXPECT_NE(std::string::npos, log.find("FROM: Scan Desk<scan@example.com>\r\nTO: ")) << log;
        EXPECT_NE(std::string::npos,
                  log.find(std::string("STATUS: Unknown error (the run did not finish: ") + c.why +
                           ")\r\nATTACH FILE: scan0001.tif(" + std::to_string(sizeof kScanBytes - 1) +
                           " bytes)\r\n\r\n"))
            << log;
        // Drained inside the loop as well, since a later case in the same test would otherwise
        // pick up the previous run's messages.
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        }
    }
}

TEST_F(MailerRun, CheckAndNoticeRunsThatDoNotFinishFailWithoutALogRecord)
{
    g_entryCalls.getMessage = LoopEnds;
    // Runs with "-D" and "-E" fail the same way as a delivery run, but the empty log below shows
    // they write no record, and the job stays.
    EXPECT_EQ(RESULT_OTHER_FAILURE, Run("-Dscan0001.tif"));
    EXPECT_EQ(RESULT_OTHER_FAILURE, Run("-E2"));
    g_entryCalls = real;
    g_entryCalls.createWindow = CreateFails;
    EXPECT_EQ(RESULT_OTHER_FAILURE, Run("-Dscan0001.tif"));
    EXPECT_EQ("", Log());
    EXPECT_TRUE(JobKept());
}

TEST_F(MailerRun, WithTheRealCallsARunEndsAsItsJobSays)
{
    // A valid job checks out; a missing one is a failure whose record names
    // the job file it looked for.
    EXPECT_EQ(RESULT_OK, Run("-Dscan0001.tif"));
    // With no missing.dat in the spool, the record still names the scan it was asked for, with 0
    // bytes.
    EXPECT_EQ(RESULT_OTHER_FAILURE, Run("-Fmissing.tif"));
    EXPECT_NE(std::string::npos, Log().find("STATUS: Unknown error (no job file ")) << Log();
    EXPECT_NE(std::string::npos, Log().find("\\missing.dat)\r\nATTACH FILE: missing.tif(0 bytes)")) << Log();
}

}  // namespace
