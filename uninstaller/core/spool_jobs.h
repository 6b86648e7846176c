// The unsent scans in the spool folder, which the uninstall question names
// and an unattended removal keeps: each waiting job has one job description
// file ("<scan's base name>.dat") beside its scan.
#pragma once
#include <cstddef>
#include <string>
#include "common/core/lead_bytes.h"

// True when the last component of path is "Spool" in any case (the data
// folder of [Extra_Deliv] that holds the waiting jobs).
bool IsSpoolFolder(const char* path, const LeadByteTable& leadBytes);

// True when a file name in the spool folder is a job description file:
// something before a final ".dat" in any case.
bool IsJobFileName(const char* name);

// The question's line from its pattern in the texts file: the first "%d"
// becomes the count and the first "%s" the folder, both put in as text
// (the pattern is never used as a format).
std::string FillUnsentScansText(const char* pattern, const char* folder, int count);
