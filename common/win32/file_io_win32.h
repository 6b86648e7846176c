// Reading and writing whole buffers through file handles.
#pragma once
#include <windows.h>
#include <cstddef>

// Writes all n bytes, going on after partial writes. False when a write
// fails or writes nothing; an invalid handle fails unless n is 0.
bool WriteAll(HANDLE file, const void* bytes, size_t n);

// One read of up to size bytes from the current position. The number of
// bytes read; 0 at the end of the file and when the read fails, so a loop
// over it stops on both.
DWORD ReadChunk(HANDLE file, void* buffer, DWORD size);

// Reads from the current position until size bytes are in buffer, the file
// ends or a read fails. The number of bytes read.
size_t ReadUpTo(HANDLE file, void* buffer, size_t size);
