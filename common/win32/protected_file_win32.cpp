// Folder and file creation with an access list that gives Everyone full
// access, so that programs running under other accounts can use them.
#include "common/win32/protected_file_win32.h"
#include "common/win32/holders.h"

namespace {

const DWORD OPEN_ACCESS_MASK = 0xF0000000;  // generic read, write, execute, all

// A zero-filled buffer for the access list; callers keep it in a
// LocalMemoryHolder so it is freed on every path.
HLOCAL AllocateAclBuffer()
{
    // LPTR gives zero-filled fixed memory, which must hold the list header and the single entry
    // for Everyone.
    return LocalAlloc(LPTR, OPEN_ACCESS_ACL_SIZE);
}

// Opening with no access and backup semantics works for folders too.
bool FolderExists(const char* path)
{
    // A zero-access open with backup semantics also succeeds for files, so this reports whether
    // anything exists at the path, not only a folder.
    HandleHolder probe(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return probe.IsOpen();
}

// Converts NUL-terminated text in codePage to UTF-16. The first call returns the length including
// the terminator; the string is sized to it, filled, then shortened by one. For example, "C:\a"
// gives length 5 and a 4-character result. Any failed or short conversion returns false.
bool ToWide(const char* text, UINT codePage, std::wstring* wide)
{
    int length = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (length <= 0) return false;
    wide->assign(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, 0, text, -1, &(*wide)[0], length) != length) return false;
    wide->resize(static_cast<size_t>(length - 1));
    return true;
}

// The reverse conversion, sized the same way: the reported length counts the terminator, which is
// trimmed after the copy.
bool ToBytes(const std::wstring& wide, UINT codePage, std::string* bytes)
{
    int length = WideCharToMultiByte(codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    bytes->assign(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(codePage, 0, wide.c_str(), -1, &(*bytes)[0], length, nullptr,
                            nullptr) != length)
        return false;
    bytes->resize(static_cast<size_t>(length - 1));
    return true;
}

}  // namespace

// Builds an absolute descriptor whose list has one entry granting Everyone the rights in
// OPEN_ACCESS_MASK. The descriptor points into aclBuffer, so the buffer must outlive every use of
// sd.
bool BuildOpenAccessDescriptor(SECURITY_DESCRIPTOR* sd, void* aclBuffer, DWORD aclSize)
{
    if (!sd || !aclBuffer) return false;
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) return false;
    PACL acl = static_cast<PACL>(aclBuffer);
    if (!InitializeAcl(acl, aclSize, ACL_REVISION)) return false;

    // Everyone: identifier authority 1 with the single sub-authority 0.
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &everyone))
        return false;
    BOOL added = AddAccessAllowedAce(acl, ACL_REVISION, OPEN_ACCESS_MASK, everyone);
    // The entry already holds its own copy of the SID, so the SID is freed as soon as the entry is
    // added, whether or not that succeeded.
    FreeSid(everyone);
    if (!added) return false;
    return SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) != FALSE;
}

// Splits path at backslashes into its growing prefixes, one per component. The split is done on
// UTF-16, so a backslash byte inside a double-byte character of codePage is not taken for a
// separator. Empty components are dropped: "C:\a\\b\" yields "C:", "C:\a" and "C:\a\b".
bool SplitFolderChain(const char* path, UINT codePage, std::vector<std::string>* chain)
{
    chain->clear();
    std::wstring wide;
    if (!path || !ToWide(path, codePage, &wide)) return false;

    std::wstring prefix;
    size_t start = 0;
    // Using <= takes the last component after the final separator. start then passes the end of
    // the string, which ends the loop.
    while (start <= wide.size()) {
        size_t end = wide.find(L'\\', start);
        if (end == std::wstring::npos) end = wide.size();
        if (end > start) {
            if (!prefix.empty()) prefix += L'\\';
            prefix.append(wide, start, end - start);
            std::string bytes;
            if (!ToBytes(prefix, codePage, &bytes)) return false;
            chain->push_back(bytes);
        }
        start = end + 1;
    }
    return true;
}

bool CreateProtectedFolder(const char* path)
{
    if (!path || !*path) return false;
    LocalMemoryHolder buffer(AllocateAclBuffer());
    if (!buffer.IsOpen()) return false;

    SECURITY_DESCRIPTOR sd;
    if (!BuildOpenAccessDescriptor(&sd, buffer, OPEN_ACCESS_ACL_SIZE)) {
        // Without the access list the folder is still better than none; an
        // existing folder counts as there.
        if (CreateDirectoryA(path, nullptr)) return true;
        return GetLastError() == ERROR_ALREADY_EXISTS;
    }
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &sd;
    sa.bInheritHandle = FALSE;

    std::vector<std::string> chain;
    // Each prefix is then created in turn, so missing parents are created with the same open list
    // as the last folder.
    if (!SplitFolderChain(path, CP_OEMCP, &chain)) return false;
    // The first component is the drive: it is never created.
    for (size_t i = 1; i < chain.size(); ++i) {
        // Anything already at a prefix, folder or not, is skipped; only missing prefixes are
        // created, and the first failed create ends the call with false.
        if (FolderExists(chain[i].c_str())) continue;
        if (!CreateDirectoryA(chain[i].c_str(), &sa)) return false;
    }
    return true;
}

HANDLE CreateProtectedFile(const char* name, DWORD access, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                           DWORD flagsAndAttributes, HANDLE templateFile)
{
    // When the caller passes its own attributes, they are used unchanged; the Everyone list is
    // applied only when none are given.
    if (securityAttributes)
        return CreateFileA(name, access, shareMode, securityAttributes, creationDisposition,
                           flagsAndAttributes, templateFile);

    LocalMemoryHolder buffer(AllocateAclBuffer());
    if (!buffer.IsOpen()) return INVALID_HANDLE_VALUE;
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
    LPSECURITY_ATTRIBUTES useAttributes = nullptr;  // default security if building fails
    if (BuildOpenAccessDescriptor(&sd, buffer, OPEN_ACCESS_ACL_SIZE)) {
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = &sd;
        sa.bInheritHandle = FALSE;
        useAttributes = &sa;
    }
    return CreateFileA(name, access, shareMode, useAttributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}

// ---------------------------------------------------------------------------
// Checked opens.

#include <aclapi.h>
#include <sddl.h>
#include <cstdio>
#include <cstring>
#include "common/win32/lead_bytes_win32.h"

namespace {

typedef DWORD(WINAPI* FinalPathFunction)(HANDLE, LPSTR, DWORD, DWORD);

// Windows Vista and later; XP gets the fallback checks.
FinalPathFunction FinalPathLoader()
{
    // Looked up once, on the first call. Where kernel32 does not export the function the pointer
    // stays null, and callers take the fallback checks.
    static FinalPathFunction function = reinterpret_cast<FinalPathFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleA")));
    return function;
}

// The handle's final path without "\\?\"; false when the system cannot tell.
bool FinalPathOf(HANDLE handle, char* out, size_t size)
{
    // out is emptied first, so every false return leaves an empty string behind.
    out[0] = 0;
    FinalPathFunction finalPath = FinalPathLoader();
    if (!finalPath) return false;
    char raw[PATH_SIZE + 16];
    DWORD length = finalPath(handle, raw, sizeof raw, 0 /* FILE_NAME_NORMALIZED, VOLUME_NAME_DOS */);
    // A return of 0 means failure, and a value at least the buffer size is the size needed; both
    // are treated as no path.
    if (length == 0 || length >= sizeof raw) return false;
    return StripFinalPathPrefix(raw, out, size);
}

void Refuse(OpenRefusal* refusal, const char* what, const char* path)
{
    // refusal is optional, and snprintf truncates the message to fit its text buffer.
    if (refusal) snprintf(refusal->text, sizeof refusal->text, "%s refused: %s", path, what);
}

// Each folder of path after the first trustedLength bytes, and path itself
// when it is a folder, is no reparse point (junction, mount point, symbolic
// link). What cannot be opened counts as missing, not as a link.
bool ChainHasNoReparsePoint(const char* path, size_t trustedLength, OpenRefusal* refusal)
{
    // Walks the path with the ANSI lead-byte table, so a backslash that is the trail byte of a
    // double-byte character is not taken for a separator. Each prefix ending at a separator beyond
    // trustedLength is checked, and so is the whole path. For example, with trustedLength 3 in
    // "C:\x\y", "C:\x" and "C:\x\y" are checked.
    const LeadByteTable& leadBytes = AnsiLeadBytes();
    size_t length = strlen(path);
    for (size_t i = trustedLength; i <= length;) {
        if (i == length || (path[i] == '\\' && i > trustedLength)) {
            std::string prefix(path, i);
            DWORD attributes = GetFileAttributesA(prefix.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                Refuse(refusal, "a link or mount point in place of a folder", prefix.c_str());
                return false;
            }
            if (i == length) break;
        }
        size_t step = CharLength(leadBytes, path + i);
        // A length of 0 from CharLength still moves on by one byte, so the loop cannot stall.
        i += step ? step : 1;
    }
    return true;
}

// The checks of an open handle; true when it may be used.
bool HandleIsWhereMeant(HANDLE file, const CheckedFolder& folder, const char* path, const char* name,
                        OpenRefusal* refusal)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        Refuse(refusal, "cannot tell what the file is", path);
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        Refuse(refusal, "a link in place of a file", path);
        return false;
    }
    // The link count is checked only for files; the folder check passes an empty name. A file with
    // a second name is refused.
    if (name[0] && info.nNumberOfLinks != 1) {
        Refuse(refusal, "a file with more than one name (a hard link)", path);
        return false;
    }
    char finalPath[PATH_SIZE];
    // When the system can report the final path, that path must match where the file is meant to
    // be. Otherwise the folder chain is checked by name for reparse points instead.
    if (FinalPathOf(file, finalPath, sizeof finalPath)) {
        if (!IsWhereMeant(finalPath, folder, name, AnsiLeadBytes())) {
            char what[PATH_SIZE + 64];
            snprintf(what, sizeof what, "a link, it leads to %s", finalPath);
            Refuse(refusal, what, path);
            return false;
        }
        return true;
    }
    return ChainHasNoReparsePoint(folder.path, folder.trustedLength, refusal);
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so the checks see the
// link. Null attributes make CreateProtectedFile give any file it creates the Everyone list.
HANDLE OpenOnce(const char* path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags)
{
    return CreateProtectedFile(path, access, shareMode, nullptr, disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
}

typedef LONG(WINAPI* SetInformationFunction)(HANDLE, void*, void*, ULONG, int);

}  // namespace

// Opens base to learn its final path, falling back to base as given when the system cannot tell,
// and passes both with rest to BuildCheckedFolder. folder is zeroed first, so a false return
// leaves its path empty.
bool ResolveCheckedFolder(const char* base, const char* rest, CheckedFolder* folder)
{
    memset(folder, 0, sizeof *folder);
    if (!base || !base[0]) return false;
    HandleHolder handle(CreateFileA(base, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsOpen()) return false;
    char finalPath[PATH_SIZE];
    if (!FinalPathOf(handle, finalPath, sizeof finalPath)) {
        if (strlen(base) >= sizeof finalPath) return false;
        strcpy(finalPath, base);
    }
    return BuildCheckedFolder(base, finalPath, rest ? rest : "", AnsiLeadBytes(), folder);
}

// Returns 0 when the folder cannot be checked (empty path or failed open), -1 when a link or a
// wrong place is found, and 1 when it passes. The open uses FILE_FLAG_OPEN_REPARSE_POINT, so a
// link in the folder's place is opened as a link.
int VerifyCheckedFolder(const CheckedFolder& folder, OpenRefusal* refusal)
{
    if (refusal) refusal->text[0] = 0;
    if (!folder.path[0]) return 0;
    HandleHolder handle(CreateFileA(folder.path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!handle.IsOpen()) return 0;
    if (!ChainHasNoReparsePoint(folder.path, folder.trustedLength, refusal)) return -1;
    return HandleIsWhereMeant(handle, folder, folder.path, "", refusal) ? 1 : -1;
}

HANDLE OpenCheckedFile(const CheckedFolder& folder, const char* path, DWORD access, DWORD shareMode,
                       DWORD disposition, DWORD flagsAndAttributes, OpenRefusal* refusal)
{
    if (refusal) refusal->text[0] = 0;
    // EntryNameIn gives the name of path within folder. A null result means path is not in that
    // folder, and the open is refused with ERROR_INVALID_NAME.
    const char* name = path ? EntryNameIn(path, folder.path, AnsiLeadBytes()) : nullptr;
    if (!name) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    bool created = false;
    if (disposition == OPEN_ALWAYS) {
        // A name that is taken between the two tries is tried again a few
        // times; a link planted there is opened (and refused), never followed
        // to create its target.
        for (int attempt = 0; attempt < 4 && file == INVALID_HANDLE_VALUE; ++attempt) {
            // The existing file is tried first. Only a not-found error moves on to creating; any
            // other error ends the call with the system's error left in place.
            file = OpenOnce(path, access, shareMode, OPEN_EXISTING, flagsAndAttributes);
            if (file != INVALID_HANDLE_VALUE) break;
            DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND) return INVALID_HANDLE_VALUE;
            // DELETE is added on creation so that a file made here can be removed through its own
            // handle if the checks then fail.
            file = OpenOnce(path, access | DELETE, shareMode, CREATE_NEW, flagsAndAttributes);
            if (file != INVALID_HANDLE_VALUE) created = true;
            else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                return INVALID_HANDLE_VALUE;
        }
        // The call fails when the name kept appearing and disappearing through all four rounds.
        if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    } else if (disposition == OPEN_EXISTING || disposition == CREATE_NEW) {
        created = disposition == CREATE_NEW;
        file = OpenOnce(path, created ? access | DELETE : access, shareMode, disposition, flagsAndAttributes);
        if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    } else {
        // Dispositions other than OPEN_ALWAYS, OPEN_EXISTING and CREATE_NEW, such as
        // CREATE_ALWAYS, are refused.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    OpenRefusal local;
    // why always points somewhere, so the checks can write their text even when the caller passed
    // no refusal.
    OpenRefusal* why = refusal ? refusal : &local;
    if (!HandleIsWhereMeant(file, folder, path, name, why)) {
        // A file this call made is in the wrong place: it goes again, through
        // its own handle (opened with DELETE access for this).
        if (created && !(flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)) DeleteByHandle(file);
        // With FILE_FLAG_DELETE_ON_CLOSE, this close alone removes a file made here.
        CloseHandle(file);
        // Every refusal reaches the caller as ERROR_ACCESS_DENIED, with the reason in refusal.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// Tries up to 16 random names, each prefix, hex digits and suffix in folder, opened with
// CREATE_NEW and no sharing. With 16 digits all 64 random bits are used; any other randomDigits
// value uses the low 32 bits as 8 digits. For example, "t", 0x1234abcd and ".tmp" give
// "t1234abcd.tmp". pathOut holds the full path on success and is empty on failure.
HANDLE CreateUniqueCheckedFile(const CheckedFolder& folder, const char* prefix, int randomDigits,
                               const char* suffix, DWORD access, DWORD flagsAndAttributes, char* pathOut,
                               size_t size, OpenRefusal* refusal)
{
    if (refusal) refusal->text[0] = 0;
    if (!pathOut || size == 0) return INVALID_HANDLE_VALUE;
    pathOut[0] = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned long long random = RandomBits64();
        char name[PATH_SIZE];
        int n = randomDigits == 16
                    ? snprintf(name, sizeof name, "%s%016llx%s", prefix, random, suffix ? suffix : "")
                    : snprintf(name, sizeof name, "%s%08lx%s", prefix, (unsigned long)(random & 0xFFFFFFFFu),
                               suffix ? suffix : "");
        // A name or joined path that does not fit fails at once with ERROR_FILENAME_EXCED_RANGE
        // rather than being truncated.
        if (n < 0 || size_t(n) >= sizeof name || !JoinPath(pathOut, size, folder.path, name)) {
            pathOut[0] = 0;
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE file = OpenCheckedFile(folder, pathOut, access, 0, CREATE_NEW, flagsAndAttributes, refusal);
        if (file != INVALID_HANDLE_VALUE) return file;
        DWORD error = GetLastError();
        // Only a taken name leads to another try; any other failure, a refusal included, stops the
        // loop.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    pathOut[0] = 0;
    return INVALID_HANDLE_VALUE;
}

// Marks the open file for deletion, and the file goes when its last handle closes. The handle must
// have DELETE access. A non-negative status counts as success.
bool DeleteByHandle(HANDLE file)
{
    // NtSetInformationFile with FileDispositionInformation (13): the
    // handle-based delete that Windows NT has always had; SetFileInformation-
    // ByHandle, which wraps it, came only with Vista.
    static SetInformationFunction setInformation = reinterpret_cast<SetInformationFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtSetInformationFile")));
    if (!setInformation || !IsHandleOpen(file)) return false;
    struct {
        void* status;
        ULONG_PTR information;
    } ioStatus = {nullptr, 0};
    BOOLEAN deleteFile = TRUE;
    return setInformation(file, &ioStatus, &deleteFile, sizeof deleteFile, 13) >= 0;
}

// Opens through the checks with DELETE and no sharing, then deletes by handle, so a link found at
// path is refused rather than its target being deleted. A missing file or folder counts as
// deleted.
bool DeleteCheckedFile(const CheckedFolder& folder, const char* path, OpenRefusal* refusal)
{
    HANDLE file = OpenCheckedFile(folder, path, DELETE | FILE_READ_ATTRIBUTES, 0, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, refusal);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    bool deleted = DeleteByHandle(file);
    CloseHandle(file);
    return deleted;
}

// ---------------------------------------------------------------------------
// Folders only administrators may change.

namespace {

// Rights on a folder that let an account change what is in it or who may:
// add a file or folder, write or append, delete it or an entry, change its
// access list or owner, and the generic rights that include them.
const DWORD FOLDER_CHANGE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                   WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Accounts whose ownership or grants do not count as others when a folder is weighed.
const char* const kTrustedSids[] = {
    "S-1-5-18",                                                           // SYSTEM
    "S-1-5-32-544",                                                       // Administrators
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",     // TrustedInstaller
    "S-1-3-0",                                                            // CREATOR OWNER (never a caller)
};

// ownUser, when not null, is the account this program runs as and counts as trusted. Every call
// converts each text SID anew, and a text that fails to convert is skipped.
bool IsTrustedSid(PSID sid, PSID ownUser)
{
    if (!sid || !IsValidSid(sid)) return false;
    if (ownUser && EqualSid(sid, ownUser)) return true;
    for (const char* text : kTrustedSids) {
        PSID trusted = nullptr;
        if (!ConvertStringSidToSidA(text, &trusted)) continue;
        bool same = EqualSid(sid, trusted) != FALSE;
        LocalFree(trusted);
        if (same) return true;
    }
    return false;
}

std::string SidText(PSID sid)
{
    char* text = nullptr;
    // The text form, such as "S-1-5-32-545", is used in messages; a null or unconvertible SID
    // becomes "an unknown account".
    if (!sid || !ConvertSidToStringSidA(sid, &text)) return "an unknown account";
    std::string result = text;
    LocalFree(text);
    return result;
}

}  // namespace

// Sets why to the first problem found and returns false: an unreadable or untrusted owner, an
// absent or null list, an entry kind it does not weigh, or a change right granted to an account
// that is not trusted. Inherit-only, deny, audit and alarm entries are skipped, because none of
// them grants anything on the folder itself.
bool IsFolderClosedToOthers(PSECURITY_DESCRIPTOR descriptor, PSID ownUser, std::string* why)
{
    std::string local;
    if (!why) why = &local;
    why->clear();
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!descriptor || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner) {
        *why = "its owner cannot be read";
        return false;
    }
    if (!IsTrustedSid(owner, ownUser)) {
        *why = "it is owned by " + SidText(owner) + ", not by SYSTEM or Administrators";
        return false;
    }
    BOOL present = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted)) {
        *why = "its access list cannot be read";
        return false;
    }
    if (!present || !acl) {
        *why = "it has no access list: everybody may change it";
        return false;
    }
    ACL_SIZE_INFORMATION size = {};
    if (!GetAclInformation(acl, &size, sizeof size, AclSizeInformation)) {
        *why = "its access list cannot be read";
        return false;
    }
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(acl, i, &entry)) {
            *why = "its access list cannot be read";
            return false;
        }
        ACE_HEADER* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE ||
            header->AceType == SYSTEM_ALARM_ACE_TYPE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            *why = "its access list has an entry of a kind this program does not weigh";
            return false;
        }
        ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        // Generic rights are not mapped here; GENERIC_WRITE and GENERIC_ALL are tested as written
        // through FOLDER_CHANGE_RIGHTS. For example, an entry giving Users FILE_APPEND_DATA fails
        // the folder.
        if ((allowed->Mask & FOLDER_CHANGE_RIGHTS) && !IsTrustedSid(sid, ownUser)) {
            *why = SidText(sid) + " may change it";
            return false;
        }
    }
    return true;
}

bool IsFolderClosedToOthersAt(const char* path, std::string* why)
{
    std::string local;
    if (!why) why = &local;
    // READ_CONTROL is enough to read the owner and list, and backup semantics lets a folder be
    // opened.
    HandleHolder folder(CreateFileA(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.IsOpen()) {
        char text[64];
        snprintf(text, sizeof text, "it cannot be opened (error %lu)", GetLastError());
        *why = text;
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        *why = "its access list cannot be read";
        return false;
    }
    // GetSecurityInfo returns the descriptor in LocalAlloc memory, which held frees on every
    // return.
    LocalMemoryHolder held(descriptor);
    // The account this program runs as.
    std::vector<unsigned char> user(256);
    PSID ownUser = nullptr;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD needed = 0;
        if (GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size()), &needed))
            ownUser = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        CloseHandle(token);
    }
    return IsFolderClosedToOthers(descriptor, ownUser, why);
}

// Replaces the folder's list with a protected one parsed from the SDDL text. Its entries carry
// object and container inheritance, so files and folders made inside receive them. Only the list
// is set, and the owner is left as it is.
bool CloseFolderToOthers(const char* path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    LocalMemoryHolder held(descriptor);
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !acl) return false;
    // SetNamedSecurityInfoA takes a non-const name, so path is copied into a writable buffer that
    // includes its terminator.
    std::vector<char> name(path, path + strlen(path) + 1);
    return SetNamedSecurityInfoA(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 acl, nullptr) == ERROR_SUCCESS;
}
