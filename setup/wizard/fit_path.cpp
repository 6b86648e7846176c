// Path shortening for display; see fit_path.h.
#include "wizard/fit_path.h"

namespace {

size_t Length(const char16_t* text)
{
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// out = head (headLength characters) + "..." + tail, bounded by outSize.
// Returns false when it would not fit.
bool Compose(char16_t* out, size_t outSize, const char16_t* head, size_t headLength,
             const char16_t* tail)
{
    size_t tailLength = tail ? Length(tail) : 0;
    if (headLength + 3 + tailLength + 1 > outSize) return false;
    size_t n = 0;
    for (size_t i = 0; i < headLength; ++i) out[n++] = head[i];
    for (int i = 0; i < 3; ++i) out[n++] = u'.';
    for (size_t i = 0; i < tailLength; ++i) out[n++] = tail[i];
    out[n] = 0;
    return true;
}

}  // namespace

void FitPathText(const char16_t* path, int width, TextMeasure measure, void* context,
                 char16_t* out, size_t outSize)
{
    size_t length = Length(path);
    if (length < outSize && measure(path, length, context) < width) {
        for (size_t i = 0; i <= length; ++i) out[i] = path[i];
        return;
    }
    // Cut folders after the drive: C:\...\Beta\Gamma\file, C:\...\Gamma\file, ...
    size_t head = length < 3 ? length : 3;
    size_t search = 0;
    for (;;) {
        size_t i = search + 3;
        while (i < length && path[i] != u'\\') ++i;
        if (i >= length) break;
        search = i + 1;
        if (Compose(out, outSize, path, head, path + i) && measure(out, Length(out), context) < width)
            return;
    }
    // Even the last component is too wide: the start of the path and "...".
    int dots = measure(u"...", 3, context);
    size_t k = length;
    while (k > 1 && (k + 4 > outSize || measure(path, k, context) + dots >= width)) --k;
    if (k + 4 > outSize) k = outSize - 4;
    Compose(out, outSize, path, k, nullptr);
}
