// Shortcut entries, Program Manager commands and version texts on arbitrary
// bytes: fields stay inside their buffers, a formatted command is exactly one
// command whatever the texts hold, and the version order is antisymmetric.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/shortcuts.h"
#include "engine/versions.h"
#include "fuzz_support.h"

namespace {

const LeadByteTable& Table(bool shiftJis)
{
    static LeadByteTable tables[2];
    static bool filled = false;
    if (!filled) {
        FillNoLeadBytes(&tables[0]);
        FillShiftJisLeadBytes(&tables[1]);
        filled = true;
    }
    return tables[shiftJis ? 1 : 0];
}

size_t Count(const char* text, char c)
{
    size_t n = 0;
    for (; *text; ++text)
        if (*text == c) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    bool shiftJis = input.ConsumeBool();
    std::string a = input.ConsumeRandomLengthString(400);
    std::string b = input.ConsumeRandomLengthString(400);
    std::string c = input.ConsumeRemainingBytesAsString();

    HeapBytes first = HeapText(a), second = HeapText(b);
    int order = CompareVersions(first.data(), second.data());
    FUZZ_CHECK(order >= -1 && order <= 1);
    FUZZ_CHECK(CompareVersions(second.data(), first.data()) == -order);
    FUZZ_CHECK(CompareVersions(first.data(), first.data()) == 0);

    ShortcutEntry parsed;
    HeapBytes entry = HeapText(a);
    if (ParseShortcutEntry(entry.data(), Table(shiftJis), &parsed)) {
        FUZZ_CHECK(strlen(entry.data()) <= size_t(SHORTCUT_ENTRY_MAX));
        FUZZ_CHECK(parsed.title[0] && parsed.programFile[0]);
        for (const char* field : {parsed.title, parsed.programFile, parsed.folder, parsed.arguments}) {
            FUZZ_CHECK(!strchr(field, ';'));
            FUZZ_CHECK(strstr(entry.data(), field) != nullptr);
        }
    } else {
        FUZZ_CHECK(!parsed.title[0] && !parsed.programFile[0] && !parsed.folder[0] && !parsed.arguments[0]);
    }

    // Single-byte texts: an accepted command is one command with its own
    // quotes and brackets only.
    char command[PROGMAN_COMMAND_SIZE];
    HeapBytes path = HeapText(b), arguments = HeapText(c), title = HeapText(a);
    int length = FormatAddItemCommand(path.data(), arguments.data(), title.data(), Table(false), command,
                                      sizeof command);
    if (length >= 0) {
        FUZZ_CHECK(size_t(length) == strlen(command) && length < PROGMAN_COMMAND_SIZE);
        FUZZ_CHECK(Count(command, '[') == 1 && Count(command, ']') == 1 && command[length - 1] == ']');
        FUZZ_CHECK(Count(command, '"') == 4);
    } else {
        FUZZ_CHECK(command[0] == '\0');
    }
    length = FormatCreateGroupCommand(title.data(), (int)path.size, Table(shiftJis), command, sizeof command);
    FUZZ_CHECK(length < PROGMAN_COMMAND_SIZE);
    if (length >= 0 && !shiftJis) FUZZ_CHECK(Count(command, '[') == 2 && Count(command, '"') == 4);
    return 0;
}
