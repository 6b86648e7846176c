// The outcome record that anyone may write into the work folder: any bytes
// through the reader; what it takes writes back to a record that reads the
// same, and a reason made from any bytes always makes a record it takes.
#include <cstdint>
#include <cstring>
#include <string>
#include "common/core/job_outcome.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HeapBytes heap(data, size);
    JobOutcome read;
    char text[JOB_OUTCOME_MAX + 1];
    size_t length = 0;
    if (ParseJobOutcome(heap.data(), size, &read)) {
        FUZZ_CHECK(read.code <= 255);
        FUZZ_CHECK(strlen(read.reason) <= JOB_OUTCOME_REASON_MAX);
        FUZZ_CHECK(IsPlainSpoolName(read.jobBaseName, strlen(read.jobBaseName)));
        // The notice's recipient is one plain address or none.
        FUZZ_CHECK(!read.sender[0] || IsPlainMailAddress(read.sender, strlen(read.sender)));
        if (FormatJobOutcome(read, text, sizeof text, &length)) {
            JobOutcome again;
            FUZZ_CHECK(ParseJobOutcome(text, length, &again));
            FUZZ_CHECK(memcmp(&read, &again, sizeof read) == 0);
        }
    }
    JobOutcome made = {};
    strcpy(made.jobBaseName, "scan0001");
    strcpy(made.scanName, "scan0001.tif");
    std::string reason(heap.data(), size);
    SetJobOutcomeReason(&made, reason.c_str(), [](unsigned char c) { return c >= 0x81 && c <= 0x9F; });
    FUZZ_CHECK(FormatJobOutcome(made, text, sizeof text, &length));
    FUZZ_CHECK(ParseJobOutcome(text, length, &read));
    return 0;
}
