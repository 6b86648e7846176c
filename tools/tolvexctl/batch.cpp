// batch: several commands in one start of the tool, so that a test sets up
// an installation with one process instead of one per command.
#include "commands.h"

int CommandBatch(Args* args)
{
    if (args->Done()) USAGE_ERROR("batch: give at least one command");
    while (!args->Done()) {
        const std::string name = args->Take();
        const Command* command = FindCommand(name);
        if (!command || command->handler == CommandBatch)
            USAGE_ERROR("batch: \"%s\" is not a command to run in a batch", name.c_str());
        // The command's words reach up to the next "--then".
        Args words;
        while (!args->Done() && args->Peek() != "--then") words.items.push_back(args->Take());
        if (!args->Done()) {
            args->Take();
            if (args->Done()) USAGE_ERROR("batch: --then needs a command after it");
        }
        int code = command->handler(&words);
        if (code != 0) return code;
    }
    return 0;
}
