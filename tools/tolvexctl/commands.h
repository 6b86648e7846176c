// The tool's commands: each takes the words after its name and returns the
// tool's exit code (or exits through Fail).
#pragma once
#include "arguments.h"

typedef int (*CommandHandler)(Args* args);

struct Command {
    const char* name;
    CommandHandler handler;
    const char* summary;        // one line in the general help
    const char* usage;          // the command's own help: "tolvexctl COMMAND --help"
};

extern const Command COMMANDS[];
extern const int COMMAND_COUNT;

// The row of a command name, or null.
const Command* FindCommand(const std::string& name);

int CommandSettings(Args* args);
int CommandBooks(Args* args);
int CommandJob(Args* args);
int CommandDeliver(Args* args);
int CommandCreateLog(Args* args);
int CommandInstall(Args* args);
int CommandBatch(Args* args);
int CommandTrustCa(Args* args);
int CommandOAuth(Args* args);
int CommandCheck(Args* args);
int CommandQueue(Args* args);

// The queue's length and oldest job, one line (tolvexctl check).
void PrintQueueLine();
// After a sign-in: the keeper retries the account's jobs that failed to sign in once more.
void NoteQueueSignIn(const std::string& account);

// The delivery settings and the address books as the mailer would read them
// now (books stay empty when their folder cannot be found).
struct DeliverySettings;
struct AddressBooks;
void ReadMailerConfiguration(DeliverySettings* settings, AddressBooks* books);

// After an OAuth sign-in: warns on stdout when no sender entry and no
// AUTHNAME uses the account, or USEAUTH is off, since the mailer then never
// signs in with it.
void WarnWhenAccountUnused(const std::string& account);
