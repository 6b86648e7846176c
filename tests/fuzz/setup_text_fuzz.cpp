// Setup's text rules on arbitrary bytes: message escapes, control newlines,
// font descriptions, the language switch and the path join must stay inside
// their buffers and keep what they promise.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "wizard/font_spec.h"
#include "common/core/path.h"
#include "wizard/setup_text.h"

namespace {

const LeadByteTable& ShiftJisLead()
{
    static LeadByteTable table;
    static bool filled = false;
    if (!filled) {
        FillShiftJisLeadBytes(&table);
        filled = true;
    }
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::string first = input.ConsumeRandomLengthString(600);
    std::string second = input.ConsumeRemainingBytesAsString();

    // Escapes on an unterminated exact-size buffer: never longer, no read past it.
    HeapBytes raw(first.data(), first.size());
    ExpandMessageEscapes(raw.data(), raw.size, ShiftJisLead());
    HeapBytes text = HeapText(first);
    ExpandMessageEscapes(text.data(), text.size, ShiftJisLead());
    FUZZ_CHECK(strlen(text.data()) <= strlen(first.c_str()));
    HeapBytes control = HeapText(first);
    ConvertControlNewlines(control.data(), ShiftJisLead());
    FUZZ_CHECK(strlen(control.data()) == strlen(first.c_str()));

    FontSpec spec = ParseFontDescription(first.c_str());
    FUZZ_CHECK(strlen(spec.faceName) < sizeof spec.faceName);

    char folder[36] = "jpn";
    FindLanguageSwitch(first.c_str(), folder, sizeof folder);
    FUZZ_CHECK(strlen(folder) < sizeof folder);
    char stored[COMMAND_LINE_SIZE];
    StoreCommandLine(stored, first.c_str());
    FUZZ_CHECK(strlen(stored) < sizeof stored);

    static LanguageTable table;
    if (table.count == LANGUAGE_ROWS) memset(&table, 0, sizeof table);
    AddLanguageRow(&table, first.c_str());
    FUZZ_CHECK(table.count <= LANGUAGE_ROWS);

    // The join: exact-size buffer of 260 bytes, result fits or is refused.
    HeapBytes path(260);
    size_t keep = strlen(first.c_str()) < 259 ? strlen(first.c_str()) : 259;
    memcpy(path.data(), first.c_str(), keep);
    path.data()[keep] = '\0';
    int length = AppendPath(path.data(), path.size, second.c_str(), ShiftJisLead());
    if (length < 0) {
        FUZZ_CHECK(strlen(path.data()) == keep);
    } else {
        FUZZ_CHECK(size_t(length) == strlen(path.data()) && size_t(length) < path.size);
    }
    return 0;
}
