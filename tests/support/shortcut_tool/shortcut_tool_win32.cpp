// shortcut_tool read LNK...
//     prints one line per file: path, target, arguments and working folder
//     as the shell link interface reads them, separated by tabs ("-" and the
//     error when the file cannot be read).
// shortcut_tool create SETUPDIR SCRIPT DESTINATION ALLUSERS SECTION GROUP
//     runs setup's CreateShortcuts for the section with the install request set
//     from the arguments, and prints "created N" with its result and the
//     milliseconds it took.
// shortcut_tool progman GROUP COMMON [TITLE PROGRAM ARGUMENTS]...
//     only the Program Manager conversation of setup for one group and its
//     items (no shell links of setup's own), and prints "conversation N"
//     with SendProgmanCommands' result.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "engine/shortcuts_win32.h"

namespace {

int ReadLinks(int count, char** paths)
{
    CoInitialize(nullptr);
    int status = 0;
    for (int i = 0; i < count; ++i) {
        WCHAR wide[MAX_PATH];
        IShellLinkA* link = nullptr;
        IPersistFile* file = nullptr;
        char target[MAX_PATH] = "", arguments[1024] = "", folder[MAX_PATH] = "";
        HRESULT result = E_FAIL;
        if (MultiByteToWideChar(CP_ACP, 0, paths[i], -1, wide, MAX_PATH) &&
            SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                       (void**)&link)) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file)))
            result = file->Load(wide, STGM_READ);
        if (SUCCEEDED(result)) {
            link->GetPath(target, sizeof target, nullptr, SLGP_RAWPATH);
            link->GetArguments(arguments, sizeof arguments);
            link->GetWorkingDirectory(folder, sizeof folder);
            printf("%s\t%s\t%s\t%s\n", paths[i], target, arguments, folder);
        } else {
            printf("%s\t-\terror 0x%08lx\t\n", paths[i], (unsigned long)result);
            status = 1;
        }
        if (file) file->Release();
        if (link) link->Release();
    }
    CoUninitialize();
    return status;
}

}  // namespace


int main(int argc, char** argv)
{
    if (argc >= 3 && lstrcmpA(argv[1], "read") == 0) return ReadLinks(argc - 2, argv + 2);
    if (argc == 8 && lstrcmpA(argv[1], "create") == 0) {
        static InstallRequest request;
        lstrcpynA(request.setupDir, argv[2], sizeof request.setupDir);
        lstrcpynA(request.scriptPath, argv[3], sizeof request.scriptPath);
        lstrcpynA(request.destinationDir, argv[4], sizeof request.destinationDir);
        request.allUsers = atoi(argv[5]);
        DWORD start = GetTickCount();
        int result = CreateShortcuts(request, argv[6], argv[7]);
        printf("created %d %lu\n", result, (unsigned long)(GetTickCount() - start));
        return result ? 0 : 1;
    }
    if (argc >= 4 && (argc - 4) % 3 == 0 && lstrcmpA(argv[1], "progman") == 0) {
        ShortcutList list;
        ZeroMemory(&list, sizeof list);
        lstrcpynA(list.listGroupName, argv[2], sizeof list.listGroupName);
        static ShortcutItem items[32];
        for (int i = 4; i + 2 < argc && list.itemCount < 32; i += 3) {
            ShortcutItem& item = items[list.itemCount++];
            lstrcpynA(item.title, argv[i], sizeof item.title);
            lstrcpynA(item.programPath, argv[i + 1], sizeof item.programPath);
            lstrcpynA(item.arguments, argv[i + 2], sizeof item.arguments);
        }
        list.items = items;
        int result = SendProgmanCommands(list, atoi(argv[3]));
        printf("conversation %d\n", result);
        return 0;
    }
    fprintf(stderr, "usage: shortcut_tool read LNK... | create SETUPDIR SCRIPT DESTINATION ALLUSERS SECTION GROUP\n"
                    "       | progman GROUP COMMON [TITLE PROGRAM ARGUMENTS]...\n");
    return 2;
}
