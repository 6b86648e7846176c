// Shortening a path for a display field: "C:\...\Gamma\file", or the start
// of the path with "..." when even the last component is too wide. Works on
// UTF-16 characters with an injected text measure.
#pragma once
#include <cstddef>

// Width in pixels of the first `length` characters of `text`.
typedef int (*TextMeasure)(const char16_t* text, size_t length, void* context);

// Writes into `out` (capacity `outSize` characters, at least 8) the text to
// show in a field `width` pixels wide; every candidate must measure less
// than `width`. A path that does not fit `out` at all is shown shortened too.
void FitPathText(const char16_t* path, int width, TextMeasure measure, void* context,
                 char16_t* out, size_t outSize);
