#pragma once
// Scratch folders and whole-file helpers shared by the Win32 unit tests.
#include <string>

// A new empty folder under the temp folder, named after the tag, the process
// and a counter; removed with everything below it when the holder goes.
struct ScratchFolder {
    std::string path;
    explicit ScratchFolder(const char* tag);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // path + "\\" + name
    std::string File(const std::string& name) const;
};

// Removes a folder with its files and subfolders (read-only ones too).
void RemoveTree(const std::string& folder);

// Writes the bytes as the whole file, replacing it; false when that fails.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
// The whole file; an empty text when it cannot be opened.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
bool IsFolder(const std::string& path);

// A delete-on-close temporary file holding the bytes, open for reading and
// writing, its position at the end; INVALID_HANDLE_VALUE when that fails.
void* OpenTempFileWith(const std::string& bytes);
