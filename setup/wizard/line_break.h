// Line breaking for the wizard's Japanese texts. A static control breaks
// lines only at blanks, which Japanese text hardly has, and knows nothing
// of the Japanese rules; the wizard therefore breaks such texts itself and
// gives the control lines that fit. The rules (kinsoku):
//   - no line starts with a closing bracket, a small kana, the prolonged
//     sound mark or a punctuation mark such as 。、」）;
//   - no line ends with an opening bracket such as 「（;
//   - no line breaks inside a bracket pair (「...」, （...）) unless the pair
//     is too wide for a line;
//   - between Japanese characters a line may break anywhere else; in Latin
//     text only after a blank, so that no word is cut.
// Works on UTF-16 characters with an injected text measure.
#pragma once
#include <cstddef>
#include <string>

#include "wizard/fit_path.h"

// The soft line break the wizard inserts ("\r\n"; the texts' own line
// breaks are "\n").
extern const char16_t SOFT_LINE_BREAK[];

// True for characters that never start a line.
bool CannotStartLine(char16_t c);
// True for characters that never end a line.
bool CannotEndLine(char16_t c);
// True for the characters of Japanese (and other ideographic) text, between
// which a line may break.
bool IsIdeographicCharacter(char16_t c);
// True when the text holds any such character (only those texts are broken).
bool HasIdeographicText(const std::u16string& text);

// Whether a line may break between before and after by the rules above,
// bracket pairs left aside.
bool MayBreakBetween(char16_t before, char16_t after);

// The text with SOFT_LINE_BREAK inserted wherever a line must break so that
// each line measures at most width; the text's own "\n" breaks stay. Where
// the rules leave no place in a line (a bracket pair or a Latin word wider
// than the line), the bracket rule gives way first, then the word and
// line-end rules, then the line-start rule; a line always gets at least
// one character.
std::u16string BreakLines(const std::u16string& text, int width, TextMeasure measure, void* context);
