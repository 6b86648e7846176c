// The mail texts file (tarnwick.ini in the install folder).
#pragma once

// Fills g_run.mailTextsPath: the install folder (g_folders.installDir)
// followed by the mail texts file name; empty without an install folder.
void BuildMailTextsPath();

// A text of the mail texts file (at most size - 1 bytes); empty when the
// key, the file or its path is missing.
void ReadMailText(const char* section, const char* key, char* out, unsigned size);
