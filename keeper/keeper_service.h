// The token keeper: a Windows service (LocalSystem, automatic start) that
// keeps the OAuth registrations of the delivery settings alive and publishes
// each account's current access token for the mailers of every account.
#pragma once

// The service's name in the service control manager, and the name people see.
#define KEEPER_SERVICE_NAME "TarnwickTokenKeeper"
#define KEEPER_DISPLAY_NAME "Tarnwick Token Keeper"
// The program's file name in the installation folder.
#define KEEPER_FILE_NAME "TarnwickKeeper.exe"
