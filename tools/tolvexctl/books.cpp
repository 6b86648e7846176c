// books: writes the destination and sender address books where the mailer
// reads them, in the line layout its reader expects.
#include <cstdio>
#include <vector>
#include "commands.h"
#include "files.h"
#include "input/address_book.h"
#include "input/settings_win32.h"

namespace {

const size_t kLineLimit = ADDRESS_BOOK_LINE_LIMIT;
const size_t kFieldLimit = ADDRESS_BOOK_FIELD_LIMIT;

// Field messages name the field by its place: a field may be long, and the
// last field of a sender line is its password.
void CheckField(const std::string& what, const std::string& field, int place)
{
    if (field.find('\n') != std::string::npos || field.find('\r') != std::string::npos)
        USAGE_ERROR("%s: field %d cannot hold a line break", what.c_str(), place);
    if (field.size() > kFieldLimit)
        USAGE_ERROR("%s: field %d is longer than %d characters", what.c_str(), place,
                    (int)kFieldLimit);
}

std::vector<std::string> SplitFields(const std::string& text, size_t maxFields)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < maxFields) {
        size_t semicolon = text.find(';', start);
        if (semicolon == std::string::npos) break;
        fields.push_back(text.substr(start, semicolon - start));
        start = semicolon + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// One destination line: number, name and address (the rest of the line).
std::string DestinationLine(const std::string& entry)
{
    std::vector<std::string> fields = SplitFields(entry, 3);
    if (fields.size() != 3) USAGE_ERROR("--dest: expected N;name;address");
    for (size_t i = 0; i < fields.size(); ++i) CheckField("--dest", fields[i], (int)i + 1);
    return entry;
}

// One sender line; the password (the rest of the line) is stored scrambled.
std::string SenderLine(const std::string& entry)
{
    std::vector<std::string> fields = SplitFields(entry, 5);
    // Never echo the entry: it may hold the password.
    const std::string what = "--sender";
    if (fields.size() != 3 && fields.size() != 5)
        USAGE_ERROR("%s: expected N;name;address or N;name;address;account;password",
                    what.c_str());
    for (size_t i = 0; i < fields.size(); ++i) CheckField(what, fields[i], (int)i + 1);
    std::string line = fields[0] + ";" + fields[1] + ";" + fields[2];
    if (fields.size() == 5) {
        std::vector<char> password(fields[4].begin(), fields[4].end());
        password.push_back(0);
        if (Scramble(password.data()) < 0)
            USAGE_ERROR("%s: the password holds a byte that cannot be stored scrambled",
                        what.c_str());
        std::string scrambled(password.data(), fields[4].size());
        // A scrambled byte that is a line end would cut the entry in two.
        if (scrambled.find('\n') != std::string::npos)
            USAGE_ERROR("%s: the password holds a byte that cannot be stored scrambled",
                        what.c_str());
        line += ";" + fields[3] + ";" + scrambled;
    }
    return line;
}

}  // namespace

int CommandBooks(Args* args)
{
    std::string folder;
    bool crlf = false, empty = false;
    std::vector<std::string> destinations, senders;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--folder") folder = args->Value(arg);
        else if (arg == "--crlf") crlf = true;
        else if (arg == "--empty") empty = true;
        else if (arg == "--dest") destinations.push_back(DestinationLine(args->Value(arg)));
        else if (arg == "--sender") senders.push_back(SenderLine(args->Value(arg)));
        else USAGE_ERROR("books: unknown option %s", arg.c_str());
    }
    // Books written with nothing in them would silently drop every entry
    // the configuration program made.
    if (destinations.empty() && senders.empty() && !empty)
        USAGE_ERROR("books: no --dest or --sender given; the existing address books stay as they are "
                    "(--empty writes empty books)");
    if (empty && !(destinations.empty() && senders.empty()))
        USAGE_ERROR("books: --empty goes without --dest and --sender");
    if (destinations.size() > (size_t)DESTINATION_CAPACITY)
        USAGE_ERROR("books: at most %d destinations", DESTINATION_CAPACITY);
    if (senders.size() > (size_t)SENDER_CAPACITY)
        USAGE_ERROR("books: at most %d senders", SENDER_CAPACITY);
    const std::string end = crlf ? "\r\n" : "\n";
    for (const std::vector<std::string>* list : {&destinations, &senders})
        for (const std::string& line : *list)
            if (line.size() + (crlf ? 1 : 0) > kLineLimit)
                USAGE_ERROR("books: entry %s gives a line longer than %d characters",
                            SplitFields(line, 2)[0].c_str(), (int)kLineLimit);
    if (folder.empty()) {
        // The folder the mailer reads the books from on this system.
        char found[PATH_SIZE];
        FindAddressBookFolder(ClassifyRunningWindows(), found);
        if (!found[0]) OPERATION_ERROR("books: no address-book folder on this system");
        folder = found;
    }
    if (!CreateFolderChain(folder)) OPERATION_ERROR("cannot create the folder %s", folder.c_str());
    std::string destinationBytes, senderBytes;
    for (const std::string& line : destinations) destinationBytes += line + end;
    for (const std::string& line : senders) senderBytes += line + end;
    const std::string destinationPath = folder + "\\" + DESTINATION_BOOK_NAME;
    const std::string senderPath = folder + "\\" + SENDER_BOOK_NAME;
    if (!WriteWholeFile(destinationPath, destinationBytes))
        OPERATION_ERROR("cannot write %s", destinationPath.c_str());
    if (!WriteWholeFile(senderPath, senderBytes))
        OPERATION_ERROR("cannot write %s", senderPath.c_str());
    printf("written: %s (%d entries)\nwritten: %s (%d entries)\n", destinationPath.c_str(),
           (int)destinations.size(), senderPath.c_str(), (int)senders.size());
    return 0;
}
