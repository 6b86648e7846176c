// Shortcuts as bytes: the shortcut entries of the setup script, the Program
// Manager command texts and the conversation's retry rule over whatever
// carries the commands (DDE in setup, a recording function in the tests).
#pragma once
#include <cstddef>

#include "common/core/lead_bytes.h"
#include "common/core/path.h"

// The longest shortcut entry, in bytes. A longer one gives no shortcut
// rather than one cut into another title or path.
const int SHORTCUT_ENTRY_MAX = 255;
// Bytes of a Program Manager command, its terminating zero included.
const int PROGMAN_COMMAND_SIZE = 512;
// Failed transactions after which the conversation is given up.
const int PROGMAN_FAILURE_LIMIT = 5;

// One shortcut entry ("title;program[;folder[;arguments]]"), each field up
// to 259 characters. folder is the third field as written (path macros not
// expanded yet; empty when absent), arguments the fourth (empty when
// absent).
struct ShortcutEntry {
    char title[PATH_SIZE];
    char programFile[PATH_SIZE];
    char folder[PATH_SIZE];
    char arguments[PATH_SIZE];
};

// Splits an entry at ";" (separators in a row count as one, leading ones are
// skipped; what follows a fourth field is ignored). Returns 1, or 0 (fields
// empty) when the entry gives no shortcut: it is longer than
// SHORTCUT_ENTRY_MAX, has no program file field, or its title is no plain
// file name (a title such as "..\x" would put the shortcut file outside its
// folder).
int ParseShortcutEntry(const char* entry, const LeadByteTable& leadBytes, ShortcutEntry* parsed);

// "[CreateGroup(\"group\",common)][ShowGroup(\"group\",1)]" with common 1
// when common is not 0. Returns the length, or -1 (command empty) when it
// would not fit size bytes (at most PROGMAN_COMMAND_SIZE) or a text holds a
// character that would end its quoted part or the command.
int FormatCreateGroupCommand(const char* group, int common, const LeadByteTable& leadBytes, char* command,
                             size_t size);

// "[AddItem(\"program\" arguments,\"title\")]": the program path in quotes,
// one blank, the arguments as they are (nothing after the blank when there
// are none), the title in quotes. Returns the length, or -1 as above; the
// unquoted arguments may hold no "," or ")" either, which would start
// another parameter or end the call.
int FormatAddItemCommand(const char* programPath, const char* arguments, const char* title,
                         const LeadByteTable& leadBytes, char* command, size_t size);

// Closes a Program Manager that setup started.
extern const char EXIT_PROGMAN_COMMAND[];

// Sends one command; returns 1 when the service took it, 0 when the
// transaction failed.
typedef int (*ProgmanTransaction)(void* context, const char* command);

struct ProgmanItem {
    const char* programPath;
    const char* arguments;
    const char* title;
};

// What a conversation came to.
struct ProgmanOutcome {
    int completed;   // 1: the group and every item were sent (before the close command)
    int closed;      // 1: the close command was asked for and taken
    int failures;    // failed transactions in all
};

// Sends the group command, one add-item command per item in order and, when
// closeProgman is not 0, the close command. A failed transaction is sent
// again at once; one failure count serves the whole conversation. When it
// reaches PROGMAN_FAILURE_LIMIT during the group or the items, nothing more
// is sent and the conversation is not completed; when it reaches it during
// the close command, only the close command is given up. An item whose
// command cannot be formatted (see above) is passed over without a
// transaction; a group whose command cannot be formatted sends nothing.
ProgmanOutcome RunProgmanCommands(const char* group, int common, const ProgmanItem* items, int itemCount,
                                  int closeProgman, ProgmanTransaction send, void* context,
                                  const LeadByteTable& leadBytes);
