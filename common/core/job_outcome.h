// The outcome record of a kept job: what the mailer's last run on the job
// ended with, written by the mailer into the work folder and read by the
// token keeper (which retries the job) and tolvexctl (which lists it).
// Everybody may write the work folder, so a reader takes a record as
// untrusted bytes: every field is checked and bounded, and a record that
// breaks any rule is no record at all.
//
// The record is text, one "KEY=value" line each, CR LF:
//   TARNWICK JOB OUTCOME 1
//   JOB=scan0001          the job file's base name (the job is JOB.dat)
//   SCAN=scan0001.tif     the scan the run delivered
//   TRIES=3               runs that ended on the job so far
//   CODE=22               the last run's result code
//   TIME=1797000000       when it ended (seconds since 1970, UTC)
//   FIRST=1796990000      when the first run ended
//   ACCOUNT=scanner@...   the account it signed in with (may be empty)
//   REASON=...            the log status of the last run, at most 120 bytes
//   SENDER=a@example.com  the sender's address as the run resolved it (optional;
//                         the notice when the job is given up goes to it)
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/core/path.h"

// The largest record a reader takes.
const size_t JOB_OUTCOME_MAX = 1024;
// The longest reason kept (bytes, without the NUL).
const size_t JOB_OUTCOME_REASON_MAX = 120;
// The first line of every record.
#define JOB_OUTCOME_MAGIC "TARNWICK JOB OUTCOME 1"
// The record files' names in the work folder: the prefix, 16 random hex
// digits from the system's generator, the suffix.
#define JOB_OUTCOME_PREFIX "TOLVEX_OUTCOME_"
#define JOB_OUTCOME_SUFFIX ".txt"
#define JOB_OUTCOME_PATTERN "TOLVEX_OUTCOME_*.txt"

struct JobOutcome {
    char jobBaseName[64];
    char scanName[PATH_SIZE];
    uint32_t tries;
    uint32_t code;                  // 0 to 255
    uint32_t time;
    uint32_t firstTime;
    char account[128];
    char reason[JOB_OUTCOME_REASON_MAX + 1];
    char sender[65];                // empty when unknown
};

// Whether text (length bytes) may stand as a mail address on its own in a
// recipient list: 3 to 64 printable ASCII bytes without blanks, quotes,
// brackets, commas, semicolons or backslashes, with an '@' that has
// something on both sides.
bool IsPlainMailAddress(const char* text, size_t length);

// Whether name may name a job or a scan in the spool folder: not empty,
// no control byte and none of \ / : * ? " < > |, not "." or "..".
bool IsPlainSpoolName(const char* name, size_t length);

// Sets outcome->reason from text: control bytes become blanks, and the
// text is cut at JOB_OUTCOME_REASON_MAX bytes (a cut never leaves the lead
// byte of a double-byte character as the last byte; isLead may be null for
// single-byte text).
void SetJobOutcomeReason(JobOutcome* outcome, const char* text, bool (*isLead)(unsigned char) = nullptr);

// Writes the record into out (size bytes, NUL-terminated), its length in
// *length. False when a field breaks the reader's rules or it does not fit.
bool FormatJobOutcome(const JobOutcome& outcome, char* out, size_t size, size_t* length);

// Reads a record of size bytes (no NUL needed). False, with *outcome
// zeroed, when it is longer than JOB_OUTCOME_MAX, lacks the first line, a
// line is not "KEY=value" with a known key, a key comes twice, JOB, SCAN,
// TRIES, CODE or TIME is missing, a number is not 1 to 10 decimal digits
// within 32 bits (CODE within 255), a name is not a plain spool name, a
// field is too long, a value holds a control byte, or SENDER is no plain
// mail address.
bool ParseJobOutcome(const char* data, size_t size, JobOutcome* outcome);
