// Loading the destination and sender address books from their folder.
#pragma once
#include "address_book.h"

// Reads "tolvex_d.bin" and then "tolvex_s.bin" from folder into books. A
// missing file is created empty (with the open access list); a file that
// cannot be opened leaves its table empty. The files are opened shared for
// reading, so that runs starting at the same moment all read them, and not
// for writing, so that no writer changes them while they are read.
void LoadAddressBooks(const char* folder, AddressBooks* books);
