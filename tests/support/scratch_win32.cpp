/*
 * Makes scratch folders for Win32 tests and gives whole-file helpers and a delete-on-close
 * temporary file. Each ScratchFolder is named from the temp path, the tag, the process id and a
 * counter, so two folders in one process differ, and so do folders of processes running side by
 * side. The constructor first clears any tree left under that name and then creates the folder.
 * The destructor and other callers empty folders through RemoveTree.
 */
#include "scratch_win32.h"

#include <windows.h>
#include <cstdio>

namespace {
// Incremented before use, so the first folder of a process gets 1; nothing guards it against
// threads.
unsigned g_scratchNumber = 0;
}

ScratchFolder::ScratchFolder(const char* tag)
{
    char temp[MAX_PATH];
    // GetTempPathA ends its path with a backslash, giving names such as C:\Temp\tolvex_zip_4120_1;
    // when it fails, the name is relative to the current folder.
    if (!GetTempPathA(sizeof temp, temp)) temp[0] = '\0';
    char name[MAX_PATH + 96];
    snprintf(name, sizeof name, "%stolvex_%s_%lu_%u", temp, tag, GetCurrentProcessId(), ++g_scratchNumber);
    path = name;
    // A leftover from an earlier process that had the same id is cleared first.
    RemoveTree(path);
    CreateDirectoryA(path.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path); }

std::string ScratchFolder::File(const std::string& name) const { return path + "\\" + name; }

void RemoveTree(const std::string& folder)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Skipping these keeps the recursion from climbing back into the folder or its parent.
            if (name == "." || name == "..") continue;
            std::string child = folder + "\\" + name;
            // Clearing read-only first lets DeleteFileA and RemoveDirectoryA succeed.
            SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    // Runs even when the search found nothing; its failure is ignored.
    RemoveDirectoryA(folder.c_str());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool whole = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose's result counts because buffered bytes are written there.
    return fclose(f) == 0 && whole;
}

std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    // An unopenable file and an empty one both give an empty text.
    if (!f) return bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    fclose(f);
    return bytes;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void* OpenTempFileWith(const std::string& bytes)
{
    char folder[MAX_PATH], path[MAX_PATH];
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "tvx", 0, path))
        return INVALID_HANDLE_VALUE;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    size_t done = 0;
    while (done < bytes.size()) {
        // Writes at most 1 MiB per call: 2.5 MiB goes as 1, 1 and 0.5 MiB.
        DWORD chunk = static_cast<DWORD>(bytes.size() - done < (1u << 20) ? bytes.size() - done : (1u << 20));
        DWORD written = 0;
        // A zero-byte write would loop forever, so it counts as failure.
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            CloseHandle(file);
            return INVALID_HANDLE_VALUE;
        }
        done += written;
    }
    // The position is at the end, so callers seek before reading; closing the handle deletes the
    // file.
    return file;
}
