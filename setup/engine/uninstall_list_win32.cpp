// The uninstall list through the profile functions. A record goes to the
// first free number at the time it is written: a gap left in a list (readers
// stop there) is filled, and no key that holds a record is written over.
#include "engine/uninstall_list_win32.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "engine/install_log_win32.h"
#include "engine/install_request.h"
#include "engine/script.h"
#include "engine/script_win32.h"

namespace {

void Record(const char* listPath, const char* section, const char* keyFormat, const char* value, int* added)
{
    if (!value[0] || FindListedValue(value, listPath, section, keyFormat) >= 0) return;
    int number = FirstFreeListKey(listPath, section, keyFormat);
    if (number < 0) {
        InstallFailed(INSTALL_RECORD_FAILED, "list failed: [%s] has no free number for %s", section, value);
        return;
    }
    char key[32];
    snprintf(key, sizeof key, keyFormat, number);
    WriteListValue(listPath, section, key, value);
    ++*added;
}

}  // namespace

int BeginSectionRecords(SectionRecords* records, const char* listPath, const char* fileSection)
{
    memset(records, 0, sizeof *records);
    records->listPath = listPath;
    if (strlen(fileSection) >= sizeof records->fileSection) return 0;
    strcpy(records->fileSection, fileSection);
    return PathSectionName(fileSection, records->pathSection, sizeof records->pathSection) > 0;
}

void RecordFolder(SectionRecords* records, const char* folder)
{
    Record(records->listPath, records->pathSection, "PATH%02d", folder, &records->pathsAdded);
}

void RecordFile(SectionRecords* records, const char* file)
{
    Record(records->listPath, records->fileSection, "FILE%02d", file, &records->filesAdded);
}

int FirstFreeListKey(const char* listPath, const char* section, const char* keyFormat)
{
    for (int i = 0; i < 100000; ++i) {
        char key[32], value[4];
        snprintf(key, sizeof key, keyFormat, i);
        if (GetPrivateProfileStringA(section, key, "", value, sizeof value, listPath) == 0) return i;
    }
    return -1;
}

void WriteListValue(const char* listPath, const char* section, const char* key, const char* value)
{
    if (WritePrivateProfileStringA(section, key, value, listPath))
        InstallLog("list: [%s] %s=%s", section, key, value);
    else
        InstallFailed(INSTALL_RECORD_FAILED, "list: [%s] %s=%s (failed)", section, key, value);
}
