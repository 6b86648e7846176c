// The run's files on disk.
#pragma once
#include <cstdint>
#include "common/core/checked_path.h"

// Deletes the recipient files that runs which no longer exist left in the
// work folder (a killed run never deletes its own). A file whose run is
// still going, or whose owner cannot be told, stays. Returns the number of
// files deleted.
// Each goes through the checked delete: a link placed there is left alone,
// and so is its target.
int DeleteLeftoverRecipientFiles(const CheckedFolder& workFolder, uint32_t ownProcessId);
// The same with workDir as its own trusted base.
int DeleteLeftoverRecipientFiles(const char* workDir, uint32_t ownProcessId);

// Before a delivery: the log file of the period and, with transcripts on,
// SmtpTrace.log, when they are there, must pass the checked open, so that a
// link in their place stops the run before anything is sent. The first
// refusal goes into refusal (PATH_SIZE + 200 bytes); false then.
bool CheckLogFilesBeforeSending(const CheckedFolder& logFolder, const char* periodLogPath, bool withTrace,
                                char* refusal, size_t size);

// Whether a process with this id is running now.
bool ProcessIsRunning(uint32_t processId);
