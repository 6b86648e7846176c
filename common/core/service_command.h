// The command line a Windows service is registered with: setup writes the
// program's full path in double quotes; setup and the uninstaller read an
// existing service's line back to see which program it runs.
#pragma once
#include <cstddef>

// "\"path\"" into output (size bytes). False, with an empty output, when
// the path is empty, holds a double quote, or the result does not fit.
bool QuoteServiceProgram(const char* path, char* output, size_t size);

// The program of a service's command line into output (size bytes): the
// text between the first pair of double quotes when the line begins with
// one, otherwise the line up to its first blank (an unquoted path with
// blanks is read as the system starts it: its first word, which is never
// our file). Leading blanks are skipped. False, with an empty output, when
// there is no program, a quote is not closed, or it does not fit.
bool ServiceCommandProgram(const char* command, char* output, size_t size);

// True when the service's command line runs exactly the program at path
// (ASCII letters compared without case, as Windows compares names; any
// arguments after the program are allowed).
bool ServiceRunsProgram(const char* command, const char* path);
