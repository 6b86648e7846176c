// job: writes a job description file as the delivery utility does.
#include <cstdio>
#include "commands.h"
#include "files.h"
#include "input/job_file.h"

int CommandJob(Args* args)
{
    // The output path must be the first argument; an empty list or one that starts with an option
    // is refused, so the file name is never taken from an option.
    if (args->Done() || args->Peek().compare(0, 2, "--") == 0)
        USAGE_ERROR("job: the output file comes first");
    const std::string output = args->Take();
    // given keeps an option passed with empty text apart from an absent one; only absent fields
    // become null pointers below.
    struct Field {
        const char* option;
        std::string text;
        bool given;
    } fields[] = {
        {"--from-name", "", false}, {"--from", "", false},    {"--to", "", false},
        {"--subject", "", false},   {"--body", "", false},    {"--sig1", "", false},
        {"--sig2", "", false},      {"--sig3", "", false},    {"--sig4", "", false},
    };
    long long charset = 0;
    while (!args->Done()) {
        std::string arg = args->Take();
        if (arg == "--charset") {
            // Held to 0..65535 so the later cast to uint16_t cannot wrap.
            charset = NumberOption(arg, args->Value(arg), 0, 65535);
            continue;
        }
        bool matched = false;
        for (Field& field : fields)
            if (TextOption(arg, field.option, args, &field.text)) {
                field.given = true;
                matched = true;
                break;
            }
        if (!matched) USAGE_ERROR("job: unknown option %s", arg.c_str());
    }
    // Indices follow the order of fields: 0 sender name, 1 sender address, 2 destinations, 3
    // subject, 4 body, 5 to 8 the four signature lines.
    auto text = [&](int i) { return fields[i].given ? fields[i].text.c_str() : nullptr; };
    JobFileTexts texts;
    texts.senderName = text(0);
    texts.senderAddress = text(1);
    texts.destinations = text(2);
    texts.subject = text(3);
    texts.body = text(4);
    for (int i = 0; i < 4; ++i) texts.signatureLines[i] = text(5 + i);
    texts.charsetClass = (uint16_t)charset;
    std::string bytes;
    if (!BuildJobFile(texts, &bytes))
        USAGE_ERROR("job: the texts are too long: a field would start beyond offset 65535");
    // Written only after BuildJobFile succeeds, so a refused job leaves no output file behind.
    if (!WriteWholeFile(output, bytes)) OPERATION_ERROR("cannot write %s", output.c_str());
    printf("written: %s (%d bytes)\n", output.c_str(), (int)bytes.size());
    return 0;
}
