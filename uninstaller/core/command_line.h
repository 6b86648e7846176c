// The uninstaller's command line: the product's file section ("-c"), the
// uninstall list ("-f") and the unattended switches ("-s", "-log").
#pragma once
#include <cstddef>

// Sizes with the NUL: the mode goes into section names such as
// "UNINSTALL_" + mode, which must stay within 255 characters.
enum {
    MODE_SIZE = 244,          // up to 243 characters
    LIST_PATH_SIZE = 260,     // up to 259 characters
    TOKEN_LIMIT = 255,        // characters of one token
};

struct UninstallCommand {
    char mode[MODE_SIZE];           // "-c": default "FILES"
    char listPath[LIST_PATH_SIZE];  // "-f": default "ZTFList.ini"
    int unattended;                 // "-s": no confirmation, no messages, exit codes
    char logPath[LIST_PATH_SIZE];   // "-log": a record of what was done; empty: none
    // "-finish<process id>": this is the temporary copy that an uninstaller
    // started to delete its own program file once it has ended.
    unsigned long finishProcess;
};

enum CommandLineResult {
    COMMAND_LINE_EMPTY = 0,     // nothing to do: exit at once
    COMMAND_LINE_OK = 1,
    COMMAND_LINE_REFUSED = -1,  // a token or value too long: nothing is done
};

// Splits the command line at every single blank (no quoting) and reads the
// tokens in order, a later one overriding an earlier one: "-c<mode>" and
// "-f<list>" (prefixes in any case), "-s" alone (any case),
// "-log<file>" and "-finish<process id>" (decimal, not 0). Other tokens are ignored. A token over TOKEN_LIMIT
// characters or a value that does not fit its field refuses the whole
// line: a cut value would name another section or file. A line of blanks
// only counts as empty. On COMMAND_LINE_REFUSED the record holds the
// defaults, and `refusedToken` (when given) the start of the offending
// token, cut to fit its size.
CommandLineResult ParseUninstallCommandLine(const char* commandLine, UninstallCommand* command,
                                            char* refusedToken = nullptr, size_t refusedSize = 0);
