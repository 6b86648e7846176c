// Path rules for an installation folder or a program group, on UTF-16
// characters (converted from the ANSI code page by the caller), so that the
// second byte of a double-byte character is never read as a backslash.
#pragma once
#include <cstddef>

// Answers whether a root such as u"C:\\" is a fixed drive (GetDriveType on
// Windows; tests inject their own answer).
typedef int (*FixedDriveTest)(const char16_t* root, void* context);

// 1 when the path may be used as a folder for the installation: more than
// two characters; none of / ; : * ? " < > | and no doubled backslash from the
// third character on; its first component is a fixed drive; no later
// component begins or ends with a full stop or a blank. Else 0.
int IsValidInstallPathText(const char16_t* path, FixedDriveTest isFixed, void* context);
