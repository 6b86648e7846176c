// The uninstaller's byte-level rules on arbitrary bytes: the command line
// split keeps every value whole within its field or refuses the line, and
// the list path check and the folder walks never read past a path, never
// cut a double-byte character and only ever name prefixes of the path.
#include <fuzzer/FuzzedDataProvider.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/list_paths.h"
#include "fuzz_support.h"

namespace {

struct Walk {
    std::string path;
    std::vector<std::string> seen;
};

bool Remember(const std::string& folder, void* context)
{
    Walk* walk = static_cast<Walk*>(context);
    FUZZ_CHECK(walk->path.compare(0, folder.size(), folder) == 0);
    walk->seen.push_back(folder);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const LeadByteTable leadBytes = input.ConsumeBool() ? MakeShiftJisTable() : MakeSingleByteTable();
    std::string line = input.ConsumeRandomLengthString(1200);
    line = line.substr(0, strlen(line.c_str()));
    std::string path = input.ConsumeRemainingBytesAsString();
    path = path.substr(0, strlen(path.c_str()));

    // An exact-size copy, so that a read past the NUL is reported.
    HeapBytes text(line.c_str(), line.size() + 1);
    UninstallCommand command;
    char refused[8];
    CommandLineResult result = ParseUninstallCommandLine(text.data(), &command, refused, sizeof refused);
    FUZZ_CHECK(strlen(command.mode) < sizeof command.mode);
    FUZZ_CHECK(strlen(command.listPath) < sizeof command.listPath);
    FUZZ_CHECK(strlen(command.logPath) < sizeof command.logPath);
    FUZZ_CHECK(strlen(refused) < sizeof refused);
    if (result == COMMAND_LINE_OK) {
        // Every value comes whole from one token of the line.
        if (strcmp(command.mode, "FILES") != 0) FUZZ_CHECK(line.find(command.mode) != std::string::npos);
        FUZZ_CHECK(strchr(command.listPath, ' ') == nullptr && strchr(command.mode, ' ') == nullptr);
    }

    HeapBytes exact(path.c_str(), path.size() + 1);
    ListPathCheck check = CheckListPath(exact.data(), leadBytes);
    if (check == LIST_PATH_OK) FUZZ_CHECK(path.size() >= 4 && path[1] == ':' && path.size() < 260);

    std::vector<std::string> folders;
    AppendFolderChain(exact.data(), leadBytes, &folders);
    for (const std::string& folder : folders) FUZZ_CHECK(folder.size() <= path.size());

    Walk walk;
    walk.path = path;
    RemoveFolderChainUp(exact.data(), leadBytes, Remember, &walk);
    for (const std::string& folder : walk.seen) {
        // A cut never falls between the two bytes of a character.
        size_t at = 0;
        while (at < folder.size()) at += CharLength(leadBytes, path.c_str() + at);
        FUZZ_CHECK(at == folder.size());
    }
    return 0;
}
