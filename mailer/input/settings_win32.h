// The delivery settings from the registry, the run counter and the folders
// of one run.
#pragma once
#include <cstdint>
#include "settings.h"

// Fills settings with the defaults, then reads every value of the delivery
// settings key over them in the order of SETTINGS_LAYOUT. Each value is read as
// raw bytes into a buffer of its fixed size whatever its registry type; a
// missing value, one that does not fit, or a key that cannot be opened
// leaves the default. "AUTHPASS" is descrambled right after reading. "DEST
// NUM" and "FROM NUM" create the key when it cannot be opened.
void ReadDeliverySettings(DeliverySettings* settings);

// Class of the running system (ClassifyWindowsVersion of GetVersionExA).
int ClassifyRunningWindows();

// Fills the install, spool, log, work and address-book folders for the
// running system, creating all but the install folder (setup creates them
// with open access; an installation made before the work folder existed
// gets it from the first run).
void ResolveFolders(DeliveryFolders* folders);
// The same for a given version class: above WINDOWS_CLASS_NT4 the folders
// get the open access list and the address books live under the common documents;
// otherwise plain folders and the Windows folder.
void ResolveFoldersForClass(int versionClass, DeliveryFolders* folders);

// The folder the address books are read from, without creating anything:
// above WINDOWS_CLASS_NT4 "Dravelstone\DeliveryUtility" in the common documents
// folder (empty when that folder is unknown or the path would not fit),
// otherwise the Windows folder.
void FindAddressBookFolder(int versionClass, char (&folder)[PATH_SIZE]);

// Steps the run counter: stores storedCount + 1 (modulo 256) under
// "MailCount" as one REG_BINARY byte when the key opens with full access,
// and returns the counter this run uses: the new value, or 0 when it is 255.
uint8_t StepMailCount(uint8_t storedCount);
