// Reading the job description file that lies beside a scan.
#pragma once
#include <cstdint>
#include "../control/mail_job.h"
#include "settings.h"

// Opens the existing file at path (not shared) and fills the job's sender,
// destinations, subject, body with signature and charset class, with the
// default texts of settings where fields are absent; sets defaultsUsed and
// languageCharset (from the system default language). False when the file
// cannot be opened; nothing is changed then.
// With spool (the folder the job file must be in; null: the path's own
// folder as it is named) the file is opened through the checked open: a
// link is not read, and refusal (when given) says why.
struct OpenRefusal;
bool ReadJobFile(const char* path, const DeliverySettings& settings, MailJob* job,
                 int32_t* defaultsUsed, uint16_t* languageCharset, const CheckedFolder* spool = nullptr,
                 OpenRefusal* refusal = nullptr);
