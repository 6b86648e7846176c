// The mailer's command line: mode, job name and notice argument from one
// text. A job name that could leave the spool folder is never accepted, and
// every field stays terminated within its width.
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <string>
#include "control/command_line.h"
#include "control/mail_job.h"
#include "control/run_files.h"
#include "fuzz_support.h"

namespace {

// True when the name, walked as characters, holds a separator or a colon.
bool LeavesFolder(const std::string& name, const bool lead[256])
{
    if (name == "." || name == "..") return true;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (lead[c] && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c == '/' || c == ':') return true;
    }
    return false;
}

// True when a "."-free part, blanks and dots at its end dropped, names a
// device: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9.
bool NamesDevice(std::string part)
{
    while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.pop_back();
    for (char& c : part)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (part == device) return true;
    return part.size() == 4 && (part.compare(0, 3, "COM") == 0 || part.compare(0, 3, "LPT") == 0) &&
           part[3] >= '1' && part[3] <= '9';
}

int ReferenceNotice(const std::string& text)
{
    long long value = strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    LeadByteTable table;
    if (data[0] & 1) FillShiftJisLeadBytes(&table);
    else FillNoLeadBytes(&table);
    const bool* lead = table.isLead;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    input = input.substr(0, input.find('\0'));
    HeapBytes text = HeapText(input);

    CommandLine line;
    memset(&line, 0x5A, sizeof line);
    int mode = ParseCommandLine(text.data(), table, &line);
    FUZZ_CHECK(mode == line.jobMode);
    FUZZ_CHECK(mode >= JOB_NONE && mode <= JOB_CHECK);
    FUZZ_CHECK(Terminated(line.jobName, sizeof line.jobName));
    FUZZ_CHECK(Terminated(line.noticeArgument, sizeof line.noticeArgument));
    FUZZ_CHECK(Terminated(line.jobBaseName, sizeof line.jobBaseName));
    if (input.size() > size_t(COMMAND_LINE_LIMIT) || input.size() < 2 || input[0] != '-')
        FUZZ_CHECK(mode == JOB_NONE);

    if (mode == JOB_SEND || mode == JOB_CHECK) {
        std::string name = input.substr(2);
        FUZZ_CHECK(name == line.jobName);
        FUZZ_CHECK(!LeavesFolder(name, lead));
        // The base name is the first "."-token, leading dots skipped.
        size_t start = name.find_first_not_of('.');
        std::string base = start == std::string::npos ? "" : name.substr(start);
        base = base.substr(0, base.find('.'));
        FUZZ_CHECK(base == line.jobBaseName);
        FUZZ_CHECK(!NamesDevice(base) && !NamesDevice(name.substr(0, name.find('.'))));
    } else if (mode == JOB_NOTICE) {
        FUZZ_CHECK(input.substr(2) == line.noticeArgument);
        int number = ReferenceNotice(line.noticeArgument);
        FUZZ_CHECK(number >= NOTICE_NUMBER_MIN && number <= NOTICE_NUMBER_MAX);
        FUZZ_CHECK(ParseNoticeNumber(line.noticeArgument) == ReferenceNotice(line.noticeArgument));
    } else if (input.size() >= 2 && input.size() <= size_t(COMMAND_LINE_LIMIT) && input[0] == '-' &&
               (input[1] == 'F' || input[1] == 'f' || input[1] == 'D' || input[1] == 'd')) {
        // Refused send or check lines: a name leaving the folder, or a base
        // name too long for its field.
        std::string name = input.substr(2);
        size_t start = name.find_first_not_of('.');
        std::string base = start == std::string::npos ? "" : name.substr(start);
        base = base.substr(0, base.find('.'));
        FUZZ_CHECK(LeavesFolder(name, lead) || base.size() > size_t(JOB_BASE_NAME_LIMIT) ||
                   NamesDevice(base) || NamesDevice(name.substr(0, name.find('.'))));
    }

    // Recipient file names: whatever a folder listing holds.
    uint32_t processId = 0;
    if (ParseRecipientFileName(text.data(), &processId)) {
        char path[PATH_SIZE];
        FUZZ_CHECK(FormatRecipientFilePath(path, sizeof path, "C:", DEST_ADDR_SET1, 0, processId));
        uint32_t again = 0;
        FUZZ_CHECK(ParseRecipientFileName(path + 3, &again) && again == processId);
    }

    // ParseNoticeNumber and MakeBaseName on any text.
    FUZZ_CHECK(ParseNoticeNumber(text.data()) == ReferenceNotice(input));
    const size_t baseSize = size % 70;
    HeapBytes base(baseSize);
    bool made = MakeBaseName(text.data(), base.data(), baseSize);
    if (made) FUZZ_CHECK(Terminated(base.data(), baseSize));
    else if (baseSize) FUZZ_CHECK(base.data()[0] == 0);
    return 0;
}
