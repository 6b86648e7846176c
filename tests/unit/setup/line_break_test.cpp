// Japanese line breaking of the wizard's texts, measured at 10 pixels a
// character: where lines break, and the places no line may start, end or
// break.
#include <gtest/gtest.h>

#include <string>

#include "wizard/line_break.h"

namespace {

int TenPerChar(const char16_t*, size_t length, void*)
{
    return int(length) * 10;
}

std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST(LineBreak, BreaksJapaneseTextByTheRules)
{
    struct Case {
        const char16_t* text;
        int width;
        const char16_t* lines;
    } cases[] = {
        // Fits: unchanged.
        {u"あいうえお", 50, u"あいうえお"},
        // Between kana anywhere.
        {u"あいうえおかきくけこ", 50, u"あいうえお\r\nかきくけこ"},
        // 。 may not start a line: the character before it goes down with it.
        {u"あいうえ。かきく", 40, u"あいう\r\nえ。かき\r\nく"},
        // 、」） likewise.
        {u"あいうえ、かき", 40, u"あいう\r\nえ、かき"},
        {u"あいう（かきく）けこ", 70, u"あいう\r\n（かきく）けこ"},
        // Small kana and the prolonged sound mark never start a line.
        {u"ちょっとまって", 30, u"ちょっ\r\nとまっ\r\nて"},
        {u"サーバーです", 30, u"サー\r\nバーで\r\nす"},
        // An opening bracket never ends a line.
        {u"あいう（かき）", 40, u"あいう\r\n（かき）"},
        // No break inside a bracket pair that fits a line...
        {u"設定は「メールサーバ」です", 80, u"設定は\r\n「メールサーバ」\r\nです"},
        // ...but one wider than a line breaks inside, still by the rules.
        {u"「あいうえおかきくけ」", 50, u"「あいうえ\r\nおかきく\r\nけ」"},
        // Latin words are not cut: a break after the blank, or between Japanese characters.
        {u"Tarnwick スキャン", 90, u"Tarnwick \r\nスキャン"},
        {u"SMTP サーバ（名前）", 70, u"SMTP サー\r\nバ（名前）"},
        {u"SMTP （名前）", 60, u"SMTP \r\n（名前）"},
        // A word wider than the line: cut where the line is full.
        {u"Tarnwick", 50, u"Tarnw\r\nick"},
        // A pair wider than the line with no place by the rules: cut, but
        // still not before a character that may not start a line.
        {u"（「メール」）", 30, u"（「\r\nメー\r\nル」）"},
        // The text's own line breaks stay; each paragraph breaks by itself.
        {u"あいう\nかきくけこさ", 50, u"あいう\nかきくけこ\r\nさ"},
        {u"\n\n", 50, u"\n\n"},
        {u"", 50, u""},
        // Narrower than one character: still one character a line.
        {u"あい", 5, u"あ\r\nい"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text) + " at " + std::to_string(c.width));
        EXPECT_EQ(Utf8(c.lines), Utf8(BreakLines(c.text, c.width, TenPerChar, nullptr)));
    }
}

TEST(LineBreak, NoLineOfALongTextStartsOrEndsAgainstTheRulesOrOverflows)
{
    const std::u16string text =
        u"このウィザードは、ネットワークスキャナで読み取った画像を電子メールで送るプログラムを"
        u"インストールします。［次へ］をクリックしてください。（「メール設定」プログラムでも変更できます）";
    for (int width = 60; width <= 300; width += 10) {
        SCOPED_TRACE(width);
        std::u16string broken = BreakLines(text, width, TenPerChar, nullptr);
        size_t start = 0;
        std::u16string joined;
        while (start <= broken.size()) {
            size_t end = broken.find(SOFT_LINE_BREAK, start);
            std::u16string line = broken.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
            ASSERT_FALSE(line.empty());
            EXPECT_LE(int(line.size()) * 10, width) << Utf8(line);
            if (start > 0) {
                EXPECT_FALSE(CannotStartLine(line.front())) << Utf8(line);
            }
            if (end != std::u16string::npos) {
                EXPECT_FALSE(CannotEndLine(line.back())) << Utf8(line);
            }
            joined += line;
            if (end == std::u16string::npos) break;
            start = end + 2;
        }
        EXPECT_EQ(Utf8(text), Utf8(joined));
    }
}

TEST(LineBreak, CharacterClasses)
{
    for (char16_t c : std::u16string(u"。、」）』】〕！？ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー・ｧｯｰ｡､｣々ゝ"))
        EXPECT_TRUE(CannotStartLine(c)) << Utf8(std::u16string(1, c));
    for (char16_t c : std::u16string(u"「（『【〔［｛([｢"))
        EXPECT_TRUE(CannotEndLine(c)) << Utf8(std::u16string(1, c));
    for (char16_t c : std::u16string(u"あアカ漢字aZ1 "))
        EXPECT_FALSE(CannotStartLine(c) || CannotEndLine(c)) << Utf8(std::u16string(1, c));
    EXPECT_TRUE(MayBreakBetween(u'あ', u'い'));
    EXPECT_TRUE(MayBreakBetween(u'a', u'あ'));
    EXPECT_TRUE(MayBreakBetween(u' ', u'a'));
    EXPECT_FALSE(MayBreakBetween(u'a', u'b'));
    EXPECT_FALSE(MayBreakBetween(u'a', u' '));
    EXPECT_FALSE(MayBreakBetween(u'あ', u'。'));
    EXPECT_FALSE(MayBreakBetween(u'「', u'あ'));
    EXPECT_TRUE(HasIdeographicText(u"Tarnwick スキャン"));
    EXPECT_TRUE(HasIdeographicText(u"ｽｷｬﾝ"));
    EXPECT_FALSE(HasIdeographicText(u"Tarnwick Scan-to-Mail (caf\u00E9)"));
}

}  // namespace
