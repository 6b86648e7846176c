// Loading the system's own libraries at run time without the library search
// order: a library of the same name that a user dropped beside a program, in
// the working folder or on PATH must never be the one that runs.
#pragma once
#include <windows.h>

// Loads NAME (a bare file name such as "secur32.dll") from the system folder
// by its full path; NULL when the folder cannot be found, the path would not
// fit, or the library is not there.
HMODULE LoadSystemLibrary(const char* name);

// Narrows the search for every later LoadLibrary of this process, and for
// the libraries those load, to the system folder where the system can do so
// (SetDefaultDllDirectories, from Windows 8 and in Windows 7 with KB2533623);
// does nothing on older systems, where LoadSystemLibrary's full paths are the
// protection. Called first thing in each program's entry.
void RestrictLibrarySearchToSystem();
