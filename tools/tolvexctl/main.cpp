// tolvexctl: stands in for the scanner's delivery utility and its mail
// configuration program. It writes the delivery settings, the address books
// and job description files exactly as the mailer reads them, places scan
// jobs in the spool folder and starts the mailer the way the delivery
// utility does. Used by the end-to-end tests and by hand.
//
// Exit codes: 2 for a bad command line, 1 when an operation fails, otherwise
// 0; `deliver` exits with the mailer's own exit code; `oauth login` adds 3
// to 6 for the ways a sign-in ends and `check` 3 to 7 for the step that
// failed (see their help).
#include <cstdio>
#include "commands.h"
#include "files.h"
#include "input/settings.h"

// Commands in the order the overview lists them. Each entry holds the name matched against the
// first argument, the handler given the remaining arguments, a one-line summary for PrintUsage and
// the usage text that PrintCommandUsage splits at each newline. SETTINGS_KEY_PATH is pasted into
// the usage texts at compile time, so help always shows the key the commands write.
const Command COMMANDS[] = {
    {"settings", CommandSettings, "writes or shows the delivery settings",
     "settings [--reset] [VALUE OPTIONS] [--unset NAME]... [--raw NAME=TYPE:HEX]...\n"
     "    Writes delivery settings under HKLM\\" SETTINGS_KEY_PATH "\n"
     "    and prints each value it wrote or deleted.\n"
     "    --reset deletes the key first. Value options:\n"
     "      --install-path P  --mail-count 0..255  --dest-num N  --from-num N\n"
     "      --admin-addr A  --admin-name N  --serv H  --port 1..65535\n"
     "      --use-auth 0|1  --auth-name U  --auth-pass P | --auth-pass-file F\n"
     "      --block-no 0|1|2  --accept-domain I=LIST  --block-domain I=LIST  (I = 0 to 9)\n"
     "      --subject S  --body B  --signature S  --log-write 0..3\n"
     "      --smtp-timeout SECONDS  --smtp-security 0|1|2  --smtp-verify 0|1\n"
     "      --smtp-trace 0|1  --queue-retry 0|1  --queue-days 1..3650\n"
     "    Every text option also takes OPTION-file FILE (raw bytes) and\n"
     "    OPTION-hex HEX. --raw writes any bytes as TYPE sz, binary or dword\n"
     "    (also values the options refuse, for tests).\n"
     "settings --show [--hex]\n"
     "    Prints the settings (--hex: every value's type, size and bytes).\n"
     "    Passwords are shown only as (set) or (empty).\n"
     "What a provider needs:\n"
     "    Microsoft 365: --serv smtp.office365.com --port 587 --smtp-security 1 --use-auth 1\n"
     "    Gmail:         --serv smtp.gmail.com --port 587 --smtp-security 1 --use-auth 1\n"
     "                   (or --port 465 --smtp-security 2)\n"
     "    and the sender entry's account (or --auth-name) is the mailbox signed in\n"
     "    with oauth login.\n"},
    {"books", CommandBooks, "writes the destination and sender address books",
     "books [--folder DIR] [--crlf] [--dest \"N;name;address\"]...\n"
     "      [--sender \"N;name;address[;account;password]\"]... [--empty]\n"
     "    Writes tolvex_d.bin and tolvex_s.bin into the address-book folder.\n"
     "    The sender entry's account is the one the mailer signs in with\n"
     "    (USEAUTH 1): its password, or its OAuth registration (oauth login).\n"
     "    Without any --dest or --sender nothing is written unless --empty\n"
     "    asks for empty books.\n"},
    {"job", CommandJob, "writes a job description file",
     "job OUTPUT.dat [--from-name T] [--from T] [--to T] [--subject T]\n"
     "      [--body T] [--sig1 T] [--sig2 T] [--sig3 T] [--sig4 T] [--charset N]\n"
     "    Writes a job description file; each text option also takes\n"
     "    OPTION-file FILE and OPTION-hex HEX. Absent options stay absent.\n"},
    {"deliver", CommandDeliver, "places a scan job in the spool folder and runs the mailer",
     "deliver (-F NAME | -D NAME | -E NUMBER | --args TEXT) [--scan FILE]\n"
     "      [--job FILE.dat] [--mailer PATH] [--timeout SECONDS]\n"
     "    Copies the scan and its job file into the spool folder, runs the\n"
     "    mailer with the argument text and exits with its exit code.\n"},
    {"create-log", CommandCreateLog, "creates the log file of the current period",
     "create-log [--period 0..3] [--all]\n"
     "    Creates the log file of the current period (default: LOG WRITE).\n"},
    {"install", CommandInstall, "creates the folders and InstallPath of an installation",
     "install --install-path P [--texts FILE]\n"
     "    Creates the install, Spool, Log and Work folders, copies the mail texts\n"
     "    file as tarnwick.ini and writes InstallPath.\n"},
    {"trust-ca", CommandTrustCa, "trusts an internal CA for the mail server's certificate",
     "trust-ca FILE [--remove]\n"
     "    Adds the CA certificate in FILE (PEM or DER) to the local machine's\n"
     "    trusted roots, which the mailer checks TLS servers against;\n"
     "    --remove takes it out again.\n"},
    {"oauth", CommandOAuth, "signs SMTP accounts in with OAuth 2.0 (Microsoft 365, Gmail)",
     "oauth login --account A --provider microsoft --client-id ID [--tenant T]\n"
     "      [--client-secret S]\n"
     "oauth login --account A --client-id ID --device-url URL --token-url URL\n"
     "      --scope S [--client-secret S]\n"
     "    Signs the SMTP account A in with the device authorization grant: prints\n"
     "    the address and the code to enter there, waits for the sign-in and\n"
     "    stores the registration under HKLM\\" SETTINGS_KEY_PATH "\\OAuth.\n"
     "    --client-id is the Application (client) ID of the site's own app\n"
     "    registration (Microsoft Entra admin center, App registrations);\n"
     "    --tenant its Directory (tenant) ID or domain (default organizations).\n"
     "oauth login --browser --account A --provider google --client-id ID\n"
     "      --client-secret S [--no-open] [--wait SECONDS]\n"
     "oauth login --browser --account A --client-id ID --authorize-url URL\n"
     "      --token-url URL --scope S [--client-secret S] [--no-open] [--wait SECONDS]\n"
     "    The same with the authorization code grant (PKCE) in a browser, which\n"
     "    comes back to 127.0.0.1; --no-open only prints the address. Google's\n"
     "    client id and secret come from a \"Desktop app\" OAuth client of the\n"
     "    site's Google Cloud project.\n"
     "oauth set --account A --client-id ID --token-url URL --scope S\n"
     "      --refresh-token T [--client-secret S]\n"
     "    Stores a registration with a refresh token obtained elsewhere.\n"
     "    login and set take --send-via graph [--graph-url URL] for accounts whose\n"
     "    mail goes through Microsoft Graph instead of SMTP.\n"
     "oauth app --account A --provider microsoft --tenant T --client-id ID\n"
     "      (--certificate FILE.pfx [--certificate-password-file F] | --thumbprint HEX)\n"
     "      [--token-url URL] [--send-via graph [--graph-url URL]]\n"
     "oauth app --account A --provider google --key-file FILE.json [--token-url URL]\n"
     "    Registers the mailbox A for sign-in without a person: the app's\n"
     "    certificate (a .pfx to import, or one in LocalMachine\\My by its\n"
     "    thumbprint) or a Google service account's JSON key with domain-wide\n"
     "    delegation. The key is kept for SYSTEM and Administrators only.\n"
     "oauth show\n"
     "    Lists the registrations (no token or secret is shown).\n"
     "oauth remove --account A\n"
     "    Deletes the registration of A.\n"
     "The account A must be exactly a sender entry's account (books --sender\n"
     "\"N;name;address;A;\") or AUTHNAME: that is the account the mailer signs in\n"
     "with. The mailer uses the token only with USEAUTH 1 and TLS:\n"
     "    Microsoft 365: SERV smtp.office365.com, PORT 587, SMTP SECURITY 1\n"
     "    Gmail:         SERV smtp.gmail.com, PORT 587 with SMTP SECURITY 1,\n"
     "                   or PORT 465 with SMTP SECURITY 2\n"
     "Exit codes of login: 0 signed in; 1 not stored (not an administrator) or\n"
     "a forged browser answer; 2 bad command line; 3 declined; 4 expired or no\n"
     "answer in time; 5 service unreachable; 6 service refused.\n"},
    {"queue", CommandQueue, "lists the kept jobs the token keeper retries; retries or drops one",
     "queue\n"
     "    Lists the jobs waiting in the spool folder: scan, age, tries, the last\n"
     "    run's result code and reason, and when the token keeper tries next.\n"
     "queue --retry NAME | --all\n"
     "    Asks the token keeper to retry the job (scan or job name) now, even\n"
     "    one it no longer retries by itself.\n"
     "queue --drop NAME [--yes]\n"
     "    Deletes the job's scan and job file, after asking unless --yes.\n"
     "queue --test-minute SECONDS\n"
     "    For tests only: the queue's minute lasts SECONDS (0: 60 again).\n"},
    {"check", CommandCheck, "checks the mail route a job takes, step by step",
     "check [--account A] [--send-test]\n"
     "    Walks the route a scan job takes and prints one line per step, OK or\n"
     "    FAIL with what to do (SKIP after a failure): the settings, the name\n"
     "    resolution of SERV, the connection, TLS (certificate subject, issuer\n"
     "    and expiry), EHLO (SIZE, AUTH, PIPELINING) and the sign-in with the\n"
     "    account's password or OAuth registration (--account picks the\n"
     "    account; default the first sender entry's account, else AUTHNAME).\n"
     "    Nothing is sent unless --send-test asks for a short test mail to\n"
     "    ADMIN ADDR. An account that sends through Microsoft Graph is checked\n"
     "    there instead: its token, GET /me and the test mail through sendMail.\n"
     "    Every wait is bounded by SMTP TIMEOUT (30 s when unset).\n"
     "    Exit codes: 0 every step passed; 2 bad command line; 3 the settings\n"
     "    make no sound route; 4 the server was not reached (name, connection,\n"
     "    greeting); 5 TLS failed; 6 EHLO or the sign-in failed; 7 the test\n"
     "    mail was refused. The first failed step decides.\n"},
    {"batch", CommandBatch, "runs several commands in one start",
     "batch COMMAND [OPTIONS] [--then COMMAND [OPTIONS]]...\n"
     "    Runs several commands in one start, in order; stops at the first\n"
     "    that fails and exits with its code. For example one installation:\n"
     "      batch settings --reset --serv H --then install --install-path P\n"
     "            --then books --dest ... --then create-log --period 0\n"},
};

// Derived from the array's size, so adding an entry needs no other change.
const int COMMAND_COUNT = (int)(sizeof COMMANDS / sizeof COMMANDS[0]);

// A linear search with an exact, case-sensitive comparison. An unknown name gives nullptr, which
// both callers turn into a usage error.
const Command* FindCommand(const std::string& name)
{
    for (const Command& command : COMMANDS)
        if (name == command.name) return &command;
    return nullptr;
}

// Lists each command with its summary, names padded to 11 columns so the summaries line up. main
// sends it to stderr when no command was given and to stdout when help was asked for.
static void PrintUsage(FILE* out)
{
    fputs("Usage: tolvexctl COMMAND [options]\n\nCommands:\n", out);
    for (const Command& command : COMMANDS) fprintf(out, "  %-11s %s\n", command.name, command.summary);
    fputs("\n"
          "tolvexctl COMMAND --help (or tolvexctl help COMMAND) shows a command's options.\n"
          "\n"
          "Exit codes: 0 done; 1 the operation failed (a file, key or service could\n"
          "not be used); 2 a bad command line. deliver exits with the mailer's code;\n"
          "oauth login and check add codes of their own (see their help).\n",
          out);
}

// The help of one command, its lines indented by two blanks.
static void PrintCommandUsage(const Command& command, FILE* out)
{
    // The first usage line follows "Usage: tolvexctl " directly; every later line gets two more
    // blanks, so "    Writes a job description file" prints with six.
    fprintf(out, "Usage: tolvexctl ");
    const char* line = command.usage;
    bool first = true;
    // One pass per newline-separated piece; %.*s prints just that piece, so the usage text is
    // never copied or changed.
    while (*line) {
        const char* end = line;
        while (*end && *end != '\n') ++end;
        fprintf(out, first ? "%.*s\n" : "  %.*s\n", (int)(end - line), line);
        first = false;
        // Steps past the newline, or stays on the terminating NUL so the loop ends; a final
        // newline therefore adds no empty line.
        line = *end ? end + 1 : end;
    }
}

// Both -h and --help count as help words, at the start and after a command.
static bool IsHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

int main(int argc, char** argv)
{
    // Called before anything else, so any library loaded later is searched for only in the system
    // folder.
    RestrictLibrarySearch();
    Args args;
    // Args holds every argument after the program name; its next field is the index of the first
    // one not yet taken.
    for (int i = 1; i < argc; ++i) args.items.push_back(argv[i]);
    if (args.Done()) {
        // A call without a command is a usage error: the overview goes to stderr and the exit code
        // is EXIT_USAGE.
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    // Take consumes the command name, so the handler sees only what follows it.
    const std::string name = args.Take();
    // "help COMMAND" shows that command's usage; "help" alone, "--help" or "-h" shows the
    // overview. Both exit with 0.
    if (IsHelpWord(name) || name == "help") {
        if (name == "help" && !args.Done()) {
            // Peek leaves the name in place; only the command's usage is printed, and any further
            // words are ignored.
            const Command* command = FindCommand(args.Peek());
            if (!command) USAGE_ERROR("help: unknown command \"%s\"", args.Peek().c_str());
            // Asked-for help is normal output, so it goes to stdout.
            PrintCommandUsage(*command, stdout);
            return 0;
        }
        PrintUsage(stdout);
        return 0;
    }
    const Command* command = FindCommand(name);
    // An unknown command name stops here with a usage error, before any handler runs.
    if (!command) USAGE_ERROR("unknown command \"%s\" (see --help)", name.c_str());
    // "COMMAND --help", also after a sub-command ("oauth login --help").
    for (size_t i = args.next; i < args.items.size() && i < args.next + 2; ++i) {
        // Only the two arguments after the command name are examined, which covers "oauth login
        // --help". A help word further on is not caught here and reaches the handler with the
        // other arguments.
        if (IsHelpWord(args.items[i])) {
            PrintCommandUsage(*command, stdout);
            return 0;
        }
    }
    // The handler's return value is the process's exit code; stdout is flushed first so every
    // printed line is out before the process ends.
    int code = command->handler(&args);
    fflush(stdout);
    return code;
}
