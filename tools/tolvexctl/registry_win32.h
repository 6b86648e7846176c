// The settings key as the settings command and the file helpers open it.
#pragma once
#include <windows.h>
#include <string>
#include "common/win32/holders.h"

// Opens (or with create, creates) the delivery settings key.
LONG OpenSettingsKey(REGSAM access, bool create, HKEY* key);

// Raw bytes and type of one value; false when the value is missing.
bool QueryValue(HKEY key, const char* name, DWORD* type, std::string* bytes);
