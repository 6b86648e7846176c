// tolvexctl: stands in for the scanner's delivery utility and its mail
// configuration program. It writes the delivery settings, the address books
// and job description files exactly as the mailer reads them, places scan
// jobs in the spool folder and starts the mailer the way the delivery
// utility does. Used by the end-to-end tests and by hand.
//
// Exit codes: 2 for a bad command line, 1 when an operation fails, otherwise
// 0; `deliver` exits with the mailer's own exit code; `oauth login` adds 3
// to 6 for the ways a sign-in ends (see its help).
#include <cstdio>
#include "commands.h"
#include "files.h"
#include "input/settings.h"

const Command COMMANDS[] = {
    {"settings", CommandSettings,
     "settings [--reset] [VALUE OPTIONS] [--unset NAME]... [--raw NAME=TYPE:HEX]...\n"
     "    Writes delivery settings under HKLM\\" SETTINGS_KEY_PATH ".\n"
     "    --reset deletes the key first. Value options:\n"
     "      --install-path P  --mail-count N  --dest-num N  --from-num N\n"
     "      --admin-addr A  --admin-name N  --serv H  --port N  --use-auth N\n"
     "      --auth-name U  --auth-pass P | --auth-pass-file F  --block-no N\n"
     "      --accept-domain I=LIST  --block-domain I=LIST  (I = 0 to 9)\n"
     "      --subject S  --body B  --signature S  --log-write N\n"
     "      --smtp-timeout SECONDS  --smtp-security 0|1|2  --smtp-verify 0|1\n"
     "      --smtp-trace 0|1\n"
     "    Every text option also takes OPTION-file FILE (raw bytes) and\n"
     "    OPTION-hex HEX. --raw writes any bytes as TYPE sz, binary or dword.\n"
     "settings --show [--hex]\n"
     "    Prints the settings (--hex: every value's type, size and bytes).\n"
     "    Passwords are shown only as (set) or (empty).\n"},
    {"books", CommandBooks,
     "books [--folder DIR] [--crlf] [--dest \"N;name;address\"]...\n"
     "      [--sender \"N;name;address[;account;password]\"]...\n"
     "    Writes tolvex_d.bin and tolvex_s.bin into the address-book folder.\n"},
    {"job", CommandJob,
     "job OUTPUT.dat [--from-name T] [--from T] [--to T] [--subject T]\n"
     "      [--body T] [--sig1 T] [--sig2 T] [--sig3 T] [--sig4 T] [--charset N]\n"
     "    Writes a job description file; each text option also takes\n"
     "    OPTION-file FILE and OPTION-hex HEX. Absent options stay absent.\n"},
    {"deliver", CommandDeliver,
     "deliver (-F NAME | -D NAME | -E NUMBER | --args TEXT) [--scan FILE]\n"
     "      [--job FILE.dat] [--mailer PATH] [--timeout SECONDS]\n"
     "    Copies the scan and its job file into the spool folder, runs the\n"
     "    mailer with the argument text and exits with its exit code.\n"},
    {"create-log", CommandCreateLog,
     "create-log [--period 0..3] [--all]\n"
     "    Creates the log file of the current period (default: LOG WRITE).\n"},
    {"install", CommandInstall,
     "install --install-path P [--texts FILE]\n"
     "    Creates the install, Spool, Log and Work folders, copies the mail texts\n"
     "    file as tarnwick.ini and writes InstallPath.\n"},
    {"trust-ca", CommandTrustCa,
     "trust-ca FILE [--remove]\n"
     "    Adds the CA certificate in FILE (PEM or DER) to the local machine's\n"
     "    trusted roots, which the mailer checks TLS servers against;\n"
     "    --remove takes it out again.\n"},
    {"oauth", CommandOAuth,
     "oauth login --account A (--provider microsoft [--tenant T] | --client-id ID\n"
     "      --device-url URL --token-url URL --scope S) [--client-id ID]\n"
     "      [--client-secret S]\n"
     "    Signs the SMTP account A in with the device authorization grant: prints\n"
     "    the address and the code to enter there, waits for the sign-in and\n"
     "    stores the registration under HKLM\\" SETTINGS_KEY_PATH "\\OAuth.\n"
     "oauth login --browser --account A (--provider google | --client-id ID\n"
     "      --authorize-url URL --token-url URL --scope S) [--client-secret S]\n"
     "      [--no-open] [--wait SECONDS]\n"
     "    The same with the authorization code grant (PKCE) in a browser, which\n"
     "    comes back to 127.0.0.1; --no-open only prints the address.\n"
     "    Exit codes of login: 3 declined, 4 expired or no answer in time,\n"
     "    5 service unreachable, 6 service refused.\n"
     "oauth set --account A --client-id ID --token-url URL --scope S\n"
     "      --refresh-token T [--client-secret S]\n"
     "    Stores a registration with a refresh token obtained elsewhere.\n"
     "    login and set take --send-via graph [--graph-url URL] for accounts whose\n"
     "    mail goes through Microsoft Graph instead of SMTP.\n"
     "oauth show\n"
     "    Lists the registrations (no token or secret is shown).\n"
     "oauth remove --account A\n"
     "    Deletes the registration of A.\n"},
    {"batch", CommandBatch,
     "batch COMMAND [OPTIONS] [--then COMMAND [OPTIONS]]...\n"
     "    Runs several commands in one start, in order; stops at the first\n"
     "    that fails and exits with its code. For example one installation:\n"
     "      batch settings --reset --serv H --then install --install-path P\n"
     "            --then books --dest ... --then create-log --period 0\n"},
};

const int COMMAND_COUNT = (int)(sizeof COMMANDS / sizeof COMMANDS[0]);

const Command* FindCommand(const std::string& name)
{
    for (const Command& command : COMMANDS)
        if (name == command.name) return &command;
    return nullptr;
}

static void PrintUsage(FILE* out)
{
    fputs("Usage: tolvexctl COMMAND [options]\n\nCommands:\n", out);
    for (const Command& command : COMMANDS) {
        // Indent every line of the command's text by two blanks.
        const char* line = command.usage;
        while (*line) {
            const char* end = line;
            while (*end && *end != '\n') ++end;
            fprintf(out, "  %.*s\n", (int)(end - line), line);
            line = *end ? end + 1 : end;
        }
    }
}

int main(int argc, char** argv)
{
    RestrictLibrarySearch();
    Args args;
    for (int i = 1; i < argc; ++i) args.items.push_back(argv[i]);
    if (args.Done()) {
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    const std::string name = args.Take();
    const bool helpAfterCommand =
        !args.Done() && (args.Peek() == "--help" || args.Peek() == "-h");
    if (name == "--help" || name == "-h" || name == "help" || helpAfterCommand) {
        PrintUsage(stdout);
        return 0;
    }
    const Command* command = FindCommand(name);
    if (!command) USAGE_ERROR("unknown command \"%s\" (see --help)", name.c_str());
    int code = command->handler(&args);
    fflush(stdout);
    return code;
}
