// The installation sequence and its file copy. Nothing here shows a message:
// every step is reported to the front end, and the first failed copy,
// record, registry or access step stops the installation. Entries and paths
// that would not fit their buffers are skipped whole, never cut into
// another path.
#include "engine/install_win32.h"

#include <aclapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/path.h"
#include "common/win32/holders.h"
#include "common/win32/lead_bytes_win32.h"
#include "common/win32/protected_file_win32.h"
#include "common/win32/registry_security_win32.h"
#include "common/win32/registry_win32.h"
#include "engine/install_log_win32.h"
#include "engine/keeper_service_win32.h"
#include "engine/records_win32.h"
#include "engine/script.h"
#include "engine/script_win32.h"
#include "engine/shortcuts_win32.h"
#include "engine/uninstall_list_win32.h"
#include "engine/upgrade_win32.h"
#include "engine/versions.h"
#include "keeper/keeper_service.h"

namespace {

const char kComponentKey[] = "Software\\Dravelstone\\ZTSOCK32";
const char kComponentUsersKey[] = "Software\\Dravelstone\\ZTSOCK32\\Application";
const char kCompanyKey[] = "Software\\Dravelstone";
const char kLibraryKey[] = "Software\\Dravelstone\\ScannerLibrary";
const char kDeliveryKey[] = "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility";
const char kSecurityKey[] = "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility\\Security";
const char kOAuthKey[] = "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility\\OAuth";
const char kDefaultList[] = "ZTFList.ini";
// The uninstall entry's record of the mail texts file as setup put it
// there: an upgrade keeps a file whose digest differs (the site changed it).
const char kMailTextsDigestValue[] = "MailTextsDigest";
const char kMailTextsName[] = "tarnwick.ini";

// The run in progress: an upgrade, and what became of the mail texts file.
struct MailTextsRecord {
    bool upgrading;
    char installedDigest[17];  // from the uninstall entry; empty: unknown
    char digest[17];           // of the file this run copied; empty: kept
};
MailTextsRecord g_mailTexts = {};

// The uninstall list's path from the script; the uninstaller's own default
// when the script names none.
void UninstallListPath(const char* scriptPath, char* listPath, int size)
{
    if (ReadWholeIniText(scriptPath, "UnInstLog", "UnInstLog", "", listPath, size) <= 0)
        lstrcpynA(listPath, kDefaultList, size);
}

// Joins folder and name into output (PATH_SIZE bytes); false when it would
// not fit.
bool JoinInto(char* output, const char* folder, const char* name)
{
    lstrcpynA(output, folder, PATH_SIZE);
    if ((int)strlen(folder) >= PATH_SIZE || AppendPath(output, PATH_SIZE, name, AnsiLeadBytes()) < 0) {
        output[0] = '\0';
        return false;
    }
    return true;
}

bool IsProductSection(const char* fileSection)
{
    return !strcmp(fileSection, "Files_Deliv") || !strcmp(fileSection, "Files_File");
}

// [AddSecurity_XP] "file%03d" names, up to the first empty one.
bool IsListedForSecurity(const char* scriptPath, const char* name)
{
    for (int i = 0; i < NUMBERED_KEY_LIMIT; ++i) {
        char key[16], listed[32];
        NumberedKey("file", i, 3, key, sizeof key);
        int length = ReadWholeIniText(scriptPath, "AddSecurity_XP", key, "", listed, sizeof listed);
        if (length == 0) return false;
        if (length > 0 && !strcmp(listed, name)) return true;
    }
    return false;
}

void ReportStart(const InstallProgress& progress, int total)
{
    if (progress.start) progress.start(progress.context, total);
}

void ReportStep(const InstallProgress& progress, int position, const char* name)
{
    if (progress.step) progress.step(progress.context, position, name);
}

// The whole installation's progress: every file of every section that is
// installed, the shortcuts, the records and the service count as steps.
// The bar's range is set once; a step's name shows while it runs and the
// position moves when it is done, so the bar stands full only after the
// last step. Without a plan (a file section installed on its own) each
// section has its own range, from the script's TotalFiles and CountStart.
struct InstallPlan {
    bool active;
    int total;
    int done;
};
InstallPlan g_plan = {false, 0, 0};

void BeginPlanStep(const InstallProgress& progress, const char* name)
{
    if (g_plan.active) ReportStep(progress, g_plan.done, name);
}

// Never reaches the total here: only the end of the installation does.
void EndPlanStep(const InstallProgress& progress, const char* name)
{
    if (!g_plan.active) return;
    if (g_plan.done < g_plan.total - 1) ++g_plan.done;
    ReportStep(progress, g_plan.done, name);
}

bool Exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// One string value of the product's records; a failure fails the
// installation.
void WriteRecord(const char* keyPath, const char* name, const char* value)
{
    if (WriteRegString(HKEY_LOCAL_MACHINE, keyPath, name, value))
        InstallLog("registry: HKLM\\%s [%s] = %s", keyPath, name, value);
    else
        InstallFailed(INSTALL_REGISTRY_FAILED, "registry: HKLM\\%s [%s] = %s (failed)", keyPath, name, value);
}

// Everyone's entry on a file or folder; a failure fails the installation.
void GrantAccess(const char* path, DWORD mask)
{
    if (GrantEveryoneAccess(path, mask))
        InstallLog("access: Everyone 0x%lX on %s", (unsigned long)mask, path);
    else
        InstallFailed(INSTALL_ACCESS_FAILED, "access: Everyone 0x%lX on %s (failed)", (unsigned long)mask, path);
}

// Files the product writes later ([LogPath] before Windows 2000, else
// [LogPath_XP]): recorded, never created.
void RecordLogFiles(SectionRecords* records, const InstallRequest& request, const char* sourceRoot, int osCode)
{
    const char* scriptPath = request.scriptPath;
    const char* section = osCode < 200 ? "LogPath" : "LogPath_XP";
    int allUsers = osCode < 200 ? 0 : 1;
    for (int i = 0; i < NUMBERED_KEY_LIMIT; ++i) {
        char key[16], entry[FILE_ENTRY_SIZE];
        NumberedKey("file", i, 3, key, sizeof key);
        int length = ReadWholeIniText(scriptPath, section, key, "", entry, sizeof entry);
        if (length == 0) break;
        ResolvedFileEntry resolved;
        char file[PATH_SIZE];
        if (length < 0 ||
            !ResolveFileEntry(entry, sourceRoot, request.destinationDir, request.languageDir, allUsers, &resolved) ||
            !JoinInto(file, resolved.destinationDir, resolved.name)) {
            InstallLog("skip: [%s] %s (too long, or a path over 259 characters)", section, key);
            continue;
        }
        RecordFolder(records, resolved.destinationDir);
        RecordFile(records, file);
    }
}

// The shortcut files a shortcut section will give, for the uninstaller.
void RecordShortcutFiles(SectionRecords* records, const char* scriptPath, const char* folder, const char* section)
{
    for (int i = 0; i < NUMBERED_KEY_LIMIT; ++i) {
        char key[16], entry[256], title[PATH_SIZE], file[PATH_SIZE];
        NumberedKey("Icon", i, 3, key, sizeof key);
        int length = ReadWholeIniText(scriptPath, section, key, "", entry, sizeof entry);
        if (length == 0) break;
        if (length < 0 || ShortcutEntryTitle(entry, title, sizeof title) <= 0 ||
            ShortcutFilePath(folder, title, AnsiLeadBytes(), file, sizeof file) < 0) {
            InstallLog("skip: [%s] %s (no title, or a path over 259 characters)", section, key);
            continue;
        }
        // A shortcut that is there before setup made it is somebody else's
        // (one of this product's is listed already): never to be removed.
        if (Exists(file) && FindListedValue(file, records->listPath, records->fileSection, "FILE%02d") < 0) {
            InstallLog("kept: %s (there already, not made by setup)", file);
            continue;
        }
        RecordFile(records, file);
    }
}

// A file already at a target that the section's records do not name is not
// this product's: it is replaced only when the front end's user says so.
const char kOverwriteQuestion[] = "The file %s is there already and was not installed by this setup.\n\n"
                                  "Replace it with the file of this installation?";

// False when the copy failed (the installation stops there).
bool CopyEntry(SectionRecords* records, const char* scriptPath, const ResolvedFileEntry& resolved, int osCode)
{
    char source[PATH_SIZE], target[PATH_SIZE];
    if (!JoinInto(source, resolved.sourceDir, resolved.name) ||
        !JoinInto(target, resolved.destinationDir, resolved.name)) {
        InstallLog("skip: %s (a path over 259 characters)", resolved.name);
        return true;
    }
    CreateAccessibleFolder(resolved.destinationDir);
    RecordFolder(records, resolved.destinationDir);
    bool mailTexts = !strcmp(resolved.name, kMailTextsName);
    if (mailTexts && g_mailTexts.upgrading && Exists(target)) {
        // The site's own texts stay; the medium's go beside them.
        char digest[17];
        if (!FileDigest(target, digest) || strcmp(digest, g_mailTexts.installedDigest) != 0) {
            char beside[PATH_SIZE];
            lstrcpynA(beside, target, PATH_SIZE);
            if (strlen(target) + 4 >= PATH_SIZE) {
                InstallLog("kept: %s (changed since it was installed); no room for a .new beside it", target);
                return true;
            }
            lstrcatA(beside, ".new");
            if (Exists(beside)) SetFileAttributesA(beside, FILE_ATTRIBUTE_NORMAL);
            if (!CopyFileA(source, beside, FALSE)) {
                InstallFailed(INSTALL_COPY_FAILED, "copy failed (error %lu): %s -> %s", GetLastError(), source,
                              beside);
                return false;
            }
            InstallLog("kept: %s (changed since it was installed); the medium's copy is %s", target, beside);
            RecordFile(records, target);
            RecordFile(records, beside);
            if (osCode >= 200 && IsListedForSecurity(scriptPath, resolved.name)) GrantAccess(beside, SHARED_DATA_ACCESS);
            return true;
        }
    }
    if (Exists(target) && FindListedValue(target, records->listPath, records->fileSection, "FILE%02d") < 0 &&
        !AskInstallQuestion("OVERWRITE_FILE", kOverwriteQuestion, target, 0)) {
        // Neither replaced nor recorded: the uninstaller leaves it alone.
        InstallLog("kept: %s (there already, not installed by setup)", target);
        return true;
    }
    if (!CopyFileA(source, target, FALSE)) {
        // Only what this installation put there is the uninstaller's to
        // delete: a file that was not copied may be somebody else's.
        InstallFailed(INSTALL_COPY_FAILED, "copy failed (error %lu): %s -> %s", GetLastError(), source, target);
        return false;
    }
    SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
    InstallLog("copy: %s -> %s", source, target);
    if (mailTexts && !FileDigest(target, g_mailTexts.digest)) g_mailTexts.digest[0] = '\0';
    // Recorded at once, so that a later failure leaves it listed.
    RecordFile(records, target);
    if (osCode >= 200 && IsListedForSecurity(scriptPath, resolved.name)) GrantAccess(target, SHARED_DATA_ACCESS);
    return true;
}

}  // namespace

int CreateAccessibleFolder(const char* path)
{
    LocalMemoryHolder buffer(LocalAlloc(LMEM_ZEROINIT, OPEN_ACCESS_ACL_SIZE));
    SECURITY_DESCRIPTOR descriptor;
    if (!buffer.IsOpen() || !BuildOpenAccessDescriptor(&descriptor, buffer, OPEN_ACCESS_ACL_SIZE)) return 0;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    std::vector<std::string> chain;
    if (!SplitFolderChain(path, CP_OEMCP, &chain)) return 1;
    for (size_t i = 1; i < chain.size(); ++i) {
        HandleHolder probe(CreateFileA(chain[i].c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (probe.IsOpen()) continue;
        if (CreateDirectoryA(chain[i].c_str(), &attributes))
            InstallLog("folder: %s", chain[i].c_str());
        else
            InstallLog("folder failed (error %lu): %s", GetLastError(), chain[i].c_str());
    }
    return 1;
}

int BuildEveryoneGrantAcl(PACL oldAcl, DWORD mask, void* buffer, DWORD size)
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return 0;
    ZeroMemory(buffer, size);
    PACL acl = (PACL)buffer;
    bool built = InitializeAcl(acl, size, ACL_REVISION) != FALSE;
    bool present = false;
    ACL_SIZE_INFORMATION info = {};
    if (built && oldAcl && !GetAclInformation(oldAcl, &info, sizeof info, AclSizeInformation)) built = false;
    for (DWORD i = 0; built && oldAcl && i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(oldAcl, i, &ace) || !AddAce(acl, ACL_REVISION, MAXDWORD, ace, ((ACE_HEADER*)ace)->AceSize)) {
            built = false;
            break;
        }
        // A second installation adds no second copy of the entry.
        ACE_HEADER* header = (ACE_HEADER*)ace;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE && header->AceFlags == 0) {
            ACCESS_ALLOWED_ACE* allowed = (ACCESS_ALLOWED_ACE*)ace;
            if (allowed->Mask == mask && EqualSid((PSID)&allowed->SidStart, everyone)) present = true;
        }
    }
    if (built && !present && !AddAccessAllowedAce(acl, ACL_REVISION, mask, everyone)) built = false;
    FreeSid(everyone);
    return built ? 1 : 0;
}

int BuildInstallFolderAcl(void* buffer, DWORD size)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sids[3] = {};
    bool built = AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sids[0]) &&
                 AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                          0, 0, 0, &sids[1]) &&
                 AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0,
                                          0, 0, 0, &sids[2]);
    ZeroMemory(buffer, size);
    PACL acl = (PACL)buffer;
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    built = built && InitializeAcl(acl, size, ACL_REVISION) &&
            AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids[0]) &&
            AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sids[1]) &&
            AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, sids[2]);
    for (PSID sid : sids)
        if (sid) FreeSid(sid);
    return built ? 1 : 0;
}

int CloseInstallFolder(const char* path)
{
    alignas(8) unsigned char aclBuffer[256];
    if (!BuildInstallFolderAcl(aclBuffer, sizeof aclBuffer)) return 0;
    // Through the named-object call, so that the inheritable entries reach
    // the files and folders already in the folder.
    std::vector<char> name(path, path + strlen(path) + 1);
    return SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 (PACL)aclBuffer, nullptr) == ERROR_SUCCESS
               ? 1
               : 0;
}

int GrantEveryoneAccess(const char* path, DWORD mask)
{
    const DWORD kDescriptorSize = 65556, kAclSize = 2048;
    std::vector<unsigned char> descriptor(kDescriptorSize);
    DWORD needed = 0;
    if (!GetFileSecurityA(path, DACL_SECURITY_INFORMATION, descriptor.data(), kDescriptorSize, &needed))
        return 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL oldAcl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &oldAcl, &defaulted) || !present || !oldAcl)
        return 0;
    std::vector<unsigned char> aclBuffer(kAclSize);
    if (!BuildEveryoneGrantAcl(oldAcl, mask, aclBuffer.data(), kAclSize)) return 0;
    SECURITY_DESCRIPTOR updated;
    if (!InitializeSecurityDescriptor(&updated, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&updated, TRUE, (PACL)aclBuffer.data(), FALSE))
        return 0;
    return SetFileSecurityA(path, DACL_SECURITY_INFORMATION, &updated) ? 1 : 0;
}

namespace {

int CopySection(const InstallRequest& request, const InstallProgress& progress, const char* fileSection,
                const char* shortcutSection, const char* startupSection)
{
    const char* scriptPath = request.scriptPath;
    const char* destinationDir = request.destinationDir;
    const char* groupName = request.groupName;
    int allUsers = request.allUsers;
    char listPath[PATH_SIZE], sourceFolder[PATH_SIZE], sourceRoot[PATH_SIZE];
    UninstallListPath(scriptPath, listPath, sizeof listPath);
    SectionRecords records;
    if (!BeginSectionRecords(&records, listPath, fileSection)) return 0;
    if (ReadWholeIniText(scriptPath, "Directry", "SrcDirectry", "NotFound", sourceFolder, sizeof sourceFolder) < 0 ||
        !strcmp(sourceFolder, "NotFound") || !JoinInto(sourceRoot, request.setupDir, sourceFolder)) {
        InstallLog("skip: [%s] (the script names no source folder)", fileSection);
        return 0;
    }
    InstallLog("section: [%s] into %s", fileSection, destinationDir);
    CreateFolderChain(destinationDir);
    RecordFolder(&records, destinationDir);

    int osCode = GetOsCode();
    char readSection[64];
    snprintf(readSection, sizeof readSection, "%s%s", fileSection,
             IsProductSection(fileSection) && (osCode == 200 || osCode == 201) ? "_XP" : "");
    int count = CountFileEntries(scriptPath, readSection);
    int total = (int)GetPrivateProfileIntA(readSection, "TotalFiles", count, scriptPath);
    int countStart = (int)GetPrivateProfileIntA(readSection, "CountStart", 0, scriptPath);
    if (!g_plan.active) ReportStart(progress, total);

    char locationSection[64];
    snprintf(locationSection, sizeof locationSection, "UNINSTALL_%s", fileSection);
    WriteListValue(listPath, locationSection, "PATH", destinationDir);

    for (int j = 0; j < count; ++j) {
        char key[16], entry[FILE_ENTRY_SIZE];
        NumberedKey("file", j, 3, key, sizeof key);
        ResolvedFileEntry resolved;
        if (ReadWholeIniText(scriptPath, readSection, key, "", entry, sizeof entry) < 0 ||
            !ResolveFileEntry(entry, sourceRoot, destinationDir, request.languageDir, allUsers, &resolved)) {
            InstallLog("skip: [%s] %s (empty, too long, or a path over 259 characters)", readSection, key);
            EndPlanStep(progress, "");
            continue;
        }
        // The name shows while the file is copied, not after.
        if (g_plan.active)
            BeginPlanStep(progress, resolved.name);
        else
            ReportStep(progress, countStart + j, resolved.name);
        bool copied = CopyEntry(&records, scriptPath, resolved, osCode);
        if (g_plan.active)
            EndPlanStep(progress, resolved.name);
        else
            ReportStep(progress, countStart + j + 1, resolved.name);
        if (!copied) return 1;  // the installation stops here
    }

    if (IsProductSection(fileSection)) RecordLogFiles(&records, request, sourceRoot, osCode);

    char programs[PATH_SIZE], subFolder[PATH_SIZE], groupFolder[PATH_SIZE];
    GetShellFolder("Programs", "Common Programs", allUsers, programs, sizeof programs);
    ReadWholeIniText(scriptPath, "ShortCut_File", "SubFolder", "", subFolder, sizeof subFolder);
    if (programs[0] && JoinInto(groupFolder, programs, groupName) &&
        (!subFolder[0] || JoinInto(groupFolder, groupFolder, subFolder))) {
        if (shortcutSection) RecordShortcutFiles(&records, scriptPath, groupFolder, shortcutSection);
        RecordFolder(&records, groupFolder);
    } else {
        InstallLog("skip: shortcut records of [%s] (no program menu folder, or a path over 259 characters)",
                   fileSection);
    }
    if (startupSection) {
        char startup[PATH_SIZE];
        if (GetShellFolder("Startup", "Common Startup", allUsers, startup, sizeof startup))
            RecordShortcutFiles(&records, scriptPath, startup, startupSection);
    }
    return 1;
}

}  // namespace

int InstallFileSection(const InstallRequest& request, const InstallProgress& progress, const char* fileSection,
                       const char* shortcutSection, const char* startupSection)
{
    // Lines and questions go to this progress record while the section runs.
    const InstallProgress* before = SetInstallReport(&progress);
    int result = CopySection(request, progress, fileSection, shortcutSection, startupSection);
    SetInstallReport(before);
    return result;
}

void SetSectionAttributes(const InstallRequest& request, const char* fileSection, DWORD attributes)
{
    const char* scriptPath = request.scriptPath;
    int count = CountFileEntries(scriptPath, fileSection);
    for (int j = 0; j < count; ++j) {
        char key[16], entry[FILE_ENTRY_SIZE], file[PATH_SIZE];
        NumberedKey("file", j, 3, key, sizeof key);
        ResolvedFileEntry resolved;
        if (ReadWholeIniText(scriptPath, fileSection, key, "", entry, sizeof entry) < 0 ||
            !ResolveFileEntry(entry, "", request.destinationDir, request.languageDir, request.allUsers, &resolved) ||
            !JoinInto(file, resolved.destinationDir, resolved.name))
            continue;
        if (GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(file, attributes);
    }
}

void WriteDeliverySettings(const char* server, const char* adminName, const char* adminAddress)
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kDeliveryKey);
    const char* names[] = {"SERV", "ADMIN NAME", "ADMIN ADDR"};
    const char* values[] = {server, adminName, adminAddress};
    for (int i = 0; i < 3; ++i) WriteRecord(kDeliveryKey, names[i], values[i]);
}

namespace {

bool Failed()
{
    return FirstInstallFailure() != INSTALL_DONE;
}

// The file entries a file section will go through on this system.
int CountSectionEntries(const InstallRequest& request, const char* fileSection, int osCode)
{
    char readSection[64];
    snprintf(readSection, sizeof readSection, "%s%s", fileSection,
             IsProductSection(fileSection) && (osCode == 200 || osCode == 201) ? "_XP" : "");
    return CountFileEntries(request.scriptPath, readSection);
}

// A step's name on the progress label: [Static] key of the language's
// message.ini, the English text when the key is missing.
void StepName(const InstallRequest& request, const char* key, const char* english, char* name, int size)
{
    if (!request.messageIniPath[0] || ReadWholeIniText(request.messageIniPath, "Static", key, "", name, size) <= 0)
        lstrcpynA(name, english, size);
}

// The steps in their order; each returns at the first failure. *marked
// tells whether the product was marked as installed (InstallPath and
// Version written).
void RunSequence(const InstallRequest& request, const InstallProgress& progress, bool* marked)
{
    const char* script = request.scriptPath;
    const char* destination = request.destinationDir;
    const char* group = request.groupName;
    int allUsers = request.allUsers;
    int osCode = GetOsCode();
    InstallLog("install: %s into %s, group %s, osCode %d, allUsers %d, common files %d", script, destination,
               group, osCode, allUsers, request.installCommonFiles);
    char listPath[PATH_SIZE];
    UninstallListPath(script, listPath, sizeof listPath);
    // Log and spool folders that are there before the installation are not
    // this product's: their files are not the uninstaller's to delete.
    const char* dataFolders[3] = {"log", "spool", "work"};
    char dataPaths[3][PATH_SIZE];
    bool dataExisted[3];
    for (int i = 0; i < 3; ++i) {
        if (!JoinInto(dataPaths[i], destination, dataFolders[i])) dataPaths[i][0] = '\0';
        dataExisted[i] = dataPaths[i][0] && Exists(dataPaths[i]);
    }

    // The shared socket component: copied unless the medium's is older, its
    // version registered in any case.
    char installedVersion[64], componentVersion[64], appName[32];
    DWORD size = sizeof installedVersion;
    if (!ReadRegString(HKEY_LOCAL_MACHINE, kComponentKey, "Version", installedVersion, &size))
        lstrcpyA(installedVersion, "0.0.0");
    ReadWholeIniText(script, "Files_DLL", "Version", "1.0.0", componentVersion, sizeof componentVersion);
    ReadWholeIniText(script, "Files_DLL", "AppName", "ScannerUtility", appName, sizeof appName);
    bool copyComponent = CompareVersions(componentVersion, installedVersion) >= 0;
    bool withService = osCode >= 200;
    g_plan.total = (copyComponent ? CountSectionEntries(request, "Files_DLL", osCode) : 0) +
                   (request.installCommonFiles == 1 ? CountSectionEntries(request, "Files_Common", osCode) : 0) +
                   CountSectionEntries(request, "Files_Deliv", osCode) + 3 /* two shortcut steps, the records */ +
                   (withService ? 1 : 0);
    g_plan.done = 0;
    g_plan.active = true;
    ReportStart(progress, g_plan.total);
    char stepName[256];
    // The program of a keeper service of an earlier installation into this
    // folder is replaced below: the service lets go of it first (an upgrade
    // stopped it already).
    char keeperProgram[PATH_SIZE];
    if (withService && JoinInto(keeperProgram, destination, KEEPER_FILE_NAME))
        StopKeeperServiceBeforeCopy(keeperProgram);
    if (copyComponent)
        InstallFileSection(request, progress, "Files_DLL", "ShortCut_Common", "StartUp_DLL");
    else
        InstallLog("skip: [Files_DLL] %s is older than the installed %s", componentVersion, installedVersion);
    if (Failed()) return;
    if (!WriteRegString(HKEY_LOCAL_MACHINE, kComponentKey, "Version", componentVersion) ||
        !WriteRegDword(HKEY_LOCAL_MACHINE, kComponentUsersKey, appName, 1)) {
        InstallFailed(INSTALL_REGISTRY_FAILED, "registry: HKLM\\%s [Version] = %s; HKLM\\%s [%s] = 1 (failed)",
                      kComponentKey, componentVersion, kComponentUsersKey, appName);
        return;
    }
    InstallLog("registry: HKLM\\%s [Version] = %s; HKLM\\%s [%s] = 1", kComponentKey, componentVersion,
               kComponentUsersKey, appName);
    SetOpenKeySecurity(HKEY_LOCAL_MACHINE, kComponentKey);
    SetOpenKeySecurity(HKEY_LOCAL_MACHINE, kComponentUsersKey);
    if (Failed()) return;

    if (request.installCommonFiles == 1) {
        SetSectionAttributes(request, "Files_Common", FILE_ATTRIBUTE_NORMAL);
        InstallFileSection(request, progress, "Files_Common", "ShortCut_Common", "StartUp_Common");
        if (Failed()) return;
        WriteListValue(listPath, "Files_Common", "REGPATH00", kLibraryKey);
        SetSectionAttributes(request, "Files_Common", FILE_ATTRIBUTE_READONLY);
        if (Failed()) return;
    }

    // The Startup folder is addressed as the program group of its name.
    char startup[PATH_SIZE], startupGroup[PATH_SIZE];
    GetShellFolder("Startup", "Common Startup", allUsers, startup, sizeof startup);
    LastPathComponent(startup, AnsiLeadBytes(), startupGroup, sizeof startupGroup);
    StepName(request, "PROGRESS_SHORTCUTS", "Shortcuts", stepName, sizeof stepName);
    BeginPlanStep(progress, stepName);
    // The shortcuts of the installation are replaced, never kept as a
    // stranger's.
    if (request.upgrade) RemoveListedShortcuts();
    CreateShortcuts(request, "ShortCut_Common", group);
    CreateShortcuts(request, "StartUp_Common", startupGroup);
    EndPlanStep(progress, stepName);

    InstallFileSection(request, progress, "Files_Deliv", "ShortCut_Deliv", "StartUp_Deliv");
    if (Failed()) return;
    WriteListValue(listPath, "Files_Deliv", "REGPATH00", kDeliveryKey);
    WriteListValue(listPath, "Utility", "DelivUtility", "1");
    if (Failed()) return;
    BeginPlanStep(progress, stepName);
    CreateShortcuts(request, "ShortCut_Deliv", group);
    CreateShortcuts(request, "StartUp_Deliv", startupGroup);
    InstallLog("shortcuts: [ShortCut_Common] [ShortCut_Deliv] in %s, [StartUp_Common] [StartUp_Deliv] in %s",
               group, startupGroup);
    EndPlanStep(progress, stepName);

    StepName(request, "PROGRESS_RECORDS", "Registry records and folders", stepName, sizeof stepName);
    BeginPlanStep(progress, stepName);

    *marked = true;
    // An upgrade leaves the settings key as the site made it, but for the
    // version: its access list too.
    if (!WriteRegString(HKEY_LOCAL_MACHINE, kDeliveryKey, "InstallPath", destination) ||
        !WriteRegString(HKEY_LOCAL_MACHINE, kDeliveryKey, "Version", request.productVersion)) {
        InstallFailed(INSTALL_REGISTRY_FAILED, "registry: HKLM\\%s [InstallPath] = %s, [Version] = %s (failed)",
                      kDeliveryKey, destination, request.productVersion);
        return;
    }
    InstallLog("registry: HKLM\\%s [InstallPath] = %s, [Version] = %s", kDeliveryKey, destination,
               request.productVersion);
    SetOpenKeySecurity(HKEY_LOCAL_MACHINE, kCompanyKey);
    SetOpenKeySecurity(HKEY_LOCAL_MACHINE, kLibraryKey);
    if (!request.upgrade) SetOpenKeySecurity(HKEY_LOCAL_MACHINE, kDeliveryKey);
    if (Failed()) return;

    // The TLS settings and the OAuth registrations: read by everybody,
    // changed by administrators only. OAuth is made here, owned by
    // Administrators, so that no user can make it first with a list that
    // shuts the programs out; a key that is there (an upgrade's) stays as
    // it is, with its list.
    if (request.upgrade && RegistryKeyExists(HKEY_LOCAL_MACHINE, kSecurityKey))
        InstallLog("kept: HKLM\\%s", kSecurityKey);
    else if (CreateAdminOnlyKey(HKEY_LOCAL_MACHINE, kSecurityKey))
        InstallLog("key security: %s (administrators only)", kSecurityKey);
    else
        InstallFailed(INSTALL_REGISTRY_FAILED, "key security: %s (administrators only) (failed)", kSecurityKey);
    if (Failed()) return;
    if (request.upgrade && RegistryKeyExists(HKEY_LOCAL_MACHINE, kOAuthKey)) {
        InstallLog("kept: HKLM\\%s", kOAuthKey);
    } else {
        KeyHolder oauth;
        bool replaced = false;
        if (OpenTrustedKeyForWriting(HKEY_LOCAL_MACHINE, kOAuthKey, false, KEY_READ, &oauth, &replaced))
            InstallLog("key security: %s (administrators only%s)", kOAuthKey,
                       replaced ? "; a key of another owner was replaced" : "");
        else
            InstallFailed(INSTALL_REGISTRY_FAILED, "key security: %s (administrators only) (failed)", kOAuthKey);
    }
    if (Failed()) return;

    if (osCode >= 200) {
        if (CloseInstallFolder(destination))
            InstallLog("access: %s: Administrators and SYSTEM change it, Users read and run", destination);
        else
            InstallFailed(INSTALL_ACCESS_FAILED, "access: %s: closing it to ordinary users (failed)", destination);
    }
    // The programs' folder is closed to ordinary users, so the folders the
    // mailer writes in are made here, open to everyone, with the mailer's
    // own names, and emptied and removed by the uninstaller.
    const char* madeNames[3] = {"Log", "Spool", "Work"};
    for (int i = 0; i < 3 && !Failed(); ++i) {
        const char* path = dataPaths[i];
        if (!path[0]) continue;
        char made[PATH_SIZE];
        if (!dataExisted[i] && JoinInto(made, destination, madeNames[i])) CreateAccessibleFolder(made);
        if (FindListedValue(path, listPath, "Extra_Deliv", "Folder%02d") < 0) {
            if (dataExisted[i]) {
                InstallLog("kept: %s (there already, its files are not recorded)", path);
            } else {
                int number = FirstFreeListKey(listPath, "Extra_Deliv", "Folder%02d");
                char key[32];
                snprintf(key, sizeof key, "Folder%02d", number < 0 ? 0 : number);
                if (number < 0)
                    InstallFailed(INSTALL_RECORD_FAILED, "list failed: [Extra_Deliv] has no free number for %s", path);
                else
                    WriteListValue(listPath, "Extra_Deliv", key, path);
            }
        }
        // Only a folder that is there already (a file entry put something
        // in it) gets the entry; the mailer creates the others itself.
        if (!Failed() && osCode >= 200 && Exists(path)) GrantAccess(path, SHARED_DATA_ACCESS);
    }
    if (Failed()) return;

    char registKey[32], displayName[64], exeFile[PATH_SIZE], displayIcon[PATH_SIZE];
    char command[PATH_SIZE], iconPath[PATH_SIZE];
    ReadWholeIniText(script, "UnInstLog", "RegistKey", "", registKey, sizeof registKey);
    ReadWholeIniText(script, "UnInstLog", "DispName", "", displayName, sizeof displayName);
    ReadWholeIniText(script, "UnInstLog", "ExeFile", "", exeFile, sizeof exeFile);
    ReadWholeIniText(script, "UnInstLog", "DispIcon", "", displayIcon, sizeof displayIcon);
    if (ExpandPathMacros(exeFile, request.languageDir, allUsers, command, sizeof command) < 0 ||
        !JoinInto(iconPath, destination, displayIcon))
        InstallLog("skip: uninstall entry (a path over 259 characters)");
    else
        WriteUninstallEntry(registKey, displayName, command, iconPath, destination, request.productVersion);
    if (Failed()) return;
    // The digest of the mail texts this run put there; a kept file keeps
    // the digest of the one installed before.
    if (registKey[0] && g_mailTexts.digest[0]) {
        char entryKey[300];
        snprintf(entryKey, sizeof entryKey, "%s\\%s", UNINSTALL_ROOT_KEY, registKey);
        WriteRecord(entryKey, kMailTextsDigestValue, g_mailTexts.digest);
    }
    if (Failed()) return;
    WriteListValue(listPath, "UnInstKey", "UnInstKey_Deliv", registKey);
    if (Failed()) return;
    EndPlanStep(progress, stepName);

    // The token keeper service, once its file and every record are in
    // place: only the file this installation put there (the list records
    // it) may run as LocalSystem.
    if (withService) {
        StepName(request, "PROGRESS_SERVICE", "Token keeper service", stepName, sizeof stepName);
        BeginPlanStep(progress, stepName);
        char keeper[PATH_SIZE];
        bool listed = JoinInto(keeper, destination, KEEPER_FILE_NAME) &&
                      FindListedValue(keeper, listPath, "Files_Deliv", "FILE%02d") >= 0;
        if (listed)
            InstallKeeperService(listPath, keeper, request.upgrade == 1);
        else if (keeper[0] && Exists(keeper))
            // Somebody else's file that the user chose to keep: it must
            // never run as LocalSystem.
            InstallFailed(INSTALL_SERVICE_FAILED, "service: %s was not installed by this setup", keeper);
        else
            InstallLog("skip: service %s (the setup script installs no %s)", KEEPER_SERVICE_NAME,
                       KEEPER_FILE_NAME);
        if (Failed()) return;
        EndPlanStep(progress, stepName);
    }
}

}  // namespace

int RunInstallation(const InstallRequest& request, const InstallProgress& progress)
{
    const InstallProgress* before = SetInstallReport(&progress);
    ResetInstallFailure();
    g_mailTexts = MailTextsRecord();
    if (request.upgrade) {
        // The settings stay; everything the sequence may change is saved.
        g_mailTexts.upgrading = true;
        char registKey[64], entryKey[300];
        DWORD size = sizeof g_mailTexts.installedDigest;
        ReadWholeIniText(request.scriptPath, "UnInstLog", "RegistKey", "", registKey, sizeof registKey);
        snprintf(entryKey, sizeof entryKey, "%s\\%s", UNINSTALL_ROOT_KEY, registKey);
        if (!registKey[0] || !ReadRegString(HKEY_LOCAL_MACHINE, entryKey, kMailTextsDigestValue,
                                            g_mailTexts.installedDigest, &size))
            g_mailTexts.installedDigest[0] = '\0';
        SaveBeforeUpgrade(request);
    } else {
        // Values of an earlier installation go; the three are written anew.
        WriteDeliverySettings(request.server, request.adminName, request.adminAddress);
    }
    bool marked = false;
    if (!Failed()) RunSequence(request, progress, &marked);
    int result = FirstInstallFailure();
    if (result == INSTALL_DONE) {
        if (request.upgrade) DiscardUpgradeCopies();
        ReportStep(progress, g_plan.total, "");
        InstallLog(request.upgrade ? "upgrade: done" : "install: done");
    } else if (request.upgrade) {
        RestoreUpgrade();
        InstallLog("upgrade: stopped (failure %d); the installed version %s is restored", result,
                   request.installedVersion);
    } else {
        // Not marked as installed, so that setup can run again; what was
        // put in place stays recorded in the uninstall list.
        if (marked) {
            KeyHolder key;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDeliveryKey, 0, KEY_SET_VALUE, key.Receive()) == ERROR_SUCCESS) {
                RegDeleteValueA(key, "InstallPath");
                RegDeleteValueA(key, "Version");
            }
        }
        InstallLog("install: stopped (failure %d)", result);
    }
    g_plan.active = false;
    SetInstallReport(before);
    return result;
}
