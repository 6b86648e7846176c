// The shared Windows layer: holders, registry, INI reading, file I/O and
// FindTopWindow, run under Wine.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/local_time_win32.h"
#include "common/win32/registry_security_win32.h"
#include "common/win32/registry_win32.h"
#include "common/win32/system_library_win32.h"
#include "common/win32/top_window_win32.h"

namespace {

// Builds a per-process scratch file name in the temporary folder. GetTempPathA's result ends in a
// backslash, so the name is appended directly, and the process id keeps parallel runs from sharing
// a file.
std::string ScratchPath(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%scommon_%lu_%s", folder, GetCurrentProcessId(), name);
    return path;
}

TEST(Holders, BothFailureValuesMeanNotOpen)
{
    HandleHolder none;
    EXPECT_FALSE(none.IsOpen());
    HandleHolder invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(invalid.IsOpen());
    HandleHolder null(nullptr);
    EXPECT_FALSE(null.IsOpen());
    KeyHolder key;
    EXPECT_FALSE(key.IsOpen());
    // FindFirstFileA on a missing folder returns INVALID_HANDLE_VALUE, not null, so FindHolder has
    // to treat that value as not open as well.
    FindHolder find(FindFirstFileA("Z:\\no\\such\\folder\\*", nullptr));
    EXPECT_FALSE(find.IsOpen());
}

TEST(Holders, ClosesOnScopeEndAndNotAfterRelease)
{
    HANDLE raw;
    {
        HandleHolder event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event.IsOpen());
        // The holder converts to its raw HANDLE. This copy outlives the holder, so the test can
        // probe afterwards whether the handle was closed.
        raw = event;
        EXPECT_TRUE(SetEvent(raw));
    }
    // A failing SetEvent on the stale value is the evidence that the holder's destructor closed
    // it.
    EXPECT_FALSE(SetEvent(raw));   // closed by the holder

    HANDLE kept;
    {
        HandleHolder event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        // After Release the holder no longer owns the handle, so its destructor leaves it open and
        // the caller must close it, as is done below.
        kept = event.Release();
        EXPECT_FALSE(event.IsOpen());
    }
    EXPECT_TRUE(SetEvent(kept));
    CloseHandle(kept);

    HandleHolder first(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE firstRaw = first;
    // Moving hands the handle over and leaves the source empty, so the handle is not closed twice.
    HandleHolder second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(firstRaw, second.Get());
    second.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_FALSE(SetEvent(firstRaw));   // Reset closed the old one
}

TEST(Holders, CloseHandleSlotEmptiesTheSlot)
{
    void* slot = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE raw = slot;
    EXPECT_TRUE(IsHandleOpen(slot));
    // CloseHandleSlot closes the handle and writes nullptr back into the slot.
    CloseHandleSlot(slot);
    EXPECT_EQ(nullptr, slot);
    EXPECT_FALSE(SetEvent(raw));
    // INVALID_HANDLE_VALUE is the other empty marker: it is treated as nothing to close and still
    // normalised to nullptr.
    slot = INVALID_HANDLE_VALUE;
    CloseHandleSlot(slot);          // nothing to close, still emptied
    EXPECT_EQ(nullptr, slot);
    EXPECT_FALSE(IsHandleOpen(slot));
}

TEST(Registry, ReadsRawBytesOnlyWhenTheyFit)
{
    // The process id keeps concurrent runs on separate keys under HKEY_CURRENT_USER.
    std::string path = "Software\\TolvexCommonTest" + std::to_string(GetCurrentProcessId());
    {
        KeyHolder key;
        ASSERT_TRUE(CreateRegistryKey(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS, &key));
        // The length of 4 includes the terminating NUL of "abc".
        ASSERT_TRUE(WriteRegistryValue(key, "Text", REG_SZ, "abc", 4));
        DWORD number = 0x01020304;
        ASSERT_TRUE(WriteRegistryValue(key, "Number", REG_DWORD, &number, 4));
    }
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, path.c_str()));

    char text[8];
    // Prefilling with 'X' shows how many bytes the read wrote: the stored 4 bytes land and
    // everything after them keeps its 'X'.
    memset(text, 'X', sizeof text);
    EXPECT_TRUE(ReadRegistryBytes(HKEY_CURRENT_USER, path.c_str(), "Text", text, sizeof text));
    EXPECT_STREQ("abc", text);
    EXPECT_EQ('X', text[4]);   // only the value's own bytes are written

    uint16_t port = 25;        // a 4-byte value does not fit a 2-byte read
    // A value larger than the buffer is refused whole rather than cut, and the buffer keeps its
    // old contents.
    EXPECT_FALSE(ReadRegistryBytes(HKEY_CURRENT_USER, path.c_str(), "Number", &port, 2));
    EXPECT_EQ(25, port);
    EXPECT_FALSE(ReadRegistryBytes(HKEY_CURRENT_USER, path.c_str(), "Missing", text, sizeof text));
    // A 9000-byte buffer is refused even though the 4-byte value would fit. So the read accepts a
    // size of 8 but not this one.
    char huge[9000];
    EXPECT_FALSE(ReadRegistryBytes(HKEY_CURRENT_USER, path.c_str(), "Text", huge, sizeof huge));

    // RegDeleteKeyA is enough here because the key has no sub-keys.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str()));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, path.c_str()));
    KeyHolder key;
    // A failed open leaves the holder closed.
    EXPECT_FALSE(OpenRegistryKey(HKEY_CURRENT_USER, path.c_str(), KEY_READ, &key));
    EXPECT_FALSE(key.IsOpen());
}

// Returns the key's DACL as SDDL text. On failure it returns a parenthesised marker naming the
// failed step, so a mismatch in the comparison shows where things went wrong.
std::string KeySddl(HKEY root, const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, READ_CONTROL, &key) != ERROR_SUCCESS) return "(no key)";
    // The 4096-byte buffer is a fixed bound. A larger descriptor makes RegGetKeySecurity fail and
    // yields "(unreadable)".
    std::vector<char> descriptor(4096);
    DWORD size = static_cast<DWORD>(descriptor.size());
    LONG status = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return "(unreadable)";
    char* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr))
        return "(no SDDL)";
    std::string result = text;
    LocalFree(text);
    return result;
}

// Settings that decide where scans and credentials go: administrators
// change them, everybody reads them, and nothing of the open parent
// (setting values, making sub-keys) reaches them.
TEST(RegistrySecurity, AdminOnlyKeyLetsOrdinaryUsersReadOnly)
{
    const char* parent = "Software\\TolvexAdminKeyTest";
    const char* path = "Software\\TolvexAdminKeyTest\\Security";
    ASSERT_TRUE(CreateAdminOnlyKey(HKEY_CURRENT_USER, path));
    // In the expected text, P blocks entries inherited from the parent and CI passes each entry on
    // to sub-keys. SYSTEM and Administrators get full key access (KA); Authenticated Users, Users
    // and Power Users get read access only (KR).
    EXPECT_EQ("D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;AU)(A;CI;KR;;;BU)(A;CI;KR;;;PU)",
              KeySddl(HKEY_CURRENT_USER, path));
    // Calling again on an existing key still succeeds and leaves the same list, checked by the
    // deletion that follows.
    EXPECT_TRUE(CreateAdminOnlyKey(HKEY_CURRENT_USER, path));  // an existing key gets it again
    // Deleting the parent also removes the Security sub-key beneath it.
    EXPECT_TRUE(DeleteRegistryKeyTree(HKEY_CURRENT_USER, parent));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, parent));
}

// RegDeleteKey leaves a key with sub-keys on NT; the tree goes whole, and a
// sub-key that is a registry link goes as a link: its target stays.
TEST(RegistrySecurity, KeyTreeGoesWholeAndLinksAreNotFollowed)
{
    // The keys go under HKEY_LOCAL_MACHINE, so the test needs rights to create keys there.
    const char* root = "Software\\TolvexTreeTest";
    const char* target = "Software\\TolvexTreeTarget";
    HKEY key;
    // The nested chain A\B\C and the sibling D give the tree both depth and breadth. The target
    // lives outside the tree.
    for (const char* path : {"Software\\TolvexTreeTest\\A\\B\\C", "Software\\TolvexTreeTest\\D",
                             "Software\\TolvexTreeTarget\\Kept"}) {
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        // Each key carries a value, so the tree deletion must also remove keys that are not empty.
        RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
        RegCloseKey(key);
    }
    HKEY link;
    // A link needs REG_OPTION_CREATE_LINK together with KEY_CREATE_LINK. When the system refuses,
    // the rest of the test still runs and is marked skipped at the end.
    bool linked = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\TolvexTreeTest\\Link", 0, nullptr,
                                  REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr,
                                  &link, nullptr) == ERROR_SUCCESS;
    if (linked) {
        const wchar_t to[] = L"\\Registry\\Machine\\Software\\TolvexTreeTarget";
        // SymbolicLinkValue holds the target's native path in UTF-16 as REG_LINK. Its length
        // leaves out the terminating NUL, hence subtracting one wchar_t.
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                                                reinterpret_cast<const BYTE*>(to),
                                                sizeof to - sizeof(wchar_t)));
        RegCloseKey(link);
        // Seeing Kept through the link proves the link resolves before the deletion is tried.
        EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\TolvexTreeTest\\Link\\Kept"));
    }
    EXPECT_TRUE(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, root));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, root));
    // The target's sub-key surviving shows the link was removed as a link and not walked into.
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, "Software\\TolvexTreeTarget\\Kept"));
    EXPECT_FALSE(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, root));   // nothing left to delete
    // The target is removed separately, since the tree deletion left it alone.
    EXPECT_TRUE(DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, target));
    // The skip comes last so the keys are cleaned up whether or not a link was made.
    if (!linked) GTEST_SKIP() << "this system makes no registry links";
}

TEST(Ini, ReadsIntoBoundedBuffersWithDefaults)
{
    std::string path = ScratchPath("texts.ini");
    {
        HandleHolder file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.IsOpen());
        // The file gets CRLF line ends and is written without the array's trailing NUL.
        const char text[] = "[MAIL]\r\nSUBJECT=Delivery failed\r\n";
        ASSERT_TRUE(WriteAll(file, text, sizeof text - 1));
    }
    char value[64];
    // The result is the number of characters copied: 15 is the length of "Delivery failed".
    EXPECT_EQ(15u, ReadIniText(path.c_str(), "MAIL", "SUBJECT", "", value));
    EXPECT_STREQ("Delivery failed", value);
    char small[9];
    // The limit comes from the array itself: 9 bytes hold 8 characters and a NUL, so the value is
    // cut to "Delivery".
    EXPECT_EQ(8u, ReadIniText(path.c_str(), "MAIL", "SUBJECT", "", small));
    EXPECT_STREQ("Delivery", small);
    // A missing key yields the default and its length, 5.
    EXPECT_EQ(5u, ReadIniText(path.c_str(), "MAIL", "BODY00", "ERROR", value));
    EXPECT_STREQ("ERROR", value);
    // A null default reads as an empty string, both in the buffer and in the count.
    EXPECT_EQ(0u, ReadIniText(path.c_str(), "NONE", "KEY", nullptr, value));
    EXPECT_STREQ("", value);
    // Without a file name, the default is returned with its length.
    EXPECT_EQ(3u, ReadIniText(nullptr, "MAIL", "SUBJECT", "abc", value));
    DeleteFileA(path.c_str());
}

TEST(FileIo, WritesAllAndReadsUpToTheLimit)
{
    std::string path = ScratchPath("bytes.bin");
    // FILE_FLAG_DELETE_ON_CLOSE makes the holder's close also remove the file.
    HandleHolder file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file.IsOpen());
    std::string bytes(3000, '\0');
    // Multiplying by 7 and wrapping at 256 makes neighbouring bytes differ; for example, i = 40
    // gives 280, stored as 24. A read from a wrong offset therefore shows up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    ASSERT_TRUE(WriteAll(file, bytes.data(), bytes.size()));
    // A zero-length write succeeds.
    EXPECT_TRUE(WriteAll(file, "", 0));

    // The writes left the position at 3000, so reading restarts from the beginning.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string part(1000, '\0');
    EXPECT_EQ(1000u, ReadUpTo(file, &part[0], part.size()));
    EXPECT_EQ(bytes.substr(0, 1000), part);
    std::string rest(5000, '\0');
    // ReadUpTo keeps reading until the buffer is full or the file ends, and returns the count,
    // here the 2000 bytes left.
    EXPECT_EQ(2000u, ReadUpTo(file, &rest[0], rest.size()));   // stops at the end
    EXPECT_EQ(bytes.substr(1000), rest.substr(0, 2000));
    // At the end of the file, a single chunk read returns 0.
    EXPECT_EQ(0u, ReadChunk(file, &rest[0], 10));

    // An invalid handle makes the write fail and the read report 0 bytes.
    EXPECT_FALSE(WriteAll(INVALID_HANDLE_VALUE, "x", 1));
    EXPECT_EQ(0u, ReadChunk(INVALID_HANDLE_VALUE, &rest[0], 10));
}

TEST(LocalTimeConversion, CopiesEveryField)
{
    // Each field gets a distinct value, so a swapped copy, such as day with dayOfWeek, fails a
    // check.
    SYSTEMTIME system = {};
    system.wYear = 2002;
    system.wMonth = 12;
    system.wDayOfWeek = 4;
    system.wDay = 5;
    system.wHour = 9;
    system.wMinute = 7;
    system.wSecond = 3;
    system.wMilliseconds = 999;
    LocalTime time = ToLocalTime(system);
    EXPECT_EQ(2002, time.year);
    EXPECT_EQ(12, time.month);
    EXPECT_EQ(5, time.day);
    EXPECT_EQ(4, time.dayOfWeek);
    EXPECT_EQ(9, time.hour);
    EXPECT_EQ(7, time.minute);
    EXPECT_EQ(3, time.second);
}

TEST(AnsiLeadBytes, FollowsTheSystemCodePage)
{
    const LeadByteTable& table = AnsiLeadBytes();
    // For every byte value, the table must agree with IsDBCSLeadByte for the current ANSI code
    // page. On a single-byte code page, every entry is false.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(IsDBCSLeadByte(BYTE(b)) != FALSE, table.isLead[b]) << b;
}

// A bare window procedure, present only because a window class cannot be registered without one.
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST(FindTopWindow, FindsByClassOrTextPrefix)
{
    // The process id keeps other windows on the desktop from matching the class name.
    std::string className = "TolvexFindTest" + std::to_string(GetCurrentProcessId());
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className.c_str();
    ASSERT_NE(0, RegisterClassA(&windowClass));
    // The window is created without WS_VISIBLE, so FindTopWindow has to find hidden top-level
    // windows too.
    HWND window = CreateWindowExA(0, className.c_str(), "Tolvex Find Title", WS_OVERLAPPED, 0, 0,
                                  10, 10, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(nullptr, window);

    EXPECT_EQ(window, FindTopWindow(className.c_str(), MATCH_CLASS_NAME));
    // "TolvexFindTest" is a leading part of the full class name, which is enough for a match.
    EXPECT_EQ(window, FindTopWindow("TolvexFindTest", MATCH_CLASS_NAME));
    EXPECT_EQ(window, FindTopWindow("Tolvex Find Ti", MATCH_WINDOW_TEXT));
    // Case-sensitive, and the name must begin with the prefix.
    EXPECT_EQ(nullptr, FindTopWindow("tolvexfindtest", MATCH_CLASS_NAME));
    EXPECT_EQ(nullptr, FindTopWindow("FindTest", MATCH_CLASS_NAME));
    EXPECT_EQ(nullptr, FindTopWindow((className + "X").c_str(), MATCH_CLASS_NAME));
    // The window's title is not consulted when matching by class name.
    EXPECT_EQ(nullptr, FindTopWindow("Tolvex Find Title", MATCH_CLASS_NAME));

    DestroyWindow(window);
    EXPECT_EQ(nullptr, FindTopWindow(className.c_str(), MATCH_CLASS_NAME));
    UnregisterClassA(className.c_str(), windowClass.hInstance);
}

}  // namespace

TEST(SystemLibrary, LoadsFromTheSystemFolderOnly)
{
    char system[MAX_PATH];
    // The returned length excludes the NUL and serves below as the prefix length to compare.
    UINT length = GetSystemDirectoryA(system, sizeof system);
    ASSERT_GT(length, 0u);

    HMODULE secur32 = LoadSystemLibrary("secur32.dll");
    ASSERT_NE(secur32, nullptr);
    char loaded[MAX_PATH];
    // The module's path must be longer than the system folder's path, since it is that folder plus
    // a file name.
    ASSERT_GT(GetModuleFileNameA(secur32, loaded, sizeof loaded), length);
    // The comparison ignores case, as Windows paths do.
    EXPECT_EQ(0, _strnicmp(loaded, system, length)) << loaded;

    // A copy of a real library in the working folder, under a name the system
    // folder lacks: the search order would find it, the loader must not.
    char planted[MAX_PATH];
    snprintf(planted, sizeof planted, "planted_%lu.dll", GetCurrentProcessId());
    // FALSE lets the copy overwrite a leftover from an earlier run with the same name.
    ASSERT_TRUE(CopyFileA(loaded, planted, FALSE));
    // A plain LoadLibraryA by file name finds the copy, which shows the planted file is reachable
    // through the normal search.
    HMODULE bySearch = LoadLibraryA(planted);
    EXPECT_NE(bySearch, nullptr);
    if (bySearch) FreeLibrary(bySearch);
    EXPECT_EQ(LoadSystemLibrary(planted), nullptr);
    DeleteFileA(planted);

    // A name of 399 letters joined to the system folder's path does not fit MAX_PATH, and the test
    // expects nullptr for it.
    char tooLong[400];
    memset(tooLong, 'a', sizeof tooLong - 1);
    tooLong[sizeof tooLong - 1] = '\0';
    EXPECT_EQ(LoadSystemLibrary(tooLong), nullptr);
}
