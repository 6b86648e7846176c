// Files, folders and the settings key for the commands.
#include <windows.h>
#include <cstring>
#include "files.h"
#include "input/settings.h"
#include "registry_win32.h"
#include "common/core/path.h"
#include "common/win32/file_io_win32.h"
#include "common/win32/holders.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/system_library_win32.h"

namespace {

// True only for an existing directory; a failed lookup (INVALID_FILE_ATTRIBUTES) and a plain file
// of the same name both give false, so CreateFolderChain tries to create that folder and its last
// check then decides.
bool FolderExists(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void RestrictLibrarySearch()
{
    RestrictLibrarySearchToSystem();
}

// Reads in 8 KB chunks until ReadChunk returns 0 and appends each to bytes. bytes is cleared only
// after the open succeeds, so a file that cannot be opened leaves it as it was.
bool ReadWholeFile(const std::string& path, std::string* bytes)
{
    HandleHolder file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return false;
    bytes->clear();
    char chunk[8192];
    while (DWORD got = ReadChunk(file, chunk, sizeof chunk)) {
        bytes->append(chunk, got);
        // Tested after each append, so up to one more chunk past 16 MB is read before giving up;
        // bytes then holds that partial text and the result is false.
        if (bytes->size() > 16u * 1024 * 1024) return false;   // no text is that long
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates an existing file and creates a missing one; share mode 0 keeps other
    // openers out while it is written.
    HandleHolder file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return false;
    return WriteAll(file, bytes.data(), bytes.size());
}

bool CreateFileIfMissing(const std::string& path)
{
    // OPEN_ALWAYS opens an existing file without truncating it and creates a missing one; the
    // handle only shows whether that worked.
    HandleHolder file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsOpen();
}

bool CopyFileOver(const std::string& source, const std::string& target)
{
    // FALSE for the fail-if-exists flag, so an existing target is overwritten.
    return CopyFileA(source.c_str(), target.c_str(), FALSE) != 0;
}

bool FileExists(const std::string& path)
{
    // Any existing entry counts, a folder as well as a file.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool EndsWithBackslash(const std::string& path)
{
    // Passes the ANSI code page's lead-byte table to the global function of the same name, so a
    // backslash byte that is the second half of a double-byte character does not count.
    return ::EndsWithBackslash(AnsiLeadBytes(), path.c_str());
}

bool CreateFolderChain(const std::string& path)
{
    // An empty path has no folder to create and is refused.
    if (path.empty()) return false;
    const LeadByteTable& leadBytes = AnsiLeadBytes();
    for (size_t i = 0; i < path.size();) {
        // Steps a whole character at a time so the second byte of a double-byte character is never
        // taken for a separator.
        size_t length = CharLength(leadBytes, path.c_str() + i);
        if (length == 0) break;   // a NUL inside the text ends it
        if (length == 1 && path[i] == '\\' && i > 0 && path[i - 1] != ':') {
            std::string prefix = path.substr(0, i);
            // CreateDirectoryA's result is not checked here; whether the chain worked is judged
            // only by the final FolderExists.
            if (!FolderExists(prefix)) CreateDirectoryA(prefix.c_str(), nullptr);
        }
        i += length;
    }
    if (!FolderExists(path)) CreateDirectoryA(path.c_str(), nullptr);
    // The result comes from this check rather than from the creation calls, so a chain that
    // already existed returns true.
    return FolderExists(path);
}

bool IsPlainFileName(const std::string& name)
{
    // An empty name is refused before the shared check sees it.
    return !name.empty() && ::IsPlainFileName(name.c_str(), AnsiLeadBytes());
}

std::string ModuleFolder()
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that fills the buffer comes back with length equal to its size, so both that and
    // failure fall back to the current folder ".".
    if (length == 0 || length >= sizeof path) return ".";
    char* slash = strrchr(path, '\\');
    // Cutting at the last backslash drops the file name; without a backslash the whole module path
    // is returned.
    if (slash) *slash = 0;
    return path;
}

// ---------------------------------------------------------------- settings key

LONG OpenSettingsKey(REGSAM access, bool create, HKEY* key)
{
    // With create, RegCreateKeyExA also opens a key that already exists; without it a missing key
    // fails with the registry's error code.
    if (create)
        return RegCreateKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, nullptr,
                               REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY_PATH, 0, access, key);
}

bool QueryValue(HKEY key, const char* name, DWORD* type, std::string* bytes)
{
    DWORD size = 0;
    // The first query passes no buffer and only learns the value's size; the second fills a string
    // of that size.
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    bytes->assign(size, '\0');
    // An empty value needs no second query.
    if (size == 0) return true;
    if (RegQueryValueExA(key, name, nullptr, type, (BYTE*)&(*bytes)[0], &size) != ERROR_SUCCESS)
        return false;
    // Shrinks the string to the size the second query reports it wrote.
    bytes->resize(size);
    return true;
}

std::string ReadInstallPath()
{
    KeyHolder key;
    if (OpenSettingsKey(KEY_READ, false, key.Receive()) != ERROR_SUCCESS) return "";
    DWORD type = 0;
    std::string bytes;
    const SettingLayout* layout = FindSettingLayout("InstallPath");
    // layout->readSize bounds the value; a longer one is treated like a missing one and yields an
    // empty path.
    if (!QueryValue(key, layout->valueName, &type, &bytes) || bytes.size() > layout->readSize)
        return "";
    // Built from c_str so the text stops at the first NUL, dropping the terminator that REG_SZ
    // data carries.
    return std::string(bytes.c_str());
}

bool ReadDwordSetting(const char* name, long* value)
{
    KeyHolder key;
    if (OpenSettingsKey(KEY_READ, false, key.Receive()) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    std::string bytes;
    // Values of 0 to 4 bytes are accepted; a shorter one leaves the high bytes zero.
    if (!QueryValue(key, name, &type, &bytes) || bytes.size() > 4) return false;
    unsigned char raw[4] = {};
    // Assembled little-endian: the bytes 01 02 00 00 give 0x0201 = 513.
    memcpy(raw, bytes.data(), bytes.size());
    *value = (long)(raw[0] | raw[1] << 8 | raw[2] << 16 | (unsigned long)raw[3] << 24);
    return true;
}

long WriteInstallPath(const std::string& installPath)
{
    KeyHolder key;
    LONG status = OpenSettingsKey(KEY_ALL_ACCESS, true, key.Receive());
    if (status != ERROR_SUCCESS) return status;
    // The size counts the terminating NUL, as REG_SZ data includes it.
    return RegSetValueExA(key, "InstallPath", 0, REG_SZ, (const BYTE*)installPath.c_str(),
                          (DWORD)installPath.size() + 1);
}
