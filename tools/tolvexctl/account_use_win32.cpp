// The configuration the mailer reads, and whether it would ever sign in with
// an account: a sender entry's account or AUTHNAME, with USEAUTH on.
#include <cstdio>
#include <cstring>
#include "commands.h"
#include "input/address_book.h"
#include "input/address_book_win32.h"
#include "input/settings.h"
#include "input/settings_win32.h"

// Both structures are zeroed before they are read, so any field the readers leave unset reads as
// zero or an empty string. When no address-book folder is found, the books are not loaded and keep
// a sender count of zero.
void ReadMailerConfiguration(DeliverySettings* settings, AddressBooks* books)
{
    memset(settings, 0, sizeof *settings);
    ReadDeliverySettings(settings);
    memset(books, 0, sizeof *books);
    char folder[PATH_SIZE] = "";
    FindAddressBookFolder(ClassifyRunningWindows(), folder);
    if (folder[0]) LoadAddressBooks(folder, books);
}

void WarnWhenAccountUnused(const std::string& account)
{
    DeliverySettings settings;
    // Static, so the address books are not kept on the stack; each call refills them through
    // ReadMailerConfiguration.
    static AddressBooks books;
    ReadMailerConfiguration(&settings, &books);
    bool used = account == settings.authName;
    // Stops at the first sender whose account matches. It never reads past SENDER_CAPACITY, even
    // when senderCount is larger.
    for (int i = 0; i < books.senderCount && i < SENDER_CAPACITY && !used; ++i)
        used = account == books.senders[i].account;
    if (!used)
        printf("warning: no sender entry and no AUTHNAME uses the account %s, so no job signs in with it: give a "
               "sender entry that account (tolvexctl books --sender \"N;name;address;%s;\") or set it as AUTHNAME "
               "(tolvexctl settings --auth-name %s)\n",
               account.c_str(), account.c_str(), account.c_str());
    // Checked on its own: even an account that some entry uses signs nothing in while USEAUTH is
    // 0.
    if (settings.useAuth == 0)
        printf("warning: USEAUTH is 0, so the mailer signs in with no account: tolvexctl settings --use-auth 1\n");
}
