// The job description file (".dat") that the delivery utility leaves beside
// each scan, as bytes: reader, list clean-ups and a writer for tools.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include "../control/mail_job.h"
#include "settings.h"

// Bytes of a job file that can matter: fields start below 65536 and the
// longest field read is 7000 bytes.
const size_t JOB_FILE_READ_LIMIT = 65536 + 7000;

// Splits at ",", drops empty items, trims blanks (0x20) around each item and
// joins the items with ",". In place.
void TrimList(char* text);

// Removes CR characters, the one LF after each run of CRs and an LF at the
// very start. In place.
void JoinLines(char* text);

// Charset class of the system default language identifier.
uint16_t LanguageCharsetFor(uint16_t languageId);

// Fills fromName, fromAddress, destinationList, subject, bodyText (with the
// signature appended, cut to the field), signature and textCharset of job
// from the file's bytes, with defaults from settings; sets defaultsUsed and
// languageCharset. Reads nothing beyond size.
void ParseJobFile(const unsigned char* data, size_t size, const DeliverySettings& settings,
                  uint16_t languageId, MailJob* job, int32_t* defaultsUsed,
                  uint16_t* languageCharset);

// Input of BuildJobFile; a null pointer leaves the field absent (offset 0).
struct JobFileTexts {
    const char* senderName;
    const char* senderAddress;
    const char* destinations;
    const char* subject;
    const char* body;
    const char* signatureLines[4];
    uint16_t charsetClass;
};

// The bytes of a job file with the given fields. Returns false when a field
// would start beyond the 16-bit offsets.
bool BuildJobFile(const JobFileTexts& texts, std::string* bytes);
