// Checks and walks of the paths the uninstall list records.
#include "core/list_paths.h"
#include <cstdio>
#include <cstring>
#include "common/core/path.h"

namespace {

// Only a one-byte character can be a separator, so a trail byte 0x5C of a double-byte character is
// passed over; slash and backslash both count.
bool IsSeparator(const LeadByteTable& leadBytes, const char* p)
{
    return CharLength(leadBytes, p) == 1 && (*p == '\\' || *p == '/');
}

// Unlike IsSeparator, a slash does not count; the folder chain functions split at backslashes
// only.
bool IsBackslash(const LeadByteTable& leadBytes, const char* p)
{
    return CharLength(leadBytes, p) == 1 && *p == '\\';
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

ListPathCheck CheckListPath(const char* path, const LeadByteTable& leadBytes)
{
    if (!path || !*path) return LIST_PATH_EMPTY;
    if (strlen(path) >= static_cast<size_t>(PATH_SIZE)) return LIST_PATH_TOO_LONG;
    // Any two leading separators, such as "\\server", "//x" or "\/", count as a network or device
    // path.
    if (IsSeparator(leadBytes, path) && path[1] && IsSeparator(leadBytes, path + 1))
        return LIST_PATH_NETWORK;
    // "C:foo", relative to the drive's current folder, and "\foo" are both refused here.
    if (!IsDriveLetter(path[0]) || path[1] != ':' || !(path[2] == '\\' || path[2] == '/'))
        return LIST_PATH_RELATIVE;

    bool named = false;
    // Each separator or the end closes a component; empty ones from repeated separators are passed
    // over.
    const char* component = path + 3;
    const char* p = component;
    for (;;) {
        bool atEnd = !*p;
        if (atEnd || IsSeparator(leadBytes, p)) {
            if (p > component) {
                // Windows drops trailing dots and blanks from a name, so
                // "..", ". " and "..." all climb or stay where they are.
                bool onlyDots = true;
                // Tests bytes: "C:\a\..\b" and "C:\a\. " are refused, while "C:\a.b" passes.
                for (const char* q = component; q < p; ++q)
                    if (*q != '.' && *q != ' ') onlyDots = false;
                if (onlyDots) return LIST_PATH_DOT_COMPONENT;
                named = true;
            }
            if (atEnd) break;
            component = p + 1;
        } else if (CharLength(leadBytes, p) == 1 && *p == ':') {
            return LIST_PATH_COLON;
        }
        p = NextChar(leadBytes, p);
    }
    // "C:\" or "C:\\\" has no named component.
    return named ? LIST_PATH_OK : LIST_PATH_DRIVE_ROOT;
}

const char* ListPathCheckText(ListPathCheck check)
{
    switch (check) {
    case LIST_PATH_OK: return "a full local path";
    case LIST_PATH_EMPTY: return "empty";
    case LIST_PATH_TOO_LONG: return "longer than 259 characters";
    case LIST_PATH_NETWORK: return "a network or device path";
    case LIST_PATH_RELATIVE: return "not a full path with a drive letter";
    case LIST_PATH_DRIVE_ROOT: return "a drive root";
    case LIST_PATH_DOT_COMPONENT: return "a component of dots";
    case LIST_PATH_COLON: return "a colon after the drive";
    }
    return "unknown";
}

void AppendFolderChain(const char* path, const LeadByteTable& leadBytes,
                       std::vector<std::string>* folders)
{
    if (!path) return;
    std::string chain;
    bool first = true;
    const char* component = path;
    // The first non-empty component starts the chain; later ones join with one backslash each, so
    // "C:\\A\B\" adds only "C:\A" and "C:\A\B".
    for (const char* p = path;; p = NextChar(leadBytes, p)) {
        bool atEnd = !*p;
        if (atEnd || IsBackslash(leadBytes, p)) {
            if (p > component) {
                if (first) {
                    chain.assign(component, p);
                    first = false;
                } else {
                    chain += '\\';
                    chain.append(component, p);
                    bool listed = false;
                    // A linear search keeps each chain in folders once, also across calls.
                    for (const std::string& folder : *folders)
                        if (folder == chain) listed = true;
                    if (!listed) folders->push_back(chain);
                }
            }
            if (atEnd) break;
            component = p + 1;
        }
    }
}

void RemoveFolderChainUp(const char* path, const LeadByteTable& leadBytes,
                         FolderRemover remove, void* context)
{
    if (!path || !*path) return;
    // The folder itself is tried first; the results of remove are not checked, so every parent is
    // tried in turn.
    remove(path, context);

    // Byte offsets of the backslashes that are characters of their own.
    std::vector<size_t> cuts;
    for (const char* p = path; *p; p = NextChar(leadBytes, p))
        if (IsBackslash(leadBytes, p)) cuts.push_back(static_cast<size_t>(p - path));
    if (cuts.empty()) return;
    std::string firstComponent(path, cuts.front());
    // Walks cuts from the last: for "C:\A\B" the cuts are 2 and 4, giving "C:\A" and then "C:",
    // which equals firstComponent and is skipped.
    for (size_t i = cuts.size(); i-- > 0;) {
        std::string parent(path, cuts[i]);
        if (parent != firstComponent) remove(parent, context);
    }
}

std::string FolderListSection(const char* fileSection)
{
    std::string name = "Path";
    // Cuts bytes: "Files_Deliv" keeps "s_Deliv" and gives "Paths_Deliv"; a null or four-character
    // name gives "Path".
    if (fileSection && strlen(fileSection) > 4) name += fileSection + 4;
    return name;
}

std::string NumberedKey(const char* stem, int number)
{
    char key[64];
    // %02d pads to two digits: ("FILE", 3) gives "FILE03", 123 gives "FILE123".
    snprintf(key, sizeof key, "%s%02d", stem, number);
    return key;
}
