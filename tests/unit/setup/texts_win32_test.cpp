// The Windows side of setup's texts and paths: INI values that do not fit
// their buffer, the path check against the real drive types, the join in the
// system's code page, and the picture loader on files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/win32/lead_bytes_win32.h"
#include "engine/choices_win32.h"
#include "wizard/wizard_win32.h"

namespace {

std::string TempFile(const char* name, const std::string& contents)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string path = std::string(folder) + name;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, contents.data(), DWORD(contents.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

TEST(SetupTextsWin32, IniValueThatDoesNotFitGivesTheDefault)
{
    std::string ini = TempFile("setup_texts_test.ini", "[TITLE]\r\nSHORT=Tarnwick\r\nLONG=" +
                                                           std::string(200, 'x') + "\r\n");
    char buffer[128];
    ReadWholeIniText(ini.c_str(), "TITLE", "SHORT", "", buffer, sizeof buffer);
    EXPECT_STREQ("Tarnwick", buffer);
    ReadWholeIniText(ini.c_str(), "title", "long", "fallback", buffer, sizeof buffer);
    EXPECT_STREQ("fallback", buffer);  // never the first 127 bytes of the value
    ReadWholeIniText(ini.c_str(), "TITLE", "MISSING", "", buffer, sizeof buffer);
    EXPECT_STREQ("", buffer);
    char exact[9];
    ReadWholeIniText(ini.c_str(), "TITLE", "SHORT", "", exact, sizeof exact);  // 8 bytes + zero fit
    EXPECT_STREQ("Tarnwick", exact);
    DeleteFileA(ini.c_str());
}

TEST(SetupTextsWin32, InstallPathAgainstTheMachinesDrives)
{
    EXPECT_EQ(1, IsValidInstallPath("C:\\", 260));
    EXPECT_EQ(1, IsValidInstallPath("C:\\Program Files\\Tool\\", 260));
    EXPECT_EQ(0, IsValidInstallPath("C:\\tool.", 260));
    EXPECT_EQ(0, IsValidInstallPath("\\\\server\\share\\tool", 260));
    EXPECT_EQ(0, IsValidInstallPath("Q:\\tool", 260));  // no such drive
}

TEST(SetupTextsWin32, AppendPathRefusesWhatDoesNotFit)
{
    char path[16] = "C:\\Setup";
    EXPECT_EQ(-1, AppendPath(path, sizeof path, "message.ini", AnsiLeadBytes()));
    EXPECT_STREQ("C:\\Setup", path);
    EXPECT_EQ(13, AppendPath(path, sizeof path, "lang", AnsiLeadBytes()));
    EXPECT_STREQ("C:\\Setup\\lang", path);
}

TEST(SetupTextsWin32, PictureLoaderTakesValidFilesOnly)
{
    // A 2 x 1 picture of 24 bits per pixel with biSizeImage 0.
    std::string bmp("BM", 2);
    unsigned char header[52] = {0};
    header[8] = 54;                    // pixel offset
    header[12] = 40;                   // biSize
    header[16] = 2;                    // width
    header[20] = 1;                    // height
    header[24] = 1;                    // planes
    header[26] = 24;                   // bits
    bmp.append((const char*)header, sizeof header);
    bmp.append("\x01\x02\x03\x04\x05\x06\x00\x00", 8);
    std::string good = TempFile("setup_good.bmp", bmp);
    int width = 0, height = 0;
    unsigned char* block = LoadDibFile(good.c_str(), &width, &height);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(2, width);
    EXPECT_EQ(1, height);
    EXPECT_EQ(0x06, block[40 + 5]);
    HeapFree(GetProcessHeap(), 0, block);
    std::string truncated = TempFile("setup_short.bmp", bmp.substr(0, bmp.size() - 1));
    EXPECT_EQ(nullptr, LoadDibFile(truncated.c_str(), &width, &height));
    EXPECT_EQ(nullptr, LoadDibFile("C:\\no such picture.bmp", nullptr, nullptr));
    DeleteFileA(good.c_str());
    DeleteFileA(truncated.c_str());
}

}  // namespace
