// What the keeper tells an administrator: events in the Application event
// log, and the "sign-in needs attention" alert (the event, then the
// installed mailer's notice run, which writes the delivery log record and
// mails ADMIN ADDR through the notice account).
#pragma once
#include <string>

// The event source's name in the Application log.
#define KEEPER_EVENT_SOURCE "Tarnwick Token Keeper"

enum KeeperEventKind { KEEPER_EVENT_INFORMATION, KEEPER_EVENT_WARNING, KEEPER_EVENT_ERROR };

// Event identifiers (the message table of TarnwickKeeper.exe shows the text
// as it is given).
enum KeeperEventId {
    KEEPER_EVENT_STARTED = 1,
    KEEPER_EVENT_NEEDS_ATTENTION = 2,
    KEEPER_EVENT_KEY_REPLACED = 3,
    KEEPER_EVENT_CANNOT_SERVE = 4,
    KEEPER_EVENT_JOB_ENDED = 5,     // a kept scan is no longer retried (retry_queue_win32)
    KEEPER_EVENT_CERTIFICATE_ENDING = 6,
};

// The folder of this program, with its final backslash; empty when unknown.
// Runs the keeper starts come from here, never from a folder named in the
// settings, which ordinary accounts may change.
std::string KeeperFolder();

// Registers the event source (its message file is this program) where the
// keeper may write it; harmless when it cannot.
void RegisterKeeperEventSource();

// Writes one event; false when the event log did not take it.
bool WriteKeeperEvent(int kind, int id, const std::string& text);

// The alert for account: the event, then "mailer.exe -E4" from the
// keeper's own folder (not from a folder named in the settings, which
// ordinary accounts may change). The alert text names no token.
void RaiseSignInAlert(const std::string& account, bool refused, const std::string& error);

// Starts the installed mailer's notice run ("mailer.exe -E4"), which mails
// ADMIN ADDR what needs attention; the keeper does not wait for it.
void StartAdministratorNotice();
