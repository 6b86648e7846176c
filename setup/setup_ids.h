// Resource and control identifiers of setup, shared by setup.rc and the code.
#pragma once

// Dialogs.
#define IDD_MAIN            109
#define IDD_WELCOME         102
#define IDD_LICENSE         104
#define IDD_DESTINATION     110
#define IDD_GROUP           111
#define IDD_FOLDER_BROWSER  113
#define IDD_FINISH          114
#define IDD_COPY_PROGRESS   115
#define IDD_LANGUAGE        146
#define IDD_SETTINGS        172

// Icons ("setupd" is the program icon, named).
#define IDI_FOLDER_CLOSED   116
#define IDI_FIXED_DRIVE     117
#define IDI_FOLDER_OPEN     118
#define IDI_UNINSTALL       119
#define IDI_WELCOME         120

// Main dialog 109.
#define IDC_BACK            3
#define IDC_NEXT            1011
#define IDC_CANCEL_BUTTON   1012
#define IDC_PICTURE_FRAME   1027

// Welcome page 102.
#define IDC_WELCOME_TITLE   1019
#define IDC_WELCOME_ICON    1006
#define IDC_WELCOME_TEXT    1004
#define IDC_WELCOME_NOTE    1005

// Licence page 104.
#define IDC_LICENSE_TOP     1007
#define IDC_LICENSE_TEXT    1010
#define IDC_LICENSE_BOTTOM  1008

// Destination page 110.
#define IDC_DEST_TEXT       1033
#define IDC_DEST_GROUPBOX   1037
#define IDC_DEST_PATH       1036
#define IDC_DEST_BROWSE     1035

// Group page 111.
#define IDC_GROUP_TEXT      1043
#define IDC_GROUP_LABEL     1042
#define IDC_GROUP_NAME      1040
#define IDC_GROUP_EXISTING  1041
#define IDC_GROUP_LIST      1039

// Finish page 114.
#define IDC_FINISH_TEXT     1166
#define IDC_FINISH_NOTE     1167

// Settings page 172.
#define IDC_SETTINGS_TEXT   1188
#define IDC_SERVER_LABEL    1189
#define IDC_SERVER          1010
#define IDC_ADMIN_NAME_LABEL 1190
#define IDC_ADMIN_NAME      1011
#define IDC_ADMIN_ADDR_LABEL 1191
#define IDC_ADMIN_ADDR      1012

// Folder browser 113.
#define IDC_BROWSE_TEXT     1048
#define IDC_BROWSE_EDIT_LABEL 1049
#define IDC_BROWSE_EDIT     1010
#define IDC_BROWSE_TREE_LABEL 1050
#define IDC_BROWSE_TREE     1038

// Copy progress 115.
#define IDC_COPY_TEXT       1052
#define IDC_COPY_PROGRESS   1050
#define IDC_COPY_FILE       1051

// Language dialog 146.
#define IDC_LANGUAGE_TEXT   1115
#define IDC_LANGUAGE_LIST   1114
