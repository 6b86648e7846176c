// The upgrade in place: saved copies before, restoration after a failure.
// Everything the upgrade may change is saved before the first change, so
// that a failure at any later step (a file held open, a full disk, a record
// that cannot be written, a keeper that will not start) can put the old
// installation back whole.
#include "engine/upgrade_win32.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/path.h"
#include "common/win32/holders.h"
#include "common/win32/key_acl_win32.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/registry_security_win32.h"
#include "common/win32/registry_win32.h"
#include "engine/install_log_win32.h"
#include "engine/keeper_service_win32.h"
#include "engine/records_win32.h"
#include "engine/script.h"
#include "engine/script_win32.h"
#include "engine/upgrade_rules.h"
#include "keeper/keeper_service.h"

namespace {

const char kComponentKey[] = "Software\\Dravelstone\\ZTSOCK32";
const char kComponentUsersKey[] = "Software\\Dravelstone\\ZTSOCK32\\Application";
const char kDeliveryKey[] = "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility";
const char kSecurityKey[] = "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility\\Security";
const char kOAuthKey[] = "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility\\OAuth";
const char* const kListedSections[] = {"Files_DLL", "Files_Common", "Files_Deliv"};

// A file the upgrade may write. Every one is noted with whether it was
// there before any is saved, so that a failure while saving (when nothing
// has changed yet) deletes nothing that was there.
struct SavedFile {
    std::string target;
    bool existed;      // there before the upgrade
    std::string copy;  // its saved copy; empty while not saved
    DWORD attributes;
};

struct SavedValue {
    std::string name;
    DWORD type;
    std::string data;
};

// A registry key's values before the upgrade; with names given, only those
// values are the upgrade's (the settings key keeps all others untouched).
struct SavedKey {
    std::string path;
    bool existed;
    std::vector<std::string> names;  // empty: every value
    std::vector<SavedValue> values;
};

struct UpgradeCopies {
    bool active;
    std::string folder;
    std::string listPath;
    std::vector<SavedFile> files;
    std::vector<SavedKey> keys;
    bool keeperRan;
    std::string keeperProgram;
    bool keepCopies;  // a copy could not be put back: it stays for the administrator
    bool complete;    // everything is saved: the sequence may change things
};
UpgradeCopies g_copies;

bool Exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool Join(const char* folder, const char* name, std::string* joined)
{
    char buffer[PATH_SIZE];
    lstrcpynA(buffer, folder, PATH_SIZE);
    if ((int)strlen(folder) >= PATH_SIZE || AppendPath(buffer, PATH_SIZE, name, AnsiLeadBytes()) < 0) return false;
    *joined = buffer;
    return true;
}

// The uninstall list's full path: a bare name lies in the Windows folder,
// where the profile functions look for it.
std::string ListPath(const char* scriptPath, std::string* bareName)
{
    char name[PATH_SIZE], windows[PATH_SIZE];
    if (ReadWholeIniText(scriptPath, "UnInstLog", "UnInstLog", "", name, sizeof name) <= 0)
        lstrcpynA(name, "ZTFList.ini", sizeof name);
    if (bareName) *bareName = name;
    if (strchr(name, '\\')) return name;
    std::string path;
    UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    if (length == 0 || length >= sizeof windows || !Join(windows, name, &path)) return std::string();
    return path;
}

// The "key=value" lines of one section of an INI file.
void ReadSectionValues(const char* iniPath, const char* section, const char* keyPrefix,
                       std::vector<std::string>* values)
{
    std::vector<char> buffer(65536);
    DWORD length = GetPrivateProfileSectionA(section, &buffer[0], (DWORD)buffer.size(), iniPath);
    size_t prefixLength = strlen(keyPrefix);
    for (const char* line = &buffer[0]; line < &buffer[0] + length && *line; line += strlen(line) + 1) {
        const char* equals = strchr(line, '=');
        if (equals && !_strnicmp(line, keyPrefix, prefixLength) && equals[1]) values->push_back(equals + 1);
    }
}

// Every file the uninstall list records for the product's file sections.
void ListedFiles(const char* listPath, std::vector<std::string>* files)
{
    for (const char* section : kListedSections) ReadSectionValues(listPath, section, "FILE", files);
}

// Every destination the script's file sections copy to on this system.
void ScriptTargets(const InstallRequest& request, std::vector<std::string>* files)
{
    int osCode = GetOsCode();
    for (const char* section : kListedSections) {
        if (!strcmp(section, "Files_Common") && request.installCommonFiles != 1) continue;
        char readSection[64];
        bool product = strcmp(section, "Files_DLL") != 0;
        snprintf(readSection, sizeof readSection, "%s%s", section,
                 product && (osCode == 200 || osCode == 201) ? "_XP" : "");
        int count = CountFileEntries(request.scriptPath, readSection);
        for (int j = 0; j < count; ++j) {
            char key[16], entry[FILE_ENTRY_SIZE];
            NumberedKey("file", j, 3, key, sizeof key);
            ResolvedFileEntry resolved;
            std::string target;
            if (ReadWholeIniText(request.scriptPath, readSection, key, "", entry, sizeof entry) < 0 ||
                !ResolveFileEntry(entry, "", request.destinationDir, request.languageDir, request.allUsers,
                                  &resolved) ||
                !Join(resolved.destinationDir, resolved.name, &target))
                continue;
            files->push_back(target);
        }
    }
}

bool SameText(const std::string& a, const std::string& b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

bool Contains(const std::vector<std::string>& list, const std::string& value)
{
    for (const std::string& item : list)
        if (SameText(item, value)) return true;
    return false;
}

// The folder of the saved copies: SYSTEM and Administrators only, nothing
// inherited, made new (a name that is taken is passed over).
bool MakeCopiesFolder()
{
    static const KeyAclEntry kAdminsOnly[] = {
        {ACCOUNT_SYSTEM, FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
        {ACCOUNT_ADMINISTRATORS, FILE_ALL_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE},
    };
    alignas(8) unsigned char aclBuffer[256];
    SECURITY_DESCRIPTOR descriptor;
    if (!BuildKeyAcl(kAdminsOnly, 2, aclBuffer, sizeof aclBuffer) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, (PACL)aclBuffer, FALSE))
        return false;
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    char windows[PATH_SIZE];
    UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    if (length == 0 || length >= sizeof windows) return false;
    for (int number = 0; number < 100; ++number) {
        char name[40];
        snprintf(name, sizeof name, "TarnwickUpgrade.%lu.%d", (unsigned long)GetCurrentProcessId(), number);
        std::string folder;
        if (!Join(windows, name, &folder)) return false;
        if (CreateDirectoryA(folder.c_str(), &attributes)) {
            g_copies.folder = folder;
            InstallLog("upgrade: saved copies in %s (SYSTEM and Administrators only)", folder.c_str());
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    InstallFailed(INSTALL_COPY_FAILED, "upgrade: no folder for the saved copies (error %lu)", GetLastError());
    return false;
}

void NoteFile(const std::string& target)
{
    for (const SavedFile& saved : g_copies.files)
        if (SameText(saved.target, target)) return;
    DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    g_copies.files.push_back({target, attributes != INVALID_FILE_ATTRIBUTES, std::string(), attributes});
}

// Copied, never moved: the installation stays whole until a step really
// replaces the file.
bool SaveFile(size_t index)
{
    SavedFile& saved = g_copies.files[index];
    if (!saved.existed) return true;
    char name[24];
    std::string copy;
    snprintf(name, sizeof name, "%04u.saved", (unsigned)index);
    if (!Join(g_copies.folder.c_str(), name, &copy) || !CopyFileA(saved.target.c_str(), copy.c_str(), TRUE)) {
        InstallFailed(INSTALL_COPY_FAILED, "upgrade: %s cannot be saved (error %lu)", saved.target.c_str(),
                      GetLastError());
        return false;
    }
    saved.copy = copy;
    return true;
}

void SaveKey(const char* path, std::vector<std::string> names)
{
    SavedKey saved = {path, false, names, {}};
    KeyHolder key;
    if (OpenRegistryKey(HKEY_LOCAL_MACHINE, path, KEY_READ, &key)) {
        saved.existed = true;
        for (DWORD index = 0;; ++index) {
            char name[16384];
            DWORD nameSize = sizeof name, type = 0, dataSize = 0;
            if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS)
                break;
            if (!names.empty() && !Contains(names, name)) continue;
            SavedValue value = {name, type, std::string(dataSize, '\0')};
            if (dataSize &&
                RegQueryValueExA(key, name, nullptr, &type, (BYTE*)&value.data[0], &dataSize) != ERROR_SUCCESS)
                continue;
            value.data.resize(dataSize);
            saved.values.push_back(value);
        }
    }
    g_copies.keys.push_back(saved);
}

bool ProcessRunsProgram(DWORD processId, const char* program)
{
    typedef BOOL(WINAPI * QueryImageNameProc)(HANDLE, DWORD, LPSTR, PDWORD);
    static QueryImageNameProc query = (QueryImageNameProc)(void*)GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA");
    // Without the call (before Windows Vista) every mailer.exe counts.
    if (!query) return true;
    HandleHolder process(OpenProcess(0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */, FALSE, processId));
    if (!process.IsOpen()) process.Reset(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (!process.IsOpen()) return true;
    char image[PATH_SIZE];
    DWORD size = sizeof image;
    if (!query(process, 0, image, &size)) return true;
    return lstrcmpiA(image, program) == 0;
}

// How many processes run the installation's mailer.
int CountMailerRuns(const char* mailer)
{
    HandleHolder snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsOpen()) return 0;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (!lstrcmpiA(entry.szExeFile, "mailer.exe") && ProcessRunsProgram(entry.th32ProcessID, mailer)) ++count;
    return count;
}

bool WaitForMailerRuns(const char* destination)
{
    std::string mailer;
    if (!Join(destination, "mailer.exe", &mailer)) return true;
    DWORD start = GetTickCount();
    int runs = CountMailerRuns(mailer.c_str());
    if (runs) InstallLog("upgrade: waiting for %d run(s) of %s to end", runs, mailer.c_str());
    while (runs) {
        if (GetTickCount() - start >= UPGRADE_MAILER_WAIT_MS) {
            InstallFailed(INSTALL_COPY_FAILED, "upgrade: %s still runs after %u seconds", mailer.c_str(),
                          UPGRADE_MAILER_WAIT_MS / 1000);
            return false;
        }
        Sleep(500);
        runs = CountMailerRuns(mailer.c_str());
    }
    return true;
}

void RestoreKey(const SavedKey& saved)
{
    if (!saved.existed) {
        if (RegistryKeyExists(HKEY_LOCAL_MACHINE, saved.path.c_str())) {
            if (DeleteRegistryKeyTree(HKEY_LOCAL_MACHINE, saved.path.c_str()))
                InstallLog("restored: HKLM\\%s (made by the upgrade, deleted)", saved.path.c_str());
            else
                InstallLog("not restored: HKLM\\%s (made by the upgrade, cannot be deleted)", saved.path.c_str());
        }
        return;
    }
    KeyHolder key;
    if (!CreateRegistryKey(HKEY_LOCAL_MACHINE, saved.path.c_str(), KEY_READ | KEY_WRITE, &key)) {
        InstallLog("not restored: HKLM\\%s (cannot be opened)", saved.path.c_str());
        return;
    }
    // Values the upgrade added go first.
    std::vector<std::string> added;
    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameSize = sizeof name;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!saved.names.empty() && !Contains(saved.names, name)) continue;
        bool known = false;
        for (const SavedValue& value : saved.values) known = known || SameText(value.name, name);
        if (!known) added.push_back(name);
    }
    bool whole = true;
    for (const std::string& name : added) whole = RegDeleteValueA(key, name.c_str()) == ERROR_SUCCESS && whole;
    for (const SavedValue& value : saved.values)
        whole = RegSetValueExA(key, value.name.c_str(), 0, value.type, (const BYTE*)value.data.data(),
                               (DWORD)value.data.size()) == ERROR_SUCCESS &&
                whole;
    InstallLog(whole ? "restored: HKLM\\%s" : "not restored: HKLM\\%s (a value could not be written)",
               saved.path.c_str());
}

void RestoreFilesAndRecords();

}  // namespace

bool FileDigest(const char* path, char digest[17])
{
    HandleHolder file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) return false;
    uint64_t state = CONTENT_DIGEST_START;
    char buffer[16384];
    DWORD got = 0;
    for (;;) {
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
        if (got == 0) break;
        state = ContinueContentDigest(state, buffer, got);
    }
    FormatContentDigest(state, digest);
    return true;
}

int PrepareUpgrade(InstallRequest* request)
{
    if (!request->installedVersion[0] || !request->installedDir[0]) return 0;
    lstrcpynA(request->destinationDir, request->installedDir, PATH_SIZE);
    request->upgrade = 1;
    // The group: the shortcut folder the uninstall list records below the
    // Programs folder.
    char programs[PATH_SIZE], subFolder[PATH_SIZE];
    GetShellFolder("Programs", "Common Programs", request->allUsers, programs, sizeof programs);
    ReadWholeIniText(request->scriptPath, "ShortCut_File", "SubFolder", "", subFolder, sizeof subFolder);
    std::string listPath = ListPath(request->scriptPath, nullptr);
    std::vector<std::string> folders;
    ReadSectionValues(listPath.c_str(), "Paths_Deliv", "PATH", &folders);
    for (const std::string& folder : folders)
        if (GroupOfShortcutFolder(folder.c_str(), programs, subFolder, request->groupName, PATH_SIZE)) return 1;
    ReadWholeIniText(request->scriptPath, "ShortCut_Deliv", "group", "Fail", request->groupName, PATH_SIZE);
    return 1;
}

void SaveBeforeUpgrade(const InstallRequest& request)
{
    g_copies = UpgradeCopies();
    g_copies.active = true;
    InstallLog("upgrade: %s to %s in %s, group %s", request.installedVersion, request.productVersion,
               request.destinationDir, request.groupName);
    std::string bareList;
    g_copies.listPath = ListPath(request.scriptPath, &bareList);
    if (!WaitForMailerRuns(request.destinationDir)) return;

    // The keeper lets go of its program; RestoreUpgrade starts it again.
    if (GetOsCode() >= 200 && Join(request.destinationDir, KEEPER_FILE_NAME, &g_copies.keeperProgram)) {
        g_copies.keeperRan = KeeperServiceRuns(g_copies.keeperProgram.c_str());
        StopKeeperServiceBeforeCopy(g_copies.keeperProgram.c_str());
    }

    // The registry records the sequence writes: the shared component's
    // version and user, the uninstall entry, and of the settings key only
    // InstallPath and Version. The TLS and OAuth keys are made only when
    // they are missing: then they go again.
    char registKey[64];
    ReadWholeIniText(request.scriptPath, "UnInstLog", "RegistKey", "", registKey, sizeof registKey);
    SaveKey(kComponentKey, {});
    SaveKey(kComponentUsersKey, {});
    SaveKey(kDeliveryKey, {"InstallPath", "Version"});
    if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, kSecurityKey)) SaveKey(kSecurityKey, {});
    if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, kOAuthKey)) SaveKey(kOAuthKey, {});
    if (registKey[0]) SaveKey((std::string(UNINSTALL_ROOT_KEY) + "\\" + registKey).c_str(), {});
    InstallLog("upgrade: saved the registry records");

    std::vector<std::string> files;
    ListedFiles(g_copies.listPath.c_str(), &files);
    ScriptTargets(request, &files);
    std::string siteCopy;
    if (Join(request.destinationDir, "tarnwick.ini.new", &siteCopy)) files.push_back(siteCopy);
    files.push_back(g_copies.listPath);
    for (const std::string& file : files) NoteFile(file);
    if (!MakeCopiesFolder()) return;
    unsigned saved = 0;
    for (size_t i = 0; i < g_copies.files.size(); ++i) {
        if (!SaveFile(i)) return;
        if (g_copies.files[i].existed) ++saved;
    }
    InstallLog("upgrade: saved %u files", saved);
    g_copies.complete = true;
}

void RestoreUpgrade()
{
    if (!g_copies.active) return;
    InstallLog("upgrade: failed; restoring the installation as it was");
    if (!g_copies.complete) {
        // It failed while it saved: nothing was changed but the keeper.
        InstallLog("upgrade: nothing was changed");
    } else {
        RestoreFilesAndRecords();
    }
    if (g_copies.keeperRan) {
        if (StartKeeperService())
            InstallLog("restored: service %s runs %s", KEEPER_SERVICE_NAME, g_copies.keeperProgram.c_str());
        else
            InstallLog("not restored: service %s does not start", KEEPER_SERVICE_NAME);
    }
    DiscardUpgradeCopies();
}

namespace {

void RestoreFilesAndRecords()
{
    if (!g_copies.keeperProgram.empty()) StopKeeperServiceBeforeCopy(g_copies.keeperProgram.c_str());

    // Files the failed upgrade listed anew and that were not there before.
    std::vector<std::string> listedNow;
    ListedFiles(g_copies.listPath.c_str(), &listedNow);
    for (const std::string& file : listedNow) {
        bool known = false;
        for (const SavedFile& saved : g_copies.files) known = known || SameText(saved.target, file);
        if (!known) g_copies.files.push_back({file, false, std::string(), INVALID_FILE_ATTRIBUTES});
    }
    for (const SavedFile& saved : g_copies.files) {
        const char* target = saved.target.c_str();
        // There before, but not saved yet: the failure came before any change.
        if (saved.existed && saved.copy.empty()) continue;
        if (!saved.existed) {
            if (!Exists(target)) continue;
            SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
            InstallLog(DeleteFileA(target) ? "restored: %s (added by the upgrade, deleted)"
                                           : "not restored: %s (added by the upgrade, cannot be deleted)",
                       target);
            continue;
        }
        if (Exists(target)) SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
        if (CopyFileA(saved.copy.c_str(), target, FALSE)) {
            SetFileAttributesA(target, saved.attributes);
            InstallLog("restored: %s", target);
        } else {
            InstallLog("not restored: %s (error %lu; its copy stays in %s)", target, GetLastError(),
                       saved.copy.c_str());
            g_copies.keepCopies = true;
        }
    }
    for (const SavedKey& key : g_copies.keys) RestoreKey(key);
}

}  // namespace

void RemoveListedShortcuts()
{
    if (!g_copies.complete) return;
    std::vector<std::string> listed;
    ListedFiles(g_copies.listPath.c_str(), &listed);
    for (const std::string& file : listed) {
        size_t length = file.size();
        if (length < 4 || lstrcmpiA(file.c_str() + length - 4, ".lnk") != 0 || !Exists(file.c_str())) continue;
        SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileA(file.c_str()))
            InstallLog("upgrade: %s is made anew", file.c_str());
        else
            InstallLog("upgrade: %s cannot be replaced (error %lu); it stays", file.c_str(), GetLastError());
    }
}

void DiscardUpgradeCopies()
{
    if (!g_copies.active) return;
    bool whole = !g_copies.keepCopies;
    for (size_t i = 0; whole && i < g_copies.files.size(); ++i) {
        const SavedFile& saved = g_copies.files[i];
        if (saved.copy.empty() || !Exists(saved.copy.c_str())) continue;
        // A copy keeps the attributes of its file: read-only ones too.
        SetFileAttributesA(saved.copy.c_str(), FILE_ATTRIBUTE_NORMAL);
        whole = DeleteFileA(saved.copy.c_str()) != 0;
    }
    // A copy that could not be restored stays where the log says.
    if (!g_copies.folder.empty() && whole) RemoveDirectoryA(g_copies.folder.c_str());
    g_copies = UpgradeCopies();
}
