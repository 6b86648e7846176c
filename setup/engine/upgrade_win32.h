// Upgrading an older installation in place: what the upgrade takes from the
// installation, the copies it saves before it changes anything, and the
// restoration of them when a step fails, so that no half-upgraded
// installation is ever left.
#pragma once

#include "engine/install_request.h"

// How long an upgrade waits for running mailer runs of the installation to
// end before it gives up.
const unsigned UPGRADE_MAILER_WAIT_MS = 120000;

// Turns a request whose checks found an older installation
// (installedVersion, installedDir) into its upgrade: destinationDir is the
// installed folder, groupName the program group that the uninstall list
// records for its shortcuts (the script's group when none can be read back),
// upgrade 1. Returns 1, or 0 when the checks found no installation.
int PrepareUpgrade(InstallRequest* request);

// Before an upgrade changes anything: waits for the installation's mailer
// runs to end (at most UPGRADE_MAILER_WAIT_MS), stops its token keeper and
// saves every file the upgrade may replace (the uninstall list's files, the
// script's targets, the uninstall list itself) into a folder only SYSTEM and
// Administrators may open, and the registry records it writes. A failure
// is reported through the install report (InstallFailed) and leaves
// everything to RestoreUpgrade.
void SaveBeforeUpgrade(const InstallRequest& request);

// After a failed step: puts every saved file and record back, deletes the
// files the upgrade added, starts the token keeper again when it ran
// before, and logs each line of it ("restored: ..."). Then drops the saved
// copies.
void RestoreUpgrade();

// Before the shortcuts are made: deletes the shortcut files the uninstall
// list records (saved already), so that they are made anew; shortcuts that
// were there before setup, which the list does not name, stay.
void RemoveListedShortcuts();

// After a successful upgrade: drops the saved copies.
void DiscardUpgradeCopies();

// The digest (16 hex digits) of a file's bytes; false when it cannot be read.
bool FileDigest(const char* path, char digest[17]);
