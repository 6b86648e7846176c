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
    return LocalAlloc(LPTR, OPEN_ACCESS_ACL_SIZE);
}

// Opening with no access and backup semantics works for folders too.
bool FolderExists(const char* path)
{
    HandleHolder probe(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return probe.IsOpen();
}

bool ToWide(const char* text, UINT codePage, std::wstring* wide)
{
    int length = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (length <= 0) return false;
    wide->assign(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, 0, text, -1, &(*wide)[0], length) != length) return false;
    wide->resize(static_cast<size_t>(length - 1));
    return true;
}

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
    FreeSid(everyone);
    if (!added) return false;
    return SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) != FALSE;
}

bool SplitFolderChain(const char* path, UINT codePage, std::vector<std::string>* chain)
{
    chain->clear();
    std::wstring wide;
    if (!path || !ToWide(path, codePage, &wide)) return false;

    std::wstring prefix;
    size_t start = 0;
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
    if (!SplitFolderChain(path, CP_OEMCP, &chain)) return false;
    // The first component is the drive: it is never created.
    for (size_t i = 1; i < chain.size(); ++i) {
        if (FolderExists(chain[i].c_str())) continue;
        if (!CreateDirectoryA(chain[i].c_str(), &sa)) return false;
    }
    return true;
}

HANDLE CreateProtectedFile(const char* name, DWORD access, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                           DWORD flagsAndAttributes, HANDLE templateFile)
{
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
