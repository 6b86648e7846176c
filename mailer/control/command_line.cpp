// Command line parsing of the mailer.
#include "command_line.h"
#include "mail_job.h"
#include <cstring>
#include "common/core/path.h"
#include "common/core/text.h"

int ParseNoticeNumber(const char* text)
{
    return ParseDecimalText(text);
}

int ParseCommandLine(const char* text, const LeadByteTable& leadBytes, CommandLine* out)
{
    memset(out, 0, sizeof *out);
    out->jobMode = JOB_NONE;
    if (!text || strlen(text) > (size_t)COMMAND_LINE_LIMIT) return JOB_NONE;
    if (text[0] != '-') return JOB_NONE;
    int mode;
    switch (text[1]) {
    case 'F': case 'f': mode = JOB_SEND; break;
    case 'E': case 'e': mode = JOB_NOTICE; break;
    case 'D': case 'd': mode = JOB_CHECK; break;
    default: return JOB_NONE;
    }
    const char* argument = text + 2;
    if (mode == JOB_NOTICE) {
        if (strlen(argument) > (size_t)NOTICE_ARGUMENT_LIMIT) return JOB_NONE;
        // Only notices 0 to 5 exist; any other number is no valid switch.
        int number = ParseNoticeNumber(argument);
        if (number < NOTICE_NUMBER_MIN || number > NOTICE_NUMBER_MAX) return JOB_NONE;
        CopyField(out->noticeArgument, argument);
    } else {
        // A scan file name must stay inside the spool folder.
        if (!IsPlainFileName(argument, leadBytes)) return JOB_NONE;
        CopyField(out->jobName, argument);
        if (!MakeBaseName(out->jobName, out->jobBaseName, sizeof out->jobBaseName))
            return JOB_NONE;
    }
    out->jobMode = mode;
    return mode;
}
