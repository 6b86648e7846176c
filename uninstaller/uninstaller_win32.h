// The uninstaller's process-wide records and the functions of its parts:
// the entry with its checks (main_win32.cpp), the removal (removal_win32.cpp)
// and the guarded file and folder operations with the log (guard_win32.cpp).
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "common/core/path.h"
#include "core/command_line.h"

// Name of the mutex and of the hidden main window's class.
#define UNINSTALL_INSTANCE_NAME "DRAVEL_STONE_SCANER_UNINST"
#define UNINSTALL_KEY_ROOT "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
#define COMPONENT_KEY "Software\\Dravelstone\\ZTSOCK32"
#define COMPONENT_APPLICATION_KEY "Software\\Dravelstone\\ZTSOCK32\\Application"
#define COMPANY_KEY "Software\\Dravelstone"

enum { TEXT_SIZE = 255, CLASS_PREFIX_SIZE = 80 };

// The texts file beside the program (its own name with "ini").
struct UninstallTexts {
    char caption[TEXT_SIZE];
    char confirmFirst[TEXT_SIZE];
    char confirmSecond[TEXT_SIZE];
    char completeText[TEXT_SIZE];
    char completeTitle[TEXT_SIZE];
    char rightsText[TEXT_SIZE];
    char runningText[TEXT_SIZE];
    char fileUtilityClass[CLASS_PREFIX_SIZE];
    char mailConfigClass[CLASS_PREFIX_SIZE];
    char appName[TEXT_SIZE];
};

// Exit codes of an unattended run; an interactive run always ends with 0.
enum UninstallExitCode {
    EXIT_REMOVED = 0,
    EXIT_ALLOCATION = 1,        // "Memory allocation error"
    EXIT_COMMAND_LINE = 2,      // a value too long for its field
    EXIT_PROGRAM_RUNNING = 3,   // the file utility or the mail configuration program runs
    EXIT_NO_RIGHTS = 4,         // _Setup.dll says the user is no administrator
    EXIT_NO_LIBRARY = 5,        // _Setup.dll missing in the installation folder, or no export
    EXIT_ALREADY_RUNNING = 6,   // another uninstaller runs
};

struct UninstallState {
    HINSTANCE instance;
    UninstallCommand command;
    char textsPath[PATH_SIZE];
    UninstallTexts texts;
    HWND mainWindow;
    // Folders tried once more at the end of every section, deepest first.
    std::vector<std::string> folderList;
    // The running program's own file when the list names it: deleted by a
    // temporary copy after this run (finish_win32.cpp).
    std::string ownProgramListed;
};

extern UninstallState g_uninstall;

// removal_win32.cpp
INT_PTR CALLBACK RemovalDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The whole removal of command 1000; progress may be NULL (unattended).
void RunRemoval(HWND progress);
int PrepareSection(const char* section);
void RemoveSection(HWND progress, const char* section);
int EmptyAndRemoveFolder(const char* path);
int RemoveEmptySubfolders(const char* path);
int AnyComponentUser();

// Tries the folders of a section's folder list section with their parents,
// then every folder of folderList, deepest first.
void RemoveSectionFolders(const char* section);

// finish_win32.cpp
// Starts a temporary copy of the program that deletes ownProgramListed and
// its emptied folders once this process has ended.
void StartFinishingCopy();
// What that copy does (the "-finish" run). Returns the exit code.
int RunFinishingCopy();

// guard_win32.cpp
// Reads the protected folders of this machine (drive roots are refused by
// their form): Windows, system, Program Files and common files, temp,
// and every shell folder of the user and of the machine.
void LoadProtectedFolders();
bool IsProtectedFolder(const char* path);
// A list record that may be used; notes a refusal with its reason in the log.
bool AcceptListPath(const char* what, const char* path);
// Deletes a file (read-only ones too). True when it went.
bool DeleteListedFile(const char* path);
// Removes an empty folder unless it is protected. True when it went.
bool RemoveListedFolder(const char* path);
// Deletes an HKEY_LOCAL_MACHINE key without sub-keys; notes it.
bool DeleteMachineKey(const char* path);
// The optional log of an unattended or logged run.
void OpenRemovalLog(const char* path, bool append);
void CloseRemovalLog();
void LogLine(const char* format, ...);
