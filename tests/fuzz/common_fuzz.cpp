// The shared byte-level helpers: path joins, file-name tests, character
// walking and decimal numbers. Every result is compared with a plain
// reference written over std::string, and every buffer is exactly as large
// as its stated capacity, so a write past it is reported.
#include <algorithm>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include "common/core/checked_path.h"
#include "common/core/lead_bytes.h"
#include "common/core/path.h"
#include "common/core/text.h"
#include "fuzz_support.h"

namespace {

// The character boundaries of text: true at each index where one begins.
std::string Starts(const std::string& text, const LeadByteTable& table)
{
    std::string starts(text.size(), '0');
    for (size_t i = 0; i < text.size(); ++i) {
        starts[i] = '1';
        if (table.isLead[static_cast<unsigned char>(text[i])] && i + 1 < text.size()) ++i;
    }
    return starts;
}

bool ReferenceEndsWithBackslash(const std::string& text, const LeadByteTable& table)
{
    if (text.empty()) return false;
    std::string starts = Starts(text, table);
    return text.back() == '\\' && starts.back() == '1';
}

}  // namespace

// Reference for the device-name rule: the piece before the first dot,
// without trailing blanks and dots, is a device of Windows.
static bool NamesDevice(const std::string& name)
{
    std::string piece = name.substr(0, name.find('.'));
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '.')) piece.pop_back();
    for (char& c : piece)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    static const std::set<std::string> devices = {
        "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM1", "COM2", "COM3", "COM4", "COM5",
        "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
        "LPT8", "LPT9"};
    return devices.count(piece) != 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    LeadByteTable table;
    if (data[0] & 1) FillShiftJisLeadBytes(&table);
    else FillNoLeadBytes(&table);
    const size_t capacity = data[1] % 40;   // small, so the limit is often reached
    std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t split = input.find('\0');
    std::string path = input.substr(0, split);
    std::string name = split == std::string::npos ? "" : input.substr(split + 1);
    name = name.substr(0, name.find('\0'));

    // EndsWithBackslash and the walk.
    HeapBytes pathText = HeapText(path);
    FUZZ_CHECK(EndsWithBackslash(table, pathText.data()) == ReferenceEndsWithBackslash(path, table));
    size_t characters = 0;
    for (const char* p = pathText.data(); *p; p = NextChar(table, p)) ++characters;
    std::string starts = Starts(path, table);
    FUZZ_CHECK(characters == size_t(std::count(starts.begin(), starts.end(), '1')));

    // AppendPath into a buffer of exactly capacity bytes.
    if (path.size() < capacity) {
        HeapBytes buffer(capacity);
        memcpy(buffer.data(), path.c_str(), path.size() + 1);
        HeapBytes nameText = HeapText(name);
        int length = AppendPath(buffer.data(), capacity, nameText.data(), table);
        if (path.size() + name.size() + 2 > capacity) {
            FUZZ_CHECK(length == -1);
            FUZZ_CHECK(path == buffer.data());
        } else {
            std::string expected = path;
            if (!ReferenceEndsWithBackslash(path, table)) expected += '\\';
            expected += !name.empty() && name[0] == '\\' ? name.substr(1) : name;
            FUZZ_CHECK(expected == buffer.data());
            FUZZ_CHECK(length == int(expected.size()));
        }
    }

    // JoinPath: "%s\%s" or empty.
    {
        HeapBytes output(capacity);
        bool joined = JoinPath(output.data(), capacity, path.c_str(), name.c_str());
        std::string expected = path + "\\" + name;
        if (capacity == 0) FUZZ_CHECK(!joined);
        else if (expected.size() < capacity) FUZZ_CHECK(joined && expected == output.data());
        else FUZZ_CHECK(!joined && output.data()[0] == 0);
    }

    // IsPlainFileName against a reference walk.
    // A separator byte counts only where a character begins: the second
    // byte of a double-byte character is not one.
    bool leaves = path == "." || path == ".." || NamesDevice(path) ||
                  NamesDevice(path.substr(std::min(path.size(), path.find_first_not_of('.'))));
    for (size_t i = 0; i < path.size(); ++i)
        if (starts[i] == '1' && (path[i] == '\\' || path[i] == '/' || path[i] == ':'))
            leaves = true;
    FUZZ_CHECK(IsPlainFileName(pathText.data(), table) == !leaves);

    // MakeBaseName into exactly capacity bytes.
    {
        HeapBytes base(capacity);
        size_t start = path.find_first_not_of('.');
        std::string expected = start == std::string::npos ? "" : path.substr(start);
        expected = expected.substr(0, expected.find('.'));
        bool made = MakeBaseName(pathText.data(), base.data(), capacity);
        FUZZ_CHECK(made == (expected.size() < capacity));
        if (made) FUZZ_CHECK(expected == base.data());
        else if (capacity) FUZZ_CHECK(base.data()[0] == 0);
    }

    // ParseDecimal over the bytes, against strtoll with saturation.
    {
        HeapBytes bytes(path.data(), path.size());
        long long reference = strtoll(path.c_str(), nullptr, 10);
        if (reference > INT32_MAX) reference = INT32_MAX;
        if (reference < INT32_MIN) reference = INT32_MIN;
        FUZZ_CHECK(ParseDecimal(bytes.data(), bytes.data() + path.size()) == reference);
    }

    // Where a file is against where it is meant to be: path as a folder and
    // name as the entry. An entry's name lies inside the path, is plain and
    // joins back to it; comparing is symmetric, reflexive and never equates
    // texts of different lengths.
    {
        HeapBytes nameText = HeapText(name);
        std::string joined = path + "\\" + name;
        HeapBytes joinedText = HeapText(joined);
        const char* entry = EntryNameIn(joinedText.data(), pathText.data(), table);
        if (entry) {
            FUZZ_CHECK(entry == joinedText.data() + path.size() + 1);
            FUZZ_CHECK(IsPlainFileName(entry, table) && entry[0] != 0);
        }
        FUZZ_CHECK(SamePathIgnoringCase(pathText.data(), pathText.data(), table));
        bool same = SamePathIgnoringCase(pathText.data(), nameText.data(), table);
        FUZZ_CHECK(same == SamePathIgnoringCase(nameText.data(), pathText.data(), table));
        if (same) FUZZ_CHECK(strlen(pathText.data()) == strlen(nameText.data()));
        HeapBytes stripped(capacity);
        if (StripFinalPathPrefix(pathText.data(), stripped.data(), capacity))
            FUZZ_CHECK(strlen(stripped.data()) < capacity);
        else if (capacity)
            FUZZ_CHECK(stripped.data()[0] == 0);
        CheckedFolder folder;
        if (BuildCheckedFolder(pathText.data(), pathText.data(), nameText.data(), table, &folder)) {
            FUZZ_CHECK(strlen(folder.path) < PATH_SIZE && strlen(folder.meant) < PATH_SIZE);
            FUZZ_CHECK(folder.trustedLength == path.size());
        }
    }

    // CopyText into exactly capacity bytes.
    {
        HeapBytes field(capacity);
        size_t kept = CopyText(field.data(), capacity, pathText.data());
        if (capacity) FUZZ_CHECK(path.substr(0, kept) == field.data() && kept == std::min(path.size(), capacity - 1));
        else FUZZ_CHECK(kept == 0);
    }
    return 0;
}
