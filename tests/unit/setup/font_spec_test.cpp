// [FONT] descriptions: the fields, their defaults and the name tables.
#include <gtest/gtest.h>

#include <string>

#include "wizard/font_spec.h"

namespace {

struct FontCase {
    const char* text;
    int width, height, weight, charSet, pitch, family, italic, spare, pointUnits;
    const char* face;
};

const FontCase kCases[] = {
    // Missing key: all defaults.
    {"", 8, 16, 400, 1, 0, 16, 0, 0, 0, ""},
    {"8,16,BOLD,SHIFTJIS,FIXED,MODERN,TRUE,FALSE,DIALOG,Times New Roman",
     8, 16, 700, 128, 1, 48, 1, 0, 1, "Times New Roman"},
    {"10,20,700", 10, 20, 700, 1, 0, 16, 0, 0, 0, ""},
    // Consecutive commas are one separator: no empty field in the middle.
    {"8,,16", 8, 16, 400, 1, 0, 16, 0, 0, 0, ""},
    // 0 is not a weight and not a weight name.
    {"8,16,0", 8, 16, 400, 1, 0, 16, 0, 0, 0, ""},
    // A ninth field that is not DIALOG is the face name.
    {"8,16,400,ANSI,DEFAULT,SWISS,FALSE,FALSE,Arial", 8, 16, 400, 0, 0, 32, 0, 0, 0, "Arial"},
    // Names in any case; unknown names keep the defaults; spare flag recorded.
    {"0,9,semibold,russian,variable,decorative,true,TRUE,dialog,Tahoma",
     0, 9, 600, 204, 2, 80, 1, 1, 1, "Tahoma"},
    {"1,2,FEATHER,KLINGON,WOBBLY,FANCY,yes,no", 1, 2, 400, 1, 0, 16, 0, 0, 0, ""},
    // Fields without leading digits give 0; signs are read.
    {"x,-12", 0, -12, 400, 1, 0, 16, 0, 0, 0, ""},
    // DIALOG without a face name keeps the face empty.
    {"8,16,400,ANSI,DEFAULT,ROMAN,FALSE,FALSE,DIALOG", 8, 16, 400, 0, 0, 16, 0, 0, 1, ""},
    // Digits beyond any sensible size do not overflow.
    {"99999999999999999999,16,99999999999", 100000, 16, 1000, 1, 0, 16, 0, 0, 0, ""},
};

TEST(FontSpec, ParsesDescriptions)
{
    for (const FontCase& c : kCases) {
        SCOPED_TRACE(c.text);
        FontSpec spec = ParseFontDescription(c.text);
        EXPECT_EQ(c.width, spec.width);
        EXPECT_EQ(c.height, spec.height);
        EXPECT_EQ(c.weight, spec.weight);
        EXPECT_EQ(c.charSet, spec.charSet);
        EXPECT_EQ(c.pitch, spec.pitch);
        EXPECT_EQ(c.family, spec.family);
        EXPECT_EQ(c.italic, spec.italic);
        EXPECT_EQ(c.spare, spec.spareFlag);
        EXPECT_EQ(c.pointUnits, spec.pointUnits);
        EXPECT_STREQ(c.face, spec.faceName);
    }
}

TEST(FontSpec, FaceNameThatDoesNotFitIsIgnoredNotCut)
{
    std::string face(31, 'F');
    EXPECT_EQ(face, ParseFontDescription(("8,16,400,ANSI,DEFAULT,ROMAN,FALSE,FALSE," + face).c_str()).faceName);
    FontSpec spec = ParseFontDescription(("8,16,400,ANSI,DEFAULT,ROMAN,FALSE,FALSE,DIALOG," + face + "G").c_str());
    EXPECT_STREQ("", spec.faceName);
    EXPECT_EQ(1, spec.pointUnits);
}

}  // namespace
