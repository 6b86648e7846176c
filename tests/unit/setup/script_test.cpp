// The setup script's byte-level rules: ReplaceAll, macro expansion over given
// folders, the file entry grammar and the names derived from sections.
#include <gtest/gtest.h>

#include <string>

#include "engine/script.h"

namespace {

// The fields are, in order: system, Windows, language, startup and documents folders, as the
// expansion cases show.
const MacroFolders kFolders = {"C:\\WINDOWS\\system32", "C:\\WINDOWS", "eng",
                               "C:\\Start Menu\\Programs\\Startup", "C:\\Documents"};

// The text is copied into a zeroed buffer so it stays terminated. size can be smaller than the
// buffer to test capacity. A refusal returns the untouched buffer inside "<refused:...>", and
// otherwise the returned length must equal strlen.
std::string Replace(const std::string& text, const char* token, const char* replacement, size_t size = 260)
{
    char buffer[1100] = {};
    text.copy(buffer, text.size());
    int length = ReplaceAll(buffer, size, token, replacement, MakeSingleByteTable());
    if (length < 0) return "<refused:" + std::string(buffer) + ">";
    EXPECT_EQ(size_t(length), strlen(buffer));
    return buffer;
}

// A refusal must leave the output as an empty string, and a success must return its length.
std::string Expand(const std::string& text, const MacroFolders& folders = kFolders, size_t size = 260,
                   const LeadByteTable& leadBytes = MakeSingleByteTable())
{
    char expanded[300];
    int length = ExpandMacroText(text.c_str(), folders, leadBytes, expanded, size);
    if (length < 0) {
        EXPECT_STREQ(expanded, "");
        return "<refused>";
    }
    EXPECT_EQ(size_t(length), strlen(expanded));
    return expanded;
}

}  // namespace

TEST(ReplaceAll, ReplacesEveryOccurrenceAndResumesAfterTheReplacement)
{
    struct {
        const char* text;
        const char* token;
        const char* replacement;
        const char* want;
    } cases[] = {
        {"@W\\x", "@W", "C:\\WIN", "C:\\WIN\\x"},
        {"@W@W", "@W", "ab", "abab"},
        {"a@W;b@Wc", "@W", "", "a;bc"},
        // The replacement holds the token: the scan goes on after it.
        {"@W.@W", "@W", "[@W]", "[@W].[@W]"},
        {"aaa", "aa", "b", "ba"},
        {"nothing here", "@W", "x", "nothing here"},
        {"", "@W", "x", ""},
        {"abc", "", "x", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(Replace(c.text, c.token, c.replacement), c.want) << c.text;
}

TEST(ReplaceAll, RefusesAResultThatDoesNotFitAndLeavesTheTextAlone)
{
    // "1234512345" is 10 characters, so it needs 11 bytes; with 10 the text stays as it was.
    EXPECT_EQ(Replace("@W@W", "@W", "12345", 10), "<refused:@W@W>");
    EXPECT_EQ(Replace("@W@W", "@W", "12345", 11), "1234512345");
}

TEST(ReplaceAll, NeverMatchesInsideADoubleByteCharacter)
{
    // 0x81 0x40 is one Shift_JIS character whose second byte is "@".
    char text[64] = "\x81@W\\@W";
    // The Shift_JIS table makes the byte after 0x81 part of that character, so the first "@W" is
    // skipped and only the second is replaced.
    ASSERT_GE(ReplaceAll(text, sizeof text, "@W", "X", MakeShiftJisTable()), 0);
    EXPECT_STREQ(text, "\x81@W\\X");
}

TEST(ExpandMacroText, ExpandsEachMacroAsTheScriptUsesIt)
{
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"@SYSTEMDIR", "C:\\WINDOWS\\system32"},
        {"@WINDOWSDIR\\a;@WINDOWSDIR@WINDOWSDIR", "C:\\WINDOWS\\a;C:\\WINDOWSC:\\WINDOWS"},
        {"\\@LANGDIR", "\\eng"},
        {"@STARTUPDIR\\x", "C:\\Start Menu\\Programs\\Startup\\x"},
        {"@SHL_COMDOC\\Dravelstone", "C:\\Documents\\Dravelstone"},
        // Only at the very start.
        {"x\\@SHL_COMDOC", "x\\@SHL_COMDOC"},
        // Names match case-sensitively.
        {"@windowsdir", "@windowsdir"},
        {"plain\\folder", "plain\\folder"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.want) << c.text;
}

TEST(ExpandMacroText, AFolderThatCouldNotBeReadExpandsToNothing)
{
    MacroFolders folders = kFolders;
    // A null folder and an empty folder both expand to nothing and keep the rest of the text.
    folders.startupDir = nullptr;
    folders.documentsDir = "";
    EXPECT_EQ(Expand("@STARTUPDIR\\a", folders), "\\a");
    EXPECT_EQ(Expand("@SHL_COMDOC\\b", folders), "\\b");
}

TEST(ExpandMacroText, RefusesResultsOverTheBuffer)
{
    std::string long_folder(200, 'f');
    MacroFolders folders = kFolders;
    folders.windowsDir = long_folder.c_str();
    EXPECT_EQ(Expand("@WINDOWSDIR", folders), long_folder);
    // 402 characters never fit a path, whatever intermediate room there is.
    EXPECT_EQ(Expand("@WINDOWSDIR\\@WINDOWSDIR", folders), "<refused>");
    // 259 characters plus the terminator fill 260 bytes exactly; 260 characters do not fit.
    EXPECT_EQ(Expand(std::string(259, 'a')), std::string(259, 'a'));
    EXPECT_EQ(Expand(std::string(260, 'a')), "<refused>");
    // "C:\\WINDOWS" is 10 characters, so it needs 11 bytes.
    EXPECT_EQ(Expand("@WINDOWSDIR", kFolders, 10), "<refused>");
    EXPECT_EQ(Expand("@WINDOWSDIR", kFolders, 11), "C:\\WINDOWS");
}

TEST(SplitEntryFields, SeparatorsRunTogetherAndLeadingOnesAreSkipped)
{
    struct {
        const char* entry;
        int count;
        const char* fields[3];
    } cases[] = {
        {"a.exe", 1, {"a.exe"}},
        {"a.exe;src;dst", 3, {"a.exe", "src", "dst"}},
        {"a.exe;;\\sub", 2, {"a.exe", "\\sub"}},
        {";;a.exe;", 1, {"a.exe"}},
        {"a;b;c;d;e", 3, {"a", "b", "c"}},
        {";;;", 0, {}},
        {"", 0, {}},
    };
    for (const auto& c : cases) {
        EntryField fields[3];
        // The count is capped at the array's 3 slots. The fields point into the entry with lengths
        // and are not terminated.
        ASSERT_EQ(SplitEntryFields(c.entry, fields, 3), c.count) << c.entry;
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(std::string(fields[i].text, fields[i].length), c.fields[i]) << c.entry << " field " << i;
    }
}

TEST(ResolveFileEntryText, TheGrammarOfSourceAndDestinationFields)
{
    struct {
        const char* entry;
        const char* name;
        const char* source;
        const char* destination;
    } cases[] = {
        {"mailer.exe", "mailer.exe", "Z:\\medium\\program", "C:\\Prog\\Deliv"},
        // Two separators after the name: the field is the source.
        {"readme.txt;;\\@LANGDIR", "readme.txt", "Z:\\medium\\program\\eng", "C:\\Prog\\Deliv"},
        {"sock.dll;\\dll;@SYSTEMDIR", "sock.dll", "Z:\\medium\\program\\dll", "C:\\WINDOWS\\system32"},
        {"a.ini;D:\\src;\\data\\sub", "a.ini", "D:\\src", "C:\\Prog\\Deliv\\data\\sub"},
        {"book.bin;@WINDOWSDIR;@SHL_COMDOC\\Dravelstone", "book.bin", "C:\\WINDOWS",
         "C:\\Documents\\Dravelstone"},
    };
    for (const auto& c : cases) {
        ResolvedFileEntry resolved;
        // The two roots are the base folders. A field starting with a backslash is appended to its
        // root, a macro is expanded, an absolute path is used as is, and a missing field means the
        // root.
        ASSERT_EQ(ResolveFileEntryText(c.entry, "Z:\\medium\\program", "C:\\Prog\\Deliv", kFolders, MakeSingleByteTable(),
                                       &resolved),
                  1)
            << c.entry;
        EXPECT_STREQ(resolved.name, c.name);
        EXPECT_STREQ(resolved.sourceDir, c.source);
        EXPECT_STREQ(resolved.destinationDir, c.destination);
    }
}

TEST(ResolveFileEntryText, SkipsEntriesThatAreEmptyTooLongOrWouldNotFit)
{
    ResolvedFileEntry resolved;
    const char* source = "Z:\\m";
    const char* destination = "C:\\d";
    // An entry with no name is skipped.
    EXPECT_EQ(ResolveFileEntryText(";;", source, destination, kFolders, MakeSingleByteTable(), &resolved), 0);
    EXPECT_EQ(ResolveFileEntryText("", source, destination, kFolders, MakeSingleByteTable(), &resolved), 0);
    // 519 characters are an entry; 520 are not.
    std::string entry = "f.txt;;" + std::string(FILE_ENTRY_MAX - 7, 'x');
    // This entry is FILE_ENTRY_MAX characters long, an allowed length, but its source field alone
    // exceeds a path.
    EXPECT_EQ(ResolveFileEntryText(entry.c_str(), source, destination, kFolders, MakeSingleByteTable(), &resolved), 0)
        << "the source folder has more than 259 characters";
    entry = "f.txt;" + std::string(256, 's') + ";" + std::string(256, 'd');
    EXPECT_EQ(entry.size(), size_t(FILE_ENTRY_MAX));
    // 5 + 1 + 256 + 1 + 256 = 519 characters, and each joined folder still fits.
    EXPECT_EQ(ResolveFileEntryText(entry.c_str(), source, destination, kFolders, MakeSingleByteTable(), &resolved), 1);
    EXPECT_EQ(ResolveFileEntryText((entry + "d").c_str(), source, destination, kFolders, MakeSingleByteTable(), &resolved),
              0);
    // A skipped entry leaves the name empty.
    EXPECT_STREQ(resolved.name, "");
    // A sub-folder that takes the joined path over 259 characters.
    std::string root(250, 'r');
    // 250 plus the 10 characters of "\\012345678" makes 260, which is too long; with "\\0123456"
    // the total is 258.
    EXPECT_EQ(ResolveFileEntryText("f;\\012345678", root.c_str(), destination, kFolders, MakeSingleByteTable(), &resolved),
              0);
    EXPECT_EQ(ResolveFileEntryText("f;\\0123456", root.c_str(), destination, kFolders, MakeSingleByteTable(), &resolved),
              1);
    EXPECT_EQ(strlen(resolved.sourceDir), 258u);
    // A name that does not fit.
    std::string name(260, 'n');
    // A 260-character name exceeds the 259 a path may hold.
    EXPECT_EQ(ResolveFileEntryText(name.c_str(), source, destination, kFolders, MakeSingleByteTable(), &resolved), 0);
}

TEST(ResolveFileEntryText, ADoubleByteFolderNameEndingIn5CIsNoSeparator)
{
    // "\x95\x5C" is one Shift_JIS character (its second byte is a backslash);
    // the destination root ends with it, so the join adds a backslash.
    ResolvedFileEntry resolved;
    // 0x95 is a lead byte in this table, so the trailing 0x5C belongs to that character and the
    // join still adds its own backslash.
    ASSERT_EQ(ResolveFileEntryText("a.txt;Z:\\m;\\sub", "Z:\\m", "C:\\\x95\x5C", kFolders, MakeShiftJisTable(), &resolved),
              1);
    EXPECT_STREQ(resolved.destinationDir, "C:\\\x95\x5C\\sub");
}

TEST(SectionNames, PathSectionsNumberedKeysTitlesAndStartupGroup)
{
    char output[64];
    // The return value is the length of "Paths_Deliv", which is 11.
    EXPECT_EQ(PathSectionName("Files_Deliv", output, sizeof output), 11);
    EXPECT_STREQ(output, "Paths_Deliv");
    PathSectionName("Files_DLL", output, sizeof output);
    EXPECT_STREQ(output, "Paths_DLL");
    PathSectionName("Files_Common", output, sizeof output);
    EXPECT_STREQ(output, "Paths_Common");
    // The name is too short to have the "Files" prefix.
    EXPECT_EQ(PathSectionName("Fil", output, sizeof output), -1);
    // 11 characters leave no room for the terminator in 11 bytes.
    EXPECT_EQ(PathSectionName("Files_Deliv", output, 11), -1);

    NumberedKey("file", 7, 3, output, sizeof output);
    EXPECT_STREQ(output, "file007");
    NumberedKey("PATH", 3, 2, output, sizeof output);
    EXPECT_STREQ(output, "PATH03");
    // The digit count is a minimum width; a larger number is not cut.
    NumberedKey("FILE", 100, 2, output, sizeof output);
    EXPECT_STREQ(output, "FILE100");
    // "Icon005" needs 8 bytes.
    EXPECT_EQ(NumberedKey("Icon", 5, 3, output, 7), -1);

    // The title is the first field; leading separators are skipped, and with no field the result
    // is -1.
    EXPECT_EQ(ShortcutEntryTitle("Mailer;mailer.exe;@WINDOWSDIR;-x", output, sizeof output), 6);
    EXPECT_STREQ(output, "Mailer");
    EXPECT_EQ(ShortcutEntryTitle(";;Title;prog.exe", output, sizeof output), 5);
    EXPECT_EQ(ShortcutEntryTitle(";;", output, sizeof output), -1);

    LastPathComponent("C:\\Menu\\Programs\\Startup", MakeSingleByteTable(), output, sizeof output);
    EXPECT_STREQ(output, "Startup");
    // With no backslash, the result is empty.
    LastPathComponent("NoBackslash", MakeSingleByteTable(), output, sizeof output);
    EXPECT_STREQ(output, "");
    // The last character is a double-byte one whose second byte is 0x5C.
    LastPathComponent("C:\\a\\\x83\x5C", MakeShiftJisTable(), output, sizeof output);
    EXPECT_STREQ(output, "\x83\x5C");

    EXPECT_EQ(ShortcutFilePath("C:\\Menu\\Group", "Mailer", MakeSingleByteTable(), output, sizeof output), 24);
    EXPECT_STREQ(output, "C:\\Menu\\Group\\Mailer.lnk");
    // The 24 characters need 25 bytes.
    EXPECT_EQ(ShortcutFilePath("C:\\Menu\\Group", "Mailer", MakeSingleByteTable(), output, 24), -1);
}
