// Resource identifiers of the uninstaller.
#pragma once

#define IDI_UNINSTALLER 101
#define IDD_REMOVAL 102
#define IDC_REMOVAL_PROGRESS 1000
