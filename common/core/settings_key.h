// The delivery settings key below HKEY_LOCAL_MACHINE, shared by the mailer,
// the administrator's tool and the token keeper.
#pragma once

#define SETTINGS_KEY_PATH "SOFTWARE\\Dravelstone\\ScannerLibrary\\DeliveryUtility"
