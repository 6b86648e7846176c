// Path macros and entry grammar of the setup script. Every result that would
// not fit its buffer is refused whole: a cut path names another file.
#include "engine/script.h"

#include <cstdio>
#include <cstring>

#include "common/core/path.h"

namespace {

// Scratch size for in-place rewriting in ReplaceAll and ExpandMacroText: every intermediate result
// must fit 1024 bytes with its terminator.
const size_t kWorkSize = 1024;

// Copies length bytes of text and a terminator, or refuses whole: with size 10 a 9-byte text fits,
// while a 10-byte one returns -1 and leaves output empty (untouched when size is 0).
int CopyWhole(char* output, size_t size, const char* text, size_t length)
{
    if (length + 1 > size) {
        if (size) output[0] = '\0';
        return -1;
    }
    memcpy(output, text, length);
    output[length] = '\0';
    return static_cast<int>(length);
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Resolves one folder field: absent gives the default folder, a leading
// backslash a sub-folder of it, anything else a folder of its own.
int ResolveFolder(const EntryField* field, const char* defaultFolder, const MacroFolders& folders,
                  const LeadByteTable& leadBytes, char* output, size_t size)
{
    // No field: the default folder exactly as given, without macro expansion.
    if (!field) return CopyWhole(output, size, defaultFolder, strlen(defaultFolder));
    char raw[FILE_ENTRY_SIZE];
    // The field is an unterminated span into the entry, so it is copied out first; the caller's
    // FILE_ENTRY_MAX check on the whole entry keeps it within raw.
    if (CopyWhole(raw, sizeof raw, field->text, field->length) < 0) return -1;
    char expanded[PATH_SIZE];
    if (ExpandMacroText(raw, folders, leadBytes, expanded, sizeof expanded) < 0) return -1;
    // The leading-backslash test looks at the field before expansion, so "@SYSTEMDIR\x" is a
    // folder of its own while "\@LANGDIR" goes under the default folder.
    if (raw[0] != '\\') return CopyWhole(output, size, expanded, strlen(expanded));
    if (CopyWhole(output, size, defaultFolder, strlen(defaultFolder)) < 0) return -1;
    // Joining is left to AppendPath; when it refuses, output is emptied so no half-joined path
    // remains.
    int length = AppendPath(output, size, expanded, leadBytes);
    if (length < 0) output[0] = '\0';
    return length;
}

}  // namespace

int ReplaceAll(char* text, size_t size, const char* token, const char* replacement,
               const LeadByteTable& leadBytes)
{
    // With nothing to look for, the text's length is returned as if the replacement had run; only
    // a null text gives -1.
    if (!text || !token || !*token) return text ? static_cast<int>(strlen(text)) : -1;
    replacement = OrEmpty(replacement);
    size_t length = strlen(text);
    if (length == 0) return 0;
    size_t tokenLength = strlen(token), replacementLength = strlen(replacement);
    // Built aside so that a result that does not fit leaves text unchanged.
    char work[kWorkSize];
    size_t used = 0;
    const char* p = text;
    while (*p) {
        size_t piece;
        const char* from;
        // A match is tried only where a character starts, since a double-byte character is stepped
        // over whole below. The replacement is copied but never rescanned, so a replacement that
        // holds the token cannot loop.
        if (strncmp(p, token, tokenLength) == 0) {
            from = replacement;
            piece = replacementLength;
            p += tokenLength;
        } else {
            from = p;
            piece = CharLength(leadBytes, p);
            p += piece;
        }
        // Both the scratch buffer and the caller's size bound the result, and returning here
        // leaves text as it was. Example: "@LANGDIR\a" with "@LANGDIR" replaced by "enu" gives
        // "enu\a", 5 bytes, which needs a size of at least 6.
        if (used + piece + 1 > sizeof work || used + piece + 1 > size) return -1;
        memcpy(work + used, from, piece);
        used += piece;
    }
    memcpy(text, work, used);
    text[used] = '\0';
    return static_cast<int>(used);
}

int ExpandMacroText(const char* text, const MacroFolders& folders, const LeadByteTable& leadBytes,
                    char* expanded, size_t size)
{
    // expanded is emptied first, so every refusal below leaves it empty.
    if (!expanded || size == 0) return -1;
    expanded[0] = '\0';
    // A null text expands to an empty result of length 0.
    if (!text) return 0;
    char work[kWorkSize];
    if (CopyWhole(work, sizeof work, text, strlen(text)) < 0) return -1;
    const struct {
        const char* token;
        const char* value;
    } macros[] = {
        {"@SYSTEMDIR", folders.systemDir},
        {"@WINDOWSDIR", folders.windowsDir},
        {"@LANGDIR", folders.languageDir},
        {"@STARTUPDIR", folders.startupDir},
    };
    // Each macro is replaced everywhere before the next is looked for, in the order of the table.
    for (const auto& macro : macros)
        if (ReplaceAll(work, sizeof work, macro.token, OrEmpty(macro.value), leadBytes) < 0) return -1;
    const char kDocuments[] = "@SHL_COMDOC";
    const size_t kDocumentsLength = sizeof kDocuments - 1;
    // @SHL_COMDOC counts only at offset 0, and only after the other macros have been replaced.
    if (strncmp(work, kDocuments, kDocumentsLength) == 0) {
        const char* documents = OrEmpty(folders.documentsDir);
        size_t documentsLength = strlen(documents);
        size_t restLength = strlen(work + kDocumentsLength);
        if (documentsLength + restLength + 1 > sizeof work) return -1;
        // The rest, terminator included, moves to just after where the documents folder will go;
        // memmove is needed because the two ranges overlap. Example: "@SHL_COMDOC\a" with
        // "D:\Docs" moves "\a" from offset 11 to offset 7, then the 7 folder bytes are written in
        // front.
        memmove(work + documentsLength, work + kDocumentsLength, restLength + 1);
        memcpy(work, documents, documentsLength);
    }
    return CopyWhole(expanded, size, work, strlen(work));
}

int SplitEntryFields(const char* entry, EntryField* fields, int maxFields)
{
    // ";" is never the second byte of a double-byte character in the code
    // pages setup runs with, so a byte scan is safe here.
    int count = 0;
    const char* p = entry ? entry : "";
    // With maxFields 0 nothing is read and 0 is returned.
    while (count < maxFields) {
        while (*p == ';') ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ';') ++p;
        // Fields point into entry and are not terminated, so entry must outlive them and callers
        // copy them out by length.
        fields[count].text = start;
        fields[count].length = static_cast<size_t>(p - start);
        ++count;
    }
    return count;
}

int ResolveFileEntryText(const char* entry, const char* sourceRoot, const char* destinationRoot,
                         const MacroFolders& folders, const LeadByteTable& leadBytes,
                         ResolvedFileEntry* resolved)
{
    // All three outputs are cleared up front and again on any refusal, so a skipped entry never
    // leaves a partial name or folder.
    resolved->name[0] = resolved->sourceDir[0] = resolved->destinationDir[0] = '\0';
    // The limit is checked in bytes on the whole entry, which also keeps each field within
    // ResolveFolder's FILE_ENTRY_SIZE copy.
    if (!entry || strlen(entry) > size_t(FILE_ENTRY_MAX)) return 0;
    EntryField fields[3];
    // Fields past the third are ignored. Example: "a.dll;\bin" gives name "a.dll", the source
    // folder sourceRoot joined with "\bin", and the destination folder destinationRoot.
    int count = SplitEntryFields(entry, fields, 3);
    if (count == 0) return 0;
    if (CopyWhole(resolved->name, sizeof resolved->name, fields[0].text, fields[0].length) < 0 ||
        ResolveFolder(count > 1 ? &fields[1] : nullptr, OrEmpty(sourceRoot), folders, leadBytes,
                      resolved->sourceDir, sizeof resolved->sourceDir) < 0 ||
        ResolveFolder(count > 2 ? &fields[2] : nullptr, OrEmpty(destinationRoot), folders, leadBytes,
                      resolved->destinationDir, sizeof resolved->destinationDir) < 0) {
        resolved->name[0] = resolved->sourceDir[0] = resolved->destinationDir[0] = '\0';
        return 0;
    }
    return 1;
}

int ShortcutEntryTitle(const char* entry, char* title, size_t size)
{
    EntryField field;
    if (SplitEntryFields(entry, &field, 1) != 1) {
        if (size) title[0] = '\0';
        return -1;
    }
    return CopyWhole(title, size, field.text, field.length);
}

int PathSectionName(const char* fileSection, char* output, size_t size)
{
    // The length test counts bytes, and the first four bytes are replaced whatever they are.
    if (!fileSection || strlen(fileSection) < 4) {
        if (size) output[0] = '\0';
        return -1;
    }
    // Example: "Files_Deliv" skips "File" and gives "Path" followed by "s_Deliv".
    int length = snprintf(output, size, "Path%s", fileSection + 4);
    if (length < 0 || size_t(length) >= size) {
        if (size) output[0] = '\0';
        return -1;
    }
    return length;
}

int NumberedKey(const char* prefix, int number, int digits, char* output, size_t size)
{
    // snprintf returns the length it wanted, so a value of size or more means the key was cut and
    // is refused.
    int length = snprintf(output, size, "%s%0*d", prefix, digits, number);
    if (length < 0 || size_t(length) >= size) {
        if (size) output[0] = '\0';
        return -1;
    }
    return length;
}

int LastPathComponent(const char* path, const LeadByteTable& leadBytes, char* name, size_t size)
{
    const char* last = nullptr;
    // Walked by characters, so a second byte equal to a backslash is not taken as a separator:
    // "C:\A\B" gives "B", and a trailing backslash gives an empty name.
    for (const char* p = path ? path : ""; *p; p = NextChar(leadBytes, p))
        if (*p == '\\') last = p;
    const char* start = last ? last + 1 : "";
    return CopyWhole(name, size, start, strlen(start));
}

int ShortcutFilePath(const char* folder, const char* title, const LeadByteTable& leadBytes, char* output,
                     size_t size)
{
    if (CopyWhole(output, size, OrEmpty(folder), strlen(OrEmpty(folder))) < 0) return -1;
    char name[PATH_SIZE];
    int titleLength = snprintf(name, sizeof name, "%s.lnk", OrEmpty(title));
    // The title with ".lnk" must fit PATH_SIZE before AppendPath joins it to the folder; either
    // refusal empties output.
    if (titleLength < 0 || size_t(titleLength) >= sizeof name || AppendPath(output, size, name, leadBytes) < 0) {
        output[0] = '\0';
        return -1;
    }
    // The joined length is measured again because AppendPath's return value is not kept.
    return static_cast<int>(strlen(output));
}
