// The uninstall list's sections as the removal and the finishing copy use
// them: reading records, the folder chain of the installation folder, the
// folders of a section, and dropping the records of what is gone once a
// section has been removed.
#include <windows.h>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include "common/win32/holders.h"
#include "common/win32/ini_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/registry_win32.h"
#include "core/list_paths.h"
#include "uninstaller_win32.h"

namespace {

const char* ListPath()
{
    return g_uninstall.command.listPath;
}

void AllocationFailed()
{
    if (!g_uninstall.command.unattended) MessageBoxA(nullptr, "Memory allocation error", nullptr, MB_OK);
    LogLine("exit code %d", EXIT_ALLOCATION);
    CloseRemovalLog();
    ExitProcess(EXIT_ALLOCATION);
}

bool RemoveThroughGuard(const std::string& folder, void* listedFolder)
{
    // Only the listed folder itself may be a link that goes; a parent that
    // is a link is somebody else's way to another place.
    bool listed = folder == *static_cast<const std::string*>(listedFolder);
    return RemoveListedFolder(folder.c_str(), listed);
}

void RemoveFolderList()
{
    for (size_t i = g_uninstall.folderList.size(); i-- > 0;)
        RemoveListedFolder(g_uninstall.folderList[i].c_str());
}

bool Exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool MachineKeyExists(const char* path)
{
    KeyHolder key;
    return OpenRegistryKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key);
}

// Rewrites the numbered keys stem%02d of a section: every record up to the
// first missing or empty one is taken out, and those for which stays()
// holds are written back from 00 on, in their order. Records behind a gap
// were never read by anybody and stay as they are.
void KeepNumbered(const char* section, const char* stem, bool (*stays)(const char*))
{
    std::vector<std::string> records, kept;
    try {
        for (int i = 0;; ++i) {
            char value[LIST_VALUE_SIZE];
            if (!ReadListValue(section, NumberedKey(stem, i).c_str(), value)) break;
            records.push_back(value);
            if (stays(value)) kept.push_back(value);
        }
    } catch (const std::bad_alloc&) {
        AllocationFailed();
    }
    if (kept.size() == records.size()) return;
    for (size_t i = 0; i < records.size(); ++i)
        WritePrivateProfileStringA(section, NumberedKey(stem, static_cast<int>(i)).c_str(), nullptr,
                                   ListPath());
    for (size_t i = 0; i < kept.size(); ++i)
        WritePrivateProfileStringA(section, NumberedKey(stem, static_cast<int>(i)).c_str(),
                                   kept[i].c_str(), ListPath());
    LogLine("list: [%s] %s records: %u of %u kept", section, stem,
            static_cast<unsigned>(kept.size()), static_cast<unsigned>(records.size()));
}

// A section left without any key goes as a whole.
void DropEmptySection(const char* section)
{
    char keys[4];
    if (GetPrivateProfileSectionA(section, keys, sizeof keys, ListPath()) == 0)
        WritePrivateProfileStringA(section, nullptr, nullptr, ListPath());
}

}  // namespace

size_t ReadListValue(const char* section, const char* key, char (&value)[LIST_VALUE_SIZE])
{
    return ReadIniText(ListPath(), section, key, "", value);
}

bool IsMode(const char* name)
{
    return strcmp(g_uninstall.command.mode, name) == 0;
}

int PrepareSection(const char* section)
{
    std::string location = "UNINSTALL_";
    location += g_uninstall.command.mode;
    char path[LIST_VALUE_SIZE];
    ReadListValue(location.c_str(), "PATH", path);
    if (path[0] && AcceptListPath("installation folder", path)) {
        try {
            AppendFolderChain(path, AnsiLeadBytes(), &g_uninstall.folderList);
        } catch (const std::bad_alloc&) {
            AllocationFailed();
        }
    }
    int count = 0;
    for (;; ++count) {
        char file[LIST_VALUE_SIZE];
        if (!ReadListValue(section, NumberedKey("FILE", count).c_str(), file)) break;
    }
    return count;
}

void RemoveSectionFolders(const char* section)
{
    std::string folders = FolderListSection(section);
    for (int i = 0;; ++i) {
        char folder[LIST_VALUE_SIZE];
        if (!ReadListValue(folders.c_str(), NumberedKey("PATH", i).c_str(), folder)) break;
        if (!AcceptListPath("folder", folder)) continue;
        std::string listed = folder;
        RemoveFolderChainUp(folder, AnsiLeadBytes(), RemoveThroughGuard, &listed);
    }
    RemoveFolderList();
}

void DropFinishedRecords(const char* section, bool withLocation)
{
    // A list that is not there is not made up.
    char sections[4] = "";
    if (GetPrivateProfileSectionNamesA(sections, sizeof sections, ListPath()) == 0) return;
    KeepNumbered(section, "FILE", Exists);
    KeepNumbered(section, "REGPATH", MachineKeyExists);
    DropEmptySection(section);
    std::string folders = FolderListSection(section);
    KeepNumbered(folders.c_str(), "PATH", Exists);
    DropEmptySection(folders.c_str());
    if (!withLocation) return;
    std::string location = "UNINSTALL_";
    location += section;
    char path[LIST_VALUE_SIZE];
    if (ReadListValue(location.c_str(), "PATH", path) && !Exists(path)) {
        WritePrivateProfileStringA(location.c_str(), "PATH", nullptr, ListPath());
        DropEmptySection(location.c_str());
    }
    if (strcmp(section, "Files_Deliv") == 0) {
        KeepNumbered("Extra_Deliv", "Folder", Exists);
        DropEmptySection("Extra_Deliv");
    }
}
