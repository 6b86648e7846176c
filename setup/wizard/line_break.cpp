// Japanese line breaking (kinsoku) for the wizard's texts.
#include "wizard/line_break.h"

#include <vector>

const char16_t SOFT_LINE_BREAK[] = u"\r\n";

namespace {

// Characters that may not begin a line: closing brackets and quotes,
// punctuation, iteration marks, small kana, the prolonged sound mark and the
// middle dot (full and half width), and Latin closing punctuation.
const char16_t kNoLineStart[] =
    u"!),.:;?]}\u00A2\u00B0\u2019\u201D\u2030\u2032\u2033\u2103\u2025\u2026\u203C\u2047\u2048\u2049"
    u"\u3001\u3002\u3005\u3009\u300B\u300D\u300F\u3011\u3015\u3017\u3019\u301F\u303B"
    u"\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E\u3095\u3096\u309B\u309C\u309D\u309E\u30A0"
    u"\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5\u30F6\u30FB\u30FC\u30FD\u30FE"
    u"\u31F0\u31F1\u31F2\u31F3\u31F4\u31F5\u31F6\u31F7\u31F8\u31F9\u31FA\u31FB\u31FC\u31FD\u31FE\u31FF"
    u"\uFF01\uFF05\uFF09\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF3D\uFF5D\uFF60"
    u"\uFF61\uFF63\uFF64\uFF65\uFF67\uFF68\uFF69\uFF6A\uFF6B\uFF6C\uFF6D\uFF6E\uFF6F\uFF70\uFF9E\uFF9F";

// Characters that may not end a line: opening brackets and quotes, and the
// signs that belong to the number after them.
const char16_t kNoLineEnd[] =
    u"([{\u00A3\u00A5\u2018\u201C\u3008\u300A\u300C\u300E\u3010\u3014\u3016\u3018\u301D"
    u"\uFF04\uFF08\uFF3B\uFF5B\uFF5F\uFF62\uFFE1\uFFE5\uFF03";

// Bracket pairs, for the depth inside them: openers and closers.
const char16_t kOpeners[] = u"([{\u2018\u201C\u3008\u300A\u300C\u300E\u3010\u3014\u3016\u3018\u301D\uFF08\uFF3B\uFF5B\uFF5F\uFF62";
const char16_t kClosers[] = u")]}\u2019\u201D\u3009\u300B\u300D\u300F\u3011\u3015\u3017\u3019\u301F\uFF09\uFF3D\uFF5D\uFF60\uFF63";

bool InSet(const char16_t* set, char16_t c)
{
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\u3000';
}

// How far each place may break, the best first: by every rule; by the
// character rules but inside a bracket pair; only not before a character
// that may not start a line (a word or an opening bracket is cut); never.
enum { BREAK_NEVER = 0, BREAK_LINE_START = 1, BREAK_CHARACTERS = 2, BREAK_FREE = 3 };

// One paragraph (no "\n" in it) into lines; appended to out.
void BreakParagraph(const std::u16string& text, size_t begin, size_t end, int width, TextMeasure measure,
                    void* context, std::u16string* out)
{
    // grade[i]: how freely the line may break before text[i].
    std::vector<unsigned char> grade(end - begin + 1, BREAK_NEVER);
    int depth = 0;
    for (size_t i = begin; i < end; ++i) {
        if (i > begin) {
            bool allowed = MayBreakBetween(text[i - 1], text[i]);
            grade[i - begin] = allowed       ? (depth > 0 ? BREAK_CHARACTERS : BREAK_FREE)
                               : CannotStartLine(text[i]) ? BREAK_NEVER
                                                          : BREAK_LINE_START;
        }
        if (InSet(kOpeners, text[i]))
            ++depth;
        else if (InSet(kClosers, text[i]) && depth > 0)
            --depth;
    }

    size_t start = begin;
    while (start < end) {
        size_t rest = end - start;
        if (measure(text.data() + start, rest, context) <= width) {
            out->append(text, start, rest);
            return;
        }
        // The longest start of the rest that fits (at least one character).
        size_t low = 1, high = rest;
        while (low < high) {
            size_t middle = low + (high - low + 1) / 2;
            if (measure(text.data() + start, middle, context) <= width)
                low = middle;
            else
                high = middle - 1;
        }
        size_t fits = low;
        size_t cut = 0;
        for (int wanted = BREAK_FREE; wanted >= BREAK_LINE_START && !cut; --wanted)
            for (size_t length = fits; length >= 1 && !cut; --length)
                if (grade[start + length - begin] >= wanted) cut = length;
        if (!cut) cut = fits;  // no rule leaves a place: break where the line is full
        out->append(text, start, cut);
        start += cut;
        if (start < end) out->append(SOFT_LINE_BREAK);
    }
}

}  // namespace

bool CannotStartLine(char16_t c)
{
    return InSet(kNoLineStart, c);
}

bool CannotEndLine(char16_t c)
{
    return InSet(kNoLineEnd, c);
}

bool IsIdeographicCharacter(char16_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

bool HasIdeographicText(const std::u16string& text)
{
    for (char16_t c : text)
        if (IsIdeographicCharacter(c)) return true;
    return false;
}

bool MayBreakBetween(char16_t before, char16_t after)
{
    if (CannotStartLine(after) || CannotEndLine(before)) return false;
    // Blanks stay at the end of the line they follow.
    if (IsBlank(after)) return false;
    if (IsBlank(before)) return true;
    return IsIdeographicCharacter(before) || IsIdeographicCharacter(after);
}

std::u16string BreakLines(const std::u16string& text, int width, TextMeasure measure, void* context)
{
    std::u16string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(u'\n', begin);
        if (end == std::u16string::npos) end = text.size();
        BreakParagraph(text, begin, end, width, measure, context, &out);
        if (end == text.size()) break;
        out.push_back(u'\n');
        begin = end + 1;
    }
    return out;
}
