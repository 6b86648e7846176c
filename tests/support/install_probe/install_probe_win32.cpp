// install_probe <request>...: one line per request, tab-separated, in the
// system's ANSI code page:
//   lnk:<path>      lnk <ok|error> <target> <arguments> <working folder>
//   key:<HKLM key>  key <ok|error> <DACL as SDDL>
//   attr:<path>     attr <ok|error> <attributes in hex>
// The shell link is read through IShellLinkA and IPersistFile, the key's
// access list through RegGetKeySecurity.
#include <windows.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void ReadLink(const char* path)
{
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    char target[MAX_PATH] = "", arguments[1024] = "", folder[MAX_PATH] = "";
    wchar_t wide[MAX_PATH];
    // The chain stops at the first failing step, so every later field stays an empty string while
    // the line still prints the fields already read. A path that does not fit in MAX_PATH wide
    // characters makes the conversion return 0, which gives "error".
    bool ok = MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) > 0 &&
              SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                         (void**)&link)) &&
              SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file)) &&
              SUCCEEDED(file->Load(wide, STGM_READ)) &&
              SUCCEEDED(link->GetPath(target, sizeof target, nullptr, SLGP_RAWPATH)) &&
              SUCCEEDED(link->GetArguments(arguments, sizeof arguments)) &&
              SUCCEEDED(link->GetWorkingDirectory(folder, sizeof folder));
    // Only interfaces actually obtained are non-null, so these releases match what the chain
    // acquired.
    if (file) file->Release();
    if (link) link->Release();
    printf("lnk\t%s\t%s\t%s\t%s\n", ok ? "ok" : "error", target, arguments, folder);
}

void ReadKeySecurity(const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL, &key) != ERROR_SUCCESS) {
        printf("key\terror\t\n");
        return;
    }
    // A descriptor larger than this fixed 64 KiB makes RegGetKeySecurity fail, which prints
    // "error". Only the DACL is asked for, so the SDDL holds just its D: part.
    std::vector<unsigned char> descriptor(65536);
    DWORD size = (DWORD)descriptor.size();
    char* text = nullptr;
    bool ok = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size) == ERROR_SUCCESS &&
              ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr);
    RegCloseKey(key);
    // The text is printed only on success and is then freed with LocalFree.
    printf("key\t%s\t%s\n", ok ? "ok" : "error", ok ? text : "");
    if (text) LocalFree(text);
}

void ReadAttributes(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    // Read-only plus archive, 0x21, prints as "21".
    if (attributes == INVALID_FILE_ATTRIBUTES)
        printf("attr\terror\t\n");
    else
        printf("attr\tok\t%lx\n", (unsigned long)attributes);
}

}  // namespace

int main(int argc, char** argv)
{
    // CoCreateInstance in ReadLink needs COM initialised on this thread.
    CoInitialize(nullptr);
    for (int i = 1; i < argc; ++i) {
        const char* request = argv[i];
        // Requests are told apart by prefix. Unknown ones get their own line, and the process
        // still returns 0.
        if (!strncmp(request, "lnk:", 4))
            ReadLink(request + 4);
        else if (!strncmp(request, "key:", 4))
            ReadKeySecurity(request + 4);
        else if (!strncmp(request, "attr:", 5))
            ReadAttributes(request + 5);
        else
            printf("unknown\terror\t%s\n", request);
    }
    fflush(stdout);
    CoUninitialize();
    return 0;
}
