// Random bits for names that must not be guessed and for message ids.
#pragma once

// 64 bits from the system's random generator (RtlGenRandom, else
// CryptGenRandom); where neither can be had, a mix of the clock, counters
// and the process id, which still differ between two runs in the same
// second.
unsigned long long RandomBits64();
