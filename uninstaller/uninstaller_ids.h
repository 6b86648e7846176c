// Resource identifiers of the uninstaller.
#pragma once

#define IDI_UNINSTALLER 101
#define IDD_REMOVAL 102
#define IDC_REMOVAL_PROGRESS 1000
#define IDC_REMOVAL_TEXT 1001
#define IDC_REMOVAL_ITEM 1002
