// The byte-level side of the shortcuts: entries, command texts and the
// retry rule of the Program Manager conversation.
#include "engine/shortcuts.h"

#include <cstdio>
#include <cstring>

#include "common/core/path.h"
#include "engine/script.h"

const char EXIT_PROGMAN_COMMAND[] = "[ExitProgman(1)]";

namespace {

int CopyField(char* output, size_t size, const EntryField& field)
{
    if (field.length + 1 > size) {
        output[0] = '\0';
        return -1;
    }
    memcpy(output, field.text, field.length);
    output[field.length] = '\0';
    return static_cast<int>(field.length);
}

// True when no single-byte character of text is one of the refused ones (the
// second byte of a double-byte character may have any value).
bool HasNoneOf(const char* text, const char* refused, const LeadByteTable& leadBytes)
{
    for (const char* p = text ? text : ""; *p; p = NextChar(leadBytes, p))
        if (CharLength(leadBytes, p) == 1 && strchr(refused, *p)) return false;
    return true;
}

// Inside quotes a text may hold neither the quote that ends it nor the
// brackets that end or start a command.
const char kQuotedRefused[] = "\"[]";
const char kArgumentsRefused[] = "\"[](),";

int Finish(int length, char* command, size_t size)
{
    if (length < 0 || static_cast<size_t>(length) >= size) {
        if (size) command[0] = '\0';
        return -1;
    }
    return length;
}

}  // namespace

int ParseShortcutEntry(const char* entry, const LeadByteTable& leadBytes, ShortcutEntry* parsed)
{
    parsed->title[0] = parsed->programFile[0] = parsed->folder[0] = parsed->arguments[0] = '\0';
    if (!entry || strlen(entry) > static_cast<size_t>(SHORTCUT_ENTRY_MAX)) return 0;
    EntryField fields[4];
    int count = SplitEntryFields(entry, fields, 4);
    if (count < 2) return 0;
    char* targets[4] = {parsed->title, parsed->programFile, parsed->folder, parsed->arguments};
    for (int i = 0; i < count; ++i)
        if (CopyField(targets[i], sizeof parsed->title, fields[i]) < 0) break;   // cannot happen within 255 bytes
    if (!IsPlainFileName(parsed->title, leadBytes)) {
        parsed->title[0] = parsed->programFile[0] = parsed->folder[0] = parsed->arguments[0] = '\0';
        return 0;
    }
    return 1;
}

int FormatCreateGroupCommand(const char* group, int common, const LeadByteTable& leadBytes, char* command,
                             size_t size)
{
    if (size > static_cast<size_t>(PROGMAN_COMMAND_SIZE)) size = PROGMAN_COMMAND_SIZE;
    if (!group || !HasNoneOf(group, kQuotedRefused, leadBytes)) return Finish(-1, command, size);
    int length = snprintf(command, size, "[CreateGroup(\"%s\",%d)][ShowGroup(\"%s\",1)]", group, common ? 1 : 0,
                          group);
    return Finish(length, command, size);
}

int FormatAddItemCommand(const char* programPath, const char* arguments, const char* title,
                         const LeadByteTable& leadBytes, char* command, size_t size)
{
    if (size > static_cast<size_t>(PROGMAN_COMMAND_SIZE)) size = PROGMAN_COMMAND_SIZE;
    if (!arguments) arguments = "";
    if (!programPath || !title || !HasNoneOf(programPath, kQuotedRefused, leadBytes) ||
        !HasNoneOf(title, kQuotedRefused, leadBytes) || !HasNoneOf(arguments, kArgumentsRefused, leadBytes))
        return Finish(-1, command, size);
    int length = snprintf(command, size, "[AddItem(\"%s\" %s,\"%s\")]", programPath, arguments, title);
    return Finish(length, command, size);
}

namespace {

// The state of one conversation: its one failure count.
struct Conversation {
    ProgmanTransaction send;
    void* context;
    int failures;
};

// Sends until the service takes the command or the failure count reaches
// the limit. The command text is formatted afresh into a cleared buffer for
// every attempt. Returns 1 when taken.
template <typename Format>
int SendWithRetries(Conversation* conversation, Format format)
{
    for (;;) {
        char command[PROGMAN_COMMAND_SIZE];
        memset(command, 0, sizeof command);
        format(command, sizeof command);
        if (conversation->send(conversation->context, command)) return 1;
        if (++conversation->failures >= PROGMAN_FAILURE_LIMIT) return 0;
    }
}

}  // namespace

ProgmanOutcome RunProgmanCommands(const char* group, int common, const ProgmanItem* items, int itemCount,
                                  int closeProgman, ProgmanTransaction send, void* context,
                                  const LeadByteTable& leadBytes)
{
    ProgmanOutcome outcome = {0, 0, 0};
    char probe[PROGMAN_COMMAND_SIZE];
    if (FormatCreateGroupCommand(group, common, leadBytes, probe, sizeof probe) < 0) return outcome;
    Conversation conversation = {send, context, 0};
    int taken = SendWithRetries(&conversation, [&](char* command, size_t size) {
        FormatCreateGroupCommand(group, common, leadBytes, command, size);
    });
    for (int i = 0; taken && i < itemCount; ++i) {
        const ProgmanItem& item = items[i];
        if (FormatAddItemCommand(item.programPath, item.arguments, item.title, leadBytes, probe, sizeof probe) < 0)
            continue;
        taken = SendWithRetries(&conversation, [&](char* command, size_t size) {
            FormatAddItemCommand(item.programPath, item.arguments, item.title, leadBytes, command, size);
        });
    }
    outcome.completed = taken;
    if (taken && closeProgman)
        outcome.closed = SendWithRetries(&conversation, [](char* command, size_t size) {
            snprintf(command, size, "%s", EXIT_PROGMAN_COMMAND);
        });
    outcome.failures = conversation.failures;
    return outcome;
}
