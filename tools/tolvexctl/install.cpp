// install: the part of setup that the mailer depends on: the install folder
// with its Spool, Log and Work folders, the mail texts file and InstallPath.
#include <cstdio>
#include <cstring>
#include "commands.h"
#include "files.h"
#include "common/win32/protected_file_win32.h"
#include "input/settings.h"
#include "report/error_notice.h"

// Windows 95, 98 and Me have no file access lists.
static bool RunsOnWindowsNt()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

int CommandInstall(Args* args)
{
    std::string installPath, texts;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--install-path") installPath = args->Value(arg);
        else if (arg == "--texts") texts = args->Value(arg);
        else USAGE_ERROR("install: unknown option %s", arg.c_str());
    }
    if (installPath.empty()) USAGE_ERROR("install: --install-path is required");
    while (installPath.size() > 3 && EndsWithBackslash(installPath)) installPath.pop_back();
    // The mailer builds "<install>\Spool" and "<install>\tarnwick.ini" in
    // 260-byte paths.
    const size_t textsSuffix = strlen("\\" MAIL_TEXTS_FILE_NAME);
    if (installPath.size() + textsSuffix > 259)
        USAGE_ERROR("install: the install path is too long (at most %d characters)",
                    (int)(259 - textsSuffix));
    // As setup does: the programs' folder closed to ordinary users (the
    // mailer uses no installation folder that others may change), the
    // folders the mailer writes in open to everyone.
    if (!CreateFolderChain(installPath)) OPERATION_ERROR("cannot create the folder %s", installPath.c_str());
    if (RunsOnWindowsNt() && !CloseFolderToOthers(installPath.c_str()))
        OPERATION_ERROR("cannot give %s the installation folder's access list", installPath.c_str());
    for (const char* sub : {"\\" SPOOL_FOLDER_NAME, "\\" LOG_FOLDER_NAME, "\\" WORK_FOLDER_NAME}) {
        const std::string folder = installPath + sub;
        if (!CreateProtectedFolder(folder.c_str())) OPERATION_ERROR("cannot create the folder %s", folder.c_str());
    }
    if (!texts.empty()) {
        const std::string target = installPath + "\\" MAIL_TEXTS_FILE_NAME;
        if (!CopyFileOver(texts, target))
            OPERATION_ERROR("cannot copy %s to %s", texts.c_str(), target.c_str());
    }
    long status = WriteInstallPath(installPath);
    if (status != 0) OPERATION_ERROR("cannot write InstallPath (error %ld)", status);
    printf("installed: %s with its Spool, Log and Work folders; InstallPath set%s\n", installPath.c_str(),
           texts.empty() ? "" : "; mail texts copied as " MAIL_TEXTS_FILE_NAME);
    return 0;
}
