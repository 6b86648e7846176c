// The setup script's rules on arbitrary bytes: ReplaceAll, macro expansion and
// the file entry grammar never write past their buffers, never hand out a
// path over 259 characters and keep what they promise.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/script.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // Each input picks its lead byte table, so the same text is cut with and without two-byte
    // characters.
    const LeadByteTable leadBytes = input.ConsumeBool() ? MakeShiftJisTable() : MakeSingleByteTable();
    std::string folder = input.ConsumeRandomLengthString(300);
    std::string token = input.ConsumeRandomLengthString(16);
    std::string replacement = input.ConsumeRandomLengthString(300);
    size_t capacity = input.ConsumeIntegralInRange<size_t>(1, 600);
    std::string text = input.ConsumeRemainingBytesAsString();
    // The text is cut at its first NUL, so text.size() matches what strlen sees in every call
    // below.
    text = text.substr(0, strlen(text.c_str()));

    // ReplaceAll into an exact-size buffer: the result fits or the text stays.
    if (text.size() < capacity) {
        HeapBytes buffer(capacity);
        memcpy(buffer.data(), text.c_str(), text.size() + 1);
        int length = ReplaceAll(buffer.data(), capacity, token.c_str(), replacement.c_str(), leadBytes);
        if (length < 0)
            FUZZ_CHECK(text == buffer.data());
        else
            FUZZ_CHECK(size_t(length) == strlen(buffer.data()) && size_t(length) < capacity);
    }

    // The folder, replacement and token strings are reused as macro values, so an expansion can
    // grow past capacity.
    MacroFolders folders = {folder.c_str(), replacement.c_str(), token.c_str(), folder.c_str(), replacement.c_str()};
    HeapBytes expanded(capacity);
    int length = ExpandMacroText(text.c_str(), folders, leadBytes, expanded.data(), capacity);
    // On failure the output must be an empty string, never a partial expansion.
    FUZZ_CHECK(length < 0 ? expanded.data()[0] == '\0'
                          : size_t(length) == strlen(expanded.data()) && size_t(length) < capacity);

    ResolvedFileEntry resolved;
    // Success requires text within FILE_ENTRY_MAX, a non-empty name without ';' and both folders
    // under 260 bytes.
    if (ResolveFileEntryText(text.c_str(), folder.c_str(), replacement.c_str(), folders, leadBytes, &resolved)) {
        FUZZ_CHECK(text.size() <= size_t(FILE_ENTRY_MAX));
        FUZZ_CHECK(resolved.name[0] != '\0' && strchr(resolved.name, ';') == nullptr);
        FUZZ_CHECK(strlen(resolved.sourceDir) < 260 && strlen(resolved.destinationDir) < 260);
    } else {
        FUZZ_CHECK(resolved.name[0] == '\0');
    }
    // The small fixed buffers force cutting; no check follows, so these calls are run only for
    // their reads and writes.
    char title[64], name[32], shortcut[260];
    ShortcutEntryTitle(text.c_str(), title, sizeof title);
    LastPathComponent(text.c_str(), leadBytes, name, sizeof name);
    ShortcutFilePath(folder.c_str(), title, leadBytes, shortcut, sizeof shortcut);
    return 0;
}
