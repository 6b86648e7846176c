// The run's files on disk.
#pragma once
#include <cstdint>

// Deletes the recipient files that runs which no longer exist left in the
// work folder (a killed run never deletes its own). A file whose run is
// still going, or whose owner cannot be told, stays. Returns the number of
// files deleted.
int DeleteLeftoverRecipientFiles(const char* workDir, uint32_t ownProcessId);

// Whether a process with this id is running now.
bool ProcessIsRunning(uint32_t processId);
