// Whose mailbox a Graph address names.
#include <gtest/gtest.h>

#include <string>

#include "graph/graph_mailbox.h"

TEST(GraphMailbox, AnAppNamesTheMailboxAsOneSegment)
{
    struct Case {
        std::string mailbox;
        bool app;
        const char* path;
    } cases[] = {
        {"scanner@contoso.com", false, "/me"},
        {"scanner@contoso.com", true, "/users/scanner@contoso.com"},
        {"o'brien+scan@contoso.com", true, "/users/o'brien+scan@contoso.com"},
        // Nothing that could end the segment or the address gets through.
        {"a/b?c#d e%f\\g", true, "/users/a%2Fb%3Fc%23d%20e%25f%5Cg"},
        {std::string("x\0y\xC3\xA9", 4), true, "/users/x%00y%C3"},
    };
    for (const Case& c : cases) EXPECT_EQ(GraphMailboxPath(c.mailbox, c.app), c.path) << c.mailbox;
}
