// What a front end (the wizard, the unattended mode) hands the install
// engine, and how the engine reports back. The engine knows no window: it
// reads only the request and talks to the front end only through the
// progress record.
#pragma once

#include "common/core/path.h"

// The bare name of a language folder of the medium, with its terminator.
enum { LANGUAGE_DIR_SIZE = 36 };

// The delivery settings that the installation writes first (the settings
// key of an earlier installation goes): the widths the mailer reads them in.
enum { SERVER_SIZE = 33, ADMIN_NAME_SIZE = 33, ADMIN_ADDRESS_SIZE = 65 };

// One installation. Texts are in the system's ANSI code page.
struct InstallRequest {
    char setupDir[PATH_SIZE];               // the medium: setup's own folder
    char languageDir[LANGUAGE_DIR_SIZE];    // the language folder's bare name (@LANGDIR)
    char scriptPath[PATH_SIZE];             // the language's setup script, copy_ns.ini
    char messageIniPath[PATH_SIZE];         // the language's message.ini (the checks' window classes)
    char destinationDir[PATH_SIZE];         // the installation folder
    char groupName[PATH_SIZE];              // the program group
    int allUsers;                           // 1: for all users (start value); the checks may clear it
    char server[SERVER_SIZE];               // SERV
    char adminName[ADMIN_NAME_SIZE];        // ADMIN NAME
    char adminAddress[ADMIN_ADDRESS_SIZE];  // ADMIN ADDR
    // Set by the pre-install checks, read by the installation.
    char productVersion[64];   // [Application] Version of the setup script
    int installCommonFiles;    // 1: install the files shared with the file utility
    // An older installation of the product that the checks found (the
    // settings key's Version below productVersion): its version and folder.
    // Empty when there is none.
    char installedVersion[64];
    char installedDir[PATH_SIZE];
    // 1: upgrade that installation in place (the front end's user said so):
    // destinationDir and groupName are the installed ones, the delivery
    // settings stay as they are, and a failed step restores it whole.
    int upgrade;
};

// How an installation ended. At the first failed step the installation
// stops; what it put in place up to there stays recorded in the uninstall
// list, and the product is not yet marked as installed, so that setup can
// run again.
enum InstallResult {
    INSTALL_DONE = 0,
    INSTALL_COPY_FAILED = 1,      // a program file could not be copied
    INSTALL_RECORD_FAILED = 2,    // the uninstall list could not be written
    INSTALL_REGISTRY_FAILED = 3,  // a registry record could not be written
    INSTALL_ACCESS_FAILED = 4,    // an access list could not be set
    INSTALL_SERVICE_FAILED = 5    // the token keeper service could not be created
};

// How the engine reports while it installs. Every function may be null.
struct InstallProgress {
    void* context;
    // The installation begins: its steps (every file, the shortcuts, the
    // records, the service) count from 0 up to total. A file section
    // installed on its own starts its own range.
    void (*start)(void* context, int total);
    // A step begins (position: the steps done so far; name: the file or the
    // step, shown while it runs) or ends (position moved on). The position
    // reaches total only when the whole installation is done.
    void (*step)(void* context, int position, const char* name);
    // One line about what was done, passed over or failed.
    void (*message)(void* context, const char* text);
    // A question that needs a yes or a no: the [MessageBox] key of
    // message.ini, its built-in English text (with one %s for the subject)
    // and the subject. Returns 1 for yes, 0 for no; a front end that cannot
    // ask returns defaultAnswer.
    int (*ask)(void* context, const char* key, const char* englishText, const char* subject, int defaultAnswer);
};
