// Shortcuts: the conversation with the Program Manager service and the shell
// links. Interim: the sections are not read yet; the next change brings them.
#include "engine/shortcuts_win32.h"

int CreateShortcuts(const char*, const char*)
{
    return 1;
}
