// Discarding the console input that waits: every byte of keys already typed goes, keys typed
// afterwards are read as usual.
#include "support/ConsoleTestInput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConsoleFlush, DiscardsEveryWaitingByteAndOnlyThose)
{
    const char* const typed[] = {"x", "x\n", "x\r\n", "\x1b[A", "\x1bOP\x1b[15~", ""};
    for (const char* keys : typed) {
        SCOPED_TRACE(testing::PrintToString(std::string(keys)));
        ConsoleTestInput input;
        ASSERT_TRUE(input.type(keys));
        flushConsoleInput();
        EXPECT_EQ(_kbhit(), 0);
        ASSERT_TRUE(input.type("y"));
        EXPECT_EQ(_getch(), 'y');
    }
}

// A carriage return read before the flush pairs with no line feed typed after it.
TEST(ConsoleFlush, ALineFeedAfterTheFlushIsAnEnterOfItsOwn)
{
    ConsoleTestInput input;
    ASSERT_TRUE(input.type("\r"));
    EXPECT_EQ(_getch(), 13);
    flushConsoleInput();
    ASSERT_TRUE(input.type("\ny"));
    EXPECT_EQ(_getch(), 13);
    EXPECT_EQ(_getch(), 'y');
}

// Input at its end and no standard input at all (CI has none): the flush finds nothing to discard
// and leaves the console as it was, no key waiting and a key read ending a line like Enter.
TEST(ConsoleFlush, NoInputIsNothingToDiscard)
{
    constexpr int enterKey = 13;
    {
        SCOPED_TRACE("input at its end");
        ConsoleTestInput input;
        input.closeInput();
        flushConsoleInput();
        EXPECT_EQ(_kbhit(), 0);
        EXPECT_EQ(_getch(), enterKey);
    }
    {
        SCOPED_TRACE("no standard input");
        const int previous = setConsoleInputFd(-1);
        flushConsoleInput();
        EXPECT_EQ(consoleInputFd(), -1);
        EXPECT_EQ(_kbhit(), 0);
        EXPECT_EQ(_getch(), enterKey);
        setConsoleInputFd(previous);
    }
}

} // namespace
