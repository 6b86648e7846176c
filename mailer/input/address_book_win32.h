// Loading the destination and sender address books from their folder.
#pragma once
#include "address_book.h"
#include "common/core/checked_path.h"

// Reads "tolvex_d.bin" and then "tolvex_s.bin" from folder into books. A
// missing file is created empty (with the open access list); a file that
// cannot be opened leaves its table empty. The files are opened shared for
// reading, so that runs starting at the same moment all read them, and not
// for writing, so that no writer changes them while they are read.
void LoadAddressBooks(const char* folder, AddressBooks* books);
// The same through the checked open of the folder the books must be in: a
// link in place of a book is not read (nor is its target made), its table
// stays empty and refusal (when given) says why.
struct OpenRefusal;
void LoadAddressBooks(const CheckedFolder& folder, AddressBooks* books, OpenRefusal* refusal);
