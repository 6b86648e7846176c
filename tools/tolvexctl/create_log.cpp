// create-log: creates the log file of a period, since the mailer only
// appends to a log file that exists.
#include <cstdio>
#include <vector>
#include "commands.h"
#include "compose/mail_date_win32.h"
#include "files.h"
#include "input/settings.h"
#include "report/delivery_log.h"

namespace {

// Formats the path into a PATH_SIZE buffer through BuildLogPath and stops the tool with an error
// when the path would not fit.
std::string LogPath(const std::string& folder, int period, const LocalTime& time)
{
    char path[PATH_SIZE];
    if (!BuildLogPath(path, sizeof path, folder.c_str(), LOG_FILE_PREFIX, period, time))
        OPERATION_ERROR("create-log: the log path in %s would be too long", folder.c_str());
    return path;
}

}  // namespace

int CommandCreateLog(Args* args)
{
    // -1 means no --period was given; NumberOption keeps a given value within 0 to 3.
    long long period = -1;
    bool all = false;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--period") period = NumberOption(arg, args->Value(arg), 0, 3);
        else if (arg == "--all") all = true;
        else USAGE_ERROR("create-log: unknown option %s", arg.c_str());
    }
    if (period < 0) {
        long logWrite = 0;
        // When LOG WRITE cannot be read, logWrite stays 0, so period 0 is used; a stored value
        // outside 0 to 3 stops the command.
        if (ReadDwordSetting("LOG WRITE", &logWrite) && (logWrite < 0 || logWrite > 3))
            OPERATION_ERROR("LOG WRITE is %ld: no log file belongs to it", logWrite);
        period = logWrite;
    }
    const std::string installPath = ReadInstallPath();
    if (installPath.empty()) OPERATION_ERROR("create-log: InstallPath is not set");
    const std::string folder = installPath + "\\" LOG_FOLDER_NAME;
    if (!CreateFolderChain(folder)) OPERATION_ERROR("cannot create the folder %s", folder.c_str());
    std::vector<std::string> paths;
    if (all) {
        // Every file of the period: each weekday, day of the month or date.
        static const int kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Fields that are not looped over stay zero, so each path depends only on the field its
        // period varies.
        LocalTime time = {};
        if (period == 0) paths.push_back(LogPath(folder, 0, time));
        if (period == 1)
            for (time.dayOfWeek = 0; time.dayOfWeek < 7; ++time.dayOfWeek)
                paths.push_back(LogPath(folder, 1, time));
        if (period == 2)
            for (time.day = 1; time.day <= 31; ++time.day) paths.push_back(LogPath(folder, 2, time));
        if (period == 3)
            for (time.month = 1; time.month <= 12; ++time.month)
                for (time.day = 1; time.day <= kDaysInMonth[time.month - 1]; ++time.day)
                    paths.push_back(LogPath(folder, 3, time));
    } else {
        LocalTime now;
        int32_t utcOffset = 0;
        // Without --all, only the file for the current local time is created.
        ReadLocalClock(&now, &utcOffset);
        paths.push_back(LogPath(folder, (int)period, now));
    }
    for (const std::string& path : paths) {
        // Opening an existing log keeps its records.
        if (!CreateFileIfMissing(path)) OPERATION_ERROR("cannot create %s", path.c_str());
        // With --all, a single summary line is printed instead of one line per file.
        if (!all) printf("log file ready: %s\n", path.c_str());
    }
    if (all) printf("log files ready: %s: %d files (existing ones keep their records)\n", folder.c_str(),
                    (int)paths.size());
    return 0;
}
