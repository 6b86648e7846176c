// The rules for what a front end may ask the engine to install into: the
// proposed installation folder, a valid installation folder, an acceptable
// program group name. The wizard's pages and the unattended mode's answers
// follow the same ones.
#pragma once

// 1 when the path may be used as a folder for the installation, else 0; the
// path is read as at most capacity characters.
int IsValidInstallPath(const char* path, int capacity);
// The proposed installation folder: the script's [Directry] DstDirectry
// (default "Fail", an optional leading "c:\Program Files\" dropped) under the
// machine's Program Files folder.
void ProposeDestination(const char* scriptPath, char* destination, int size);
// Not empty, no backslash byte, and the Programs folder (of all users when
// allUsers) joined with it passes IsValidInstallPath.
int IsAcceptableGroupName(const char* name, int allUsers);
