// One run per job, and the outcome record each Send-mode run leaves for its
// job in the work folder.
#pragma once

// Takes the lock of the run's job (g_run.jobBaseName in the spool folder)
// before its job file is read. False when another run holds it: this run
// then ends with 26 and touches nothing. A lock that cannot be made at all
// does not stop the run.
bool TakeRunJobLock();

// At the end of a Send-mode run that held its job: when the job's files
// are gone, its outcome record goes too; when they were kept, the record
// (made with a name nobody can guess, or the job's existing one) counts the
// try and holds the result code, the time and the log status.
void RecordRunOutcome(int resultCode);
