// The mail texts file of the installation: its path and its texts, read by
// the error notices and the delivery log's status lines.
#include <windows.h>

#include "mail_texts_win32.h"
#include "error_notice.h"
#include "control/run.h"
#include "common/win32/lead_bytes_win32.h"

void BuildMailTextsPath()
{
    // Without an install folder there is no texts file: not "\tarnwick.ini"
    // at the root of the current drive.
    // Nor from an installation folder that others may change.
    if (!g_folders.installDir[0] || g_folders.installRefused) {
        g_run.mailTextsPath[0] = 0;
        return;
    }
    JoinMailTextsPath(g_run.mailTextsPath, sizeof g_run.mailTextsPath, g_folders.installDir,
                      AnsiLeadBytes());
}

void ReadMailText(const char* section, const char* key, char* out, unsigned size)
{
    if (!out || size == 0) return;
    out[0] = 0;
    if (!g_run.mailTextsPath[0]) return;
    GetPrivateProfileStringA(section, key, "", out, size, g_run.mailTextsPath);
}
