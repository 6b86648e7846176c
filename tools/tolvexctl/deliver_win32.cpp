// deliver: places a scan job in the spool folder and starts the mailer the
// way the delivery utility does, then passes on its exit code.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "commands.h"
#include "control/command_line.h"
#include "control/result_codes.h"
#include "files.h"
#include "common/win32/holders.h"
#include "input/settings.h"

namespace {

const int MAILER_START_ATTEMPTS = 3;

// Copies the scan and its job file into the spool folder under the names the
// mailer looks for: the scan's own name and its base name with ".dat".
void PlaceJob(const std::string& scanName, const std::string& scanSource,
              const std::string& jobSource)
{
    std::string installPath = ReadInstallPath();
    if (installPath.empty()) OPERATION_ERROR("deliver: InstallPath is not set");
    const std::string spool = installPath + "\\" SPOOL_FOLDER_NAME;
    if (!CreateFolderChain(spool)) OPERATION_ERROR("cannot create the folder %s", spool.c_str());
    if (!scanSource.empty()) {
        const std::string target = spool + "\\" + scanName;
        if (!CopyFileOver(scanSource, target))
            OPERATION_ERROR("cannot copy %s to %s", scanSource.c_str(), target.c_str());
    }
    if (!jobSource.empty()) {
        char base[JOB_BASE_NAME_LIMIT + 1];
        if (!MakeBaseName(scanName.c_str(), base, sizeof base) || !base[0])
            USAGE_ERROR("deliver: the scan name \"%s\" has no base name of 1 to %d characters",
                        scanName.c_str(), JOB_BASE_NAME_LIMIT);
        const std::string target = spool + "\\" + base + ".dat";
        if (!CopyFileOver(jobSource, target))
            OPERATION_ERROR("cannot copy %s to %s", jobSource.c_str(), target.c_str());
    }
}

std::string DefaultMailer()
{
    const std::string folder = ModuleFolder();
    const std::string beside = folder + "\\mailer.exe";
    const std::string buildTree = folder + "\\..\\mailer\\mailer.exe";
    if (!FileExists(beside) && FileExists(buildTree)) return buildTree;
    return beside;
}

}  // namespace

int CommandDeliver(Args* args)
{
    std::string argumentText, scanName, scanSource, jobSource, mailer;
    bool haveArgument = false, scanJob = false;
    long long timeoutSeconds = 300;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "-F" || arg == "-D" || arg == "-E" || arg == "-f" || arg == "-d" ||
            arg == "-e") {
            if (haveArgument) USAGE_ERROR("deliver: give one of -F, -D, -E or --args");
            std::string value = args->Value(arg);
            argumentText = arg + value;
            scanJob = arg != "-E" && arg != "-e";
            if (scanJob) scanName = value;
            haveArgument = true;
        } else if (arg == "--args") {
            if (haveArgument) USAGE_ERROR("deliver: give one of -F, -D, -E or --args");
            argumentText = args->Value(arg);
            haveArgument = true;
        } else if (arg == "--scan") {
            scanSource = args->Value(arg);
        } else if (arg == "--job") {
            jobSource = args->Value(arg);
        } else if (arg == "--mailer") {
            mailer = args->Value(arg);
        } else if (arg == "--timeout") {
            timeoutSeconds = NumberOption(arg, args->Value(arg), 1, 86400);
        } else {
            USAGE_ERROR("deliver: unknown option %s", arg.c_str());
        }
    }
    if (!haveArgument) USAGE_ERROR("deliver: give one of -F, -D, -E or --args");
    const bool placing = !scanSource.empty() || !jobSource.empty();
    if (placing && !scanJob) USAGE_ERROR("deliver: --scan and --job go with -F or -D");
    if (placing && !IsPlainFileName(scanName))
        USAGE_ERROR("deliver: \"%s\" is not a plain file name: the copy would leave the "
                    "spool folder", scanName.c_str());
    if (placing) PlaceJob(scanName, scanSource, jobSource);

    if (mailer.empty()) mailer = DefaultMailer();
    if (!FileExists(mailer)) OPERATION_ERROR("no mailer at %s", mailer.c_str());

    // The mailer takes everything after its own name and the blank as one
    // argument text.
    std::string commandLine = "\"" + mailer + "\"";
    if (!argumentText.empty()) commandLine += " " + argumentText;
    std::vector<char> writable(commandLine.begin(), commandLine.end());
    writable.push_back(0);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    fflush(stdout);
    // A process that dies while it is being loaded, before any of its own
    // code ran, comes back as ERROR_INTERNAL_ERROR (Wine under load does
    // this now and then). The mailer has done nothing yet, so it is started
    // again; every other failure is reported at once.
    DWORD startError = 0;
    for (int attempt = 0; attempt < MAILER_START_ATTEMPTS; ++attempt) {
        if (attempt > 0) Sleep(250);
        if (CreateProcessA(mailer.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            startError = 0;
            break;
        }
        startError = GetLastError();
        if (startError != ERROR_INTERNAL_ERROR) break;
    }
    if (startError != 0) OPERATION_ERROR("cannot start %s (error %lu)", mailer.c_str(), startError);
    HandleHolder processHandle(process.hProcess), threadHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, (DWORD)(timeoutSeconds * 1000)) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 255);
        OPERATION_ERROR("the mailer did not end within %lld seconds; stopped it", timeoutSeconds);
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.hProcess, &exitCode))
        OPERATION_ERROR("cannot read the mailer's exit code");
    printf("exit code %lu: %s\n", (unsigned long)exitCode, ResultMeaning((int)exitCode));
    return (int)exitCode;
}
