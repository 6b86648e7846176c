// The mailer's command line: one text, never split at blanks, whose first two
// characters choose the mode and whose rest is the argument.
#pragma once
#include <cstddef>
#include "common/core/lead_bytes.h"
#include "common/core/path.h"

const int COMMAND_LINE_LIMIT = 255;     // characters
const int NOTICE_ARGUMENT_LIMIT = 27;
const int JOB_BASE_NAME_LIMIT = 63;
const int NOTICE_NUMBER_MIN = 0;        // the error notices that exist
const int NOTICE_NUMBER_MAX = 5;

struct CommandLine {
    int jobMode;                        // JobMode
    char jobName[PATH_SIZE];
    char noticeArgument[28];
    char jobBaseName[64];
};

// Fills the record and returns its jobMode; JOB_NONE for an unknown switch,
// an empty text, a text beyond its limits, or a notice number outside 0 to 4.
// leadBytes tells which bytes start a double-byte character in the system's
// code page, so that a job name is examined as characters: a name that could
// leave the spool folder (a path separator, a drive colon, the name "." or
// "..", or a reserved device name such as NUL or COM1, with or without an
// extension) is refused.
int ParseCommandLine(const char* text, const LeadByteTable& leadBytes, CommandLine* out);

// Signed decimal as the C library reads it: leading blanks, an optional
// sign, digits up to the first other character; no digits give 0.
int ParseNoticeNumber(const char* text);
