// The recipient files of a delivery: the hand-over from message preparation
// to the send loop, the delivery log and the error notice.
#pragma once

// Writes the recipient files of the run from g_job.destinationList: set 2
// (g_run.destAddrPath2, destNamePath2) when g_run.noticeCode is 2, else set 1.
// Both files are deleted, created empty and hidden for reading and writing,
// not shared, and filled with BuildRecipientLists; their handles stay open in
// g_job.destAddrFile and destNameFile (INVALID_HANDLE_VALUE when a file could
// not be created; readers seek to the start themselves). The destination
// list is emptied.
void WriteRecipientFiles();
