// The recipient files of a delivery: the hand-over from message preparation
// to the send loop, the delivery log and the error notice.
#pragma once
#include <string>

// Writes the lists that PrepareMessageFields built into the recipient files
// of the run: set 2 (g_run.destAddrPath2, destNamePath2) when
// g_run.noticeCode is 2, else set 1. Both files are deleted, created empty
// and hidden for reading and writing, not shared; their handles stay open in
// g_job.destAddrFile and destNameFile (INVALID_HANDLE_VALUE when a file
// could not be created or has no name; readers seek to the start themselves).
void WriteRecipientFiles(const std::string& addresses, const std::string& names);
