// Destination lists and the Check-mode validation with the domain filter.
// Byte-level: no Windows headers, so that it builds and is tested natively.
//
// Lengths: domains, filter entries and patterns of any length are matched in
// place, without copying into fixed buffers, so nothing is cut or overrun.
#pragma once
#include <string>
#include "control/mail_job.h"
#include "input/settings.h"
#include "input/address_book.h"

// The number of an address book entry when text is exactly one to three
// decimal digits ("0" gives 0, "007" gives 7); -1 otherwise, meaning that the
// text is a mail address. A null text gives -1.
int ParseEntryNumber(const char* text);

// Wildcard match of a domain against a pattern in which "*" stands for any
// run of characters; letters compare without regard to case (ASCII only).
// Empty pieces between stars are dropped: a pattern of stars only matches
// every domain.
bool MatchDomainPattern(const char* domain, const char* pattern);

// True when the domain filter (BLOCK NO with its accept or block entries)
// lets the address through. The domain is the text after the first "@",
// empty without one. Patterns are taken as written, blanks included.
bool DomainAllowed(const char* address, const DeliverySettings& settings);

// The Check-mode verdict on a job, first failure wins: RESULT_NO_SENDER,
// RESULT_BAD_CHARSET, RESULT_UNKNOWN_SENDER, then per destination in order
// RESULT_UNKNOWN_DESTINATION or RESULT_DOMAIN_REFUSED; RESULT_OK otherwise.
int ValidateJob(const MailJob& job, const DeliverySettings& settings, const AddressBooks& books);

// The contents of the two recipient files for a destination list: for every
// item one "%s," in addresses and one "%s," in names (just "," for an item
// given as an address). Numbers are looked up among the first destNum
// destination entries; an unknown number is dropped. An item ends at "," or
// at the end of the list; a comma at the very end starts no further item.
//
// Written values never contain CR or LF (an address book line ended by CR LF
// leaves a CR in the address), so the SMTP commands, To lines, log and
// notice built from the files stay clean. A comma inside a book entry's name
// or address is dropped as well: it would shift every later name against its
// address.
void BuildRecipientLists(const char* destinationList, const AddressBooks& books, int destNum,
                         std::string* addresses, std::string* names);

// Removes every CR and LF from a NUL-terminated text, in place.
void RemoveLineBreaks(char* text);
