// The version comparison that decides whether an installed version counts as
// the same, older or newer than the medium's.
#include "engine/versions.h"

#include <cstring>

#include "common/core/text.h"

namespace {

// Where to read the next component: the rest of the text after the previous
// component and its separator.
struct VersionCursor {
    const char* next;
};

// The next component ending at one of the separators: [start, end). False
// when the text has no further component.
bool NextComponent(VersionCursor* cursor, const char* separators, const char** start, const char** end)
{
    const char* p = cursor->next;
    while (*p && strchr(separators, *p)) ++p;
    if (!*p) {
        cursor->next = p;
        return false;
    }
    *start = p;
    while (*p && !strchr(separators, *p)) ++p;
    *end = p;
    cursor->next = *p ? p + 1 : p;
    return true;
}

}  // namespace

int CompareVersions(const char* a, const char* b)
{
    VersionCursor left = {a ? a : ""};
    VersionCursor right = {b ? b : ""};
    static const char* const separators[3] = {".", ".", ".\r\n"};
    for (int component = 0; component < 3; ++component) {
        const char *leftStart = nullptr, *leftEnd = nullptr, *rightStart = nullptr, *rightEnd = nullptr;
        bool hasLeft = NextComponent(&left, separators[component], &leftStart, &leftEnd);
        bool hasRight = NextComponent(&right, separators[component], &rightStart, &rightEnd);
        if (!hasLeft) return hasRight ? -1 : 0;
        if (!hasRight) return 1;
        int32_t leftValue = ParseDecimal(leftStart, leftEnd);
        int32_t rightValue = ParseDecimal(rightStart, rightEnd);
        if (leftValue != rightValue) return leftValue < rightValue ? -1 : 1;
    }
    return 0;
}
