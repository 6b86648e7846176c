// The file system and registry as the commands need them. Implemented in
// files_win32.cpp; callers stay free of windows.h.
#pragma once
#include <string>

// Whole file contents; false when the file cannot be read or is beyond 16 MB.
bool ReadWholeFile(const std::string& path, std::string* bytes);
// Creates or truncates the file and writes bytes.
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// Creates an empty file when it is missing; an existing file keeps its bytes.
bool CreateFileIfMissing(const std::string& path);
bool CopyFileOver(const std::string& source, const std::string& target);
bool FileExists(const std::string& path);

// Creates the folder and its missing parents, splitting at real backslashes
// only (not at the second byte of a double-byte character).
bool CreateFolderChain(const std::string& path);

// True when the last character is a backslash, examined as characters.
bool EndsWithBackslash(const std::string& path);

// A name that stays inside the folder it is joined to: no path separator or
// drive colon (examined as characters) and not "." or "..".
bool IsPlainFileName(const std::string& name);

// Narrows this process's library search to the system folder (called first
// thing in main, as every program of the product does).
void RestrictLibrarySearch();

// The folder of tolvexctl.exe.
std::string ModuleFolder();

// "InstallPath" of the settings key; empty when missing or too long.
std::string ReadInstallPath();
// A 32-bit setting; false when it is missing or longer than 4 bytes.
bool ReadDwordSetting(const char* name, long* value);
// Writes "InstallPath", creating the key; 0 or the registry's error code.
long WriteInstallPath(const std::string& installPath);
