// Writing the uninstall list: the numbered records of one file section and
// single values. Every value occurs at most once among the numbered keys of
// its section, and a record never replaces one that is there.
#pragma once

// The records of one file section: its FILE%02d keys and the PATH%02d keys
// of its folder list section.
struct SectionRecords {
    const char* listPath;
    char fileSection[32];
    char pathSection[32];
    int pathsAdded;
    int filesAdded;
};

// Starts recording for fileSection in the list. Returns 1, or 0 when the
// section name does not give a folder list section.
int BeginSectionRecords(SectionRecords* records, const char* listPath, const char* fileSection);
// Records a folder in the folder list section unless it is listed already.
void RecordFolder(SectionRecords* records, const char* folder);
// Records a file in the file section unless it is listed already.
void RecordFile(SectionRecords* records, const char* file);

// The first number whose key (keyFormat, e.g. "PATH%02d") is missing or
// empty in the section: where the next record goes.
int FirstFreeListKey(const char* listPath, const char* section, const char* keyFormat);

// Writes one value of the list.
void WriteListValue(const char* listPath, const char* section, const char* key, const char* value);
