// What the wizard calls in the install engine: the copy progress dialog that
// installs, and the registry and folder helpers the pages use. The welcome
// page with its pre-install checks is in checks_win32.h.
#pragma once
#include <windows.h>

#include "engine/install_win32.h"
#include "engine/script_win32.h"
