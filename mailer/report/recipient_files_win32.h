// Recipient files of a run, read back: the delivery log lists them and
// error notice 2 names them.
#pragma once
#include <string>
#include <vector>
#include "../control/mail_job.h"
#include "delivery_log.h"

// The whole recipient list of an open file, read from its start in
// recipient windows (at most a megabyte: more is no list this run wrote).
// Empty when the file is not open or cannot be read.
void ReadRecipientList(FileHandle file, std::string* list);

// Reads the recipients of a pair of recipient files (address list and name
// list), opened existing only and not shared. False, with no pairs, when
// either file cannot be opened.
bool ReadRecipientFiles(const char* addressPath, const char* namePath,
                        std::vector<RecipientPair>* pairs);
