// The uninstaller's process-wide records and the functions of its parts:
// the entry with its checks (main_win32.cpp), the removal (removal_win32.cpp),
// the temporary copy that deletes the program's own file (finish_win32.cpp),
// the list's sections as both of those walk and tidy them
// (list_sections_win32.cpp) and the guarded file, folder and key operations
// with the log (guard_win32.cpp). The entry calls the removal and then the
// finishing copy; both use the list sections and the guard, and neither
// calls the other.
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
#define SETTINGS_KEY "Software\\Dravelstone\\ScannerLibrary\\DeliveryUtility"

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
    char removingText[TEXT_SIZE];    // the progress dialog's line above what is being removed
    char unsentScansText[TEXT_SIZE]; // the question's line about the spool folder (%s folder, %d count)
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
    EXIT_WINDOW_FAILED = 7,     // the hidden main window could not be made: nothing done
    EXIT_PARTIAL = 8,           // removed, but files or keys of the product were kept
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
    // Set when a file or key that the removal was meant to take stayed:
    // an unattended run then ends with EXIT_PARTIAL.
    bool keptSomething;
    // The programs of recorded services that could not be stopped or
    // deleted: kept, so that no service runs from a removed file.
    std::vector<std::string> serviceFiles;
    // The spool folder and its waiting jobs, counted before the question;
    // an unattended run keeps a spool folder that holds any.
    std::string spoolFolder;
    int unsentScans;
    bool keepSpool;
    // The progress dialog's label that names what is being removed (null
    // without the dialog).
    HWND removingLabel;
};

extern UninstallState g_uninstall;

// removal_win32.cpp
INT_PTR CALLBACK RemovalDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The whole removal of command 1000; progress may be NULL (unattended).
void RunRemoval(HWND progress);
void RemoveSection(HWND progress, const char* section);
// Shows what is being removed in the progress dialog (nothing without it).
void ShowRemoving(const char* what);
int EmptyAndRemoveFolder(const char* path);
int RemoveEmptySubfolders(const char* path);
int AnyComponentUser();

// services_win32.cpp
// How long the uninstaller waits for a service to stop.
const unsigned SERVICE_STOP_WAIT_MS = 20000;
// Stops and deletes the services of [Services_Deliv] whose program is a
// file that the section records directly in its installation folder; a
// service of the name that runs anything else is left alone. Runs before
// any file is removed; drops the records of what went.
void RemoveRecordedServices();
// Whether the file is the program of a recorded service that stayed.
bool IsServiceProgram(const char* file);

// list_sections_win32.cpp
// List values are read into more than a path holds, so that an over-long
// record is seen whole and refused rather than cut into another path.
enum { LIST_VALUE_SIZE = 1024 };
// [section] key of the uninstall list; its length (0: missing or empty).
size_t ReadListValue(const char* section, const char* key, char (&value)[LIST_VALUE_SIZE]);
bool IsMode(const char* name);
// Adds the folder chain of the product's installation folder to folderList
// and returns the number of the section's file records.
int PrepareSection(const char* section);
// Tries the folders of a section's folder list section with their parents,
// then every folder of folderList, deepest first.
void RemoveSectionFolders(const char* section);
// After a removal: drops the records of the removed sections whose file,
// folder or key is gone, so that the next installation's removal never
// takes a file that a user later put where one of ours was. What is still
// there stays listed, renumbered from 00. The file section's FILE and
// REGPATH records and its folder list section are tidied; with
// withLocation also its location section and, for this product, the data
// folders of [Extra_Deliv].
void DropFinishedRecords(const char* section, bool withLocation);

// finish_win32.cpp
// When the list named the running program: starts a temporary copy of the
// program that deletes ownProgramListed and its emptied folders once this
// process has ended. Called by the entry after the removal.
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
// Links (junctions, symbolic links: reparse points) are never followed:
// whoever may write a folder may replace what is in it with a link to any
// other place. A path that leads through a link is refused; a listed item
// that is itself a link is removed as a link (its target is not touched).
enum LinkPlace { LINK_NONE, LINK_ITSELF, LINK_ABOVE };
// Where a link lies on the path: the path itself, a folder above it (below
// the drive), or none.
LinkPlace FindLink(const char* path);
// Deletes a file (read-only ones too). True when it went.
bool DeleteListedFile(const char* path);
// Removes an empty folder unless it is protected. A folder that is a link
// is removed as a link when it is the listed item itself (listed), and
// kept when it is a parent met on the way up. True when it went.
bool RemoveListedFolder(const char* path, bool listed = true);
// Deletes an HKEY_LOCAL_MACHINE key without sub-keys; notes it.
bool DeleteMachineKey(const char* path);
// Deletes an HKEY_LOCAL_MACHINE key with all its sub-keys; a sub-key that
// is a registry link is deleted as a link, never entered.
bool DeleteMachineKeyTree(const char* path);
// Notes that something the removal meant to take stays.
void NoteKept();
// The optional log of an unattended or logged run.
void OpenRemovalLog(const char* path, bool append);
void CloseRemovalLog();
void LogLine(const char* format, ...);
