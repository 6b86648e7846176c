// Path rules of the installation folder; see install_path.h.
#include "engine/install_path.h"

namespace {

bool IsForbidden(char16_t c)
{
    switch (c) {
    case u'/': case u';': case u':': case u'*': case u'?':
    case u'"': case u'<': case u'>': case u'|':
        return true;
    default:
        return false;
    }
}

}  // namespace

int IsValidInstallPathText(const char16_t* path, FixedDriveTest isFixed, void* context)
{
    if (!path) return 0;
    size_t length = 0;
    while (path[length]) ++length;
    if (length <= 2) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (IsForbidden(path[i])) return 0;
        if (path[i] == u'\\' && path[i + 1] == u'\\') return 0;
    }
    // First component, empty ones skipped, with a backslash: a drive root.
    size_t start = 0;
    while (path[start] == u'\\') ++start;
    size_t end = start;
    while (end < length && path[end] != u'\\') ++end;
    if (end == start) return 0;
    char16_t root[8];
    if (end - start + 2 > sizeof root / sizeof root[0]) return 0;  // no drive name is that long
    size_t n = 0;
    for (size_t i = start; i < end; ++i) root[n++] = path[i];
    root[n++] = u'\\';
    root[n] = 0;
    if (!isFixed || !isFixed(root, context)) return 0;
    // Later components: no leading or trailing full stop or blank.
    for (size_t i = end; i < length;) {
        while (i < length && path[i] == u'\\') ++i;
        size_t componentStart = i;
        while (i < length && path[i] != u'\\') ++i;
        if (i == componentStart) continue;
        char16_t first = path[componentStart], last = path[i - 1];
        if (first == u'.' || first == u' ' || last == u'.' || last == u' ') return 0;
    }
    return 1;
}
