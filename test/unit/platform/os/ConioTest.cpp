/*
 * Checks the console calls by feeding bytes to an input descriptor and by capturing stdout. Input
 * tests either type through a ConsoleTestInput or swap the descriptor with setConsoleInputFd,
 * which returns the former one so that it can be put back. That descriptor and the text attribute
 * outlive a single call, so a test that changes either directly restores it before ending.
 */
#include "support/ConsoleTestInput.h"
#include "support/TestSupport.h"

#include <conio.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(ConsoleInput, KeyIsWaitingOnlyWhileBytesAreUnread)
{
    ConsoleTestInput input;
    EXPECT_EQ(_kbhit(), 0);
    ASSERT_TRUE(input.type("ab"));
    EXPECT_NE(_kbhit(), 0);
    EXPECT_NE(_kbhit(), 0) << "looking must not consume the key";
    EXPECT_EQ(_getch(), 'a');
    EXPECT_EQ(_getch(), 'b');
    EXPECT_EQ(_kbhit(), 0);
}

TEST(ConsoleInput, EndOfInputIsNoKeyAndEndsALineEntry)
{
    ConsoleTestInput input;
    ASSERT_TRUE(input.type("x"));
    input.closeInput();
    // Closing the input does not discard the byte already typed; the end shows only after it is
    // read.
    EXPECT_NE(_kbhit(), 0);
    EXPECT_EQ(_getch(), 'x');
    EXPECT_EQ(_kbhit(), 0);
    // Every further read answers Enter at once instead of waiting.
    EXPECT_EQ(_getch(), 13);
    EXPECT_EQ(_getch(), 13);
    EXPECT_EQ(_kbhit(), 0);
}

TEST(ConsoleInput, LineEndsAndBackspaceArriveAsTheConsoleKeys)
{
    ConsoleTestInput input;
    ASSERT_TRUE(input.type("1\n2\r\n3\r\r\x7f"));
    input.closeInput();
    // Both "\n" and the pair "\r\n" give one 13, "\r\r" gives two, and 0x7f arrives as 8. The last
    // 13 has no byte behind it: it is the answer at the end of input.
    const std::vector<int> expected{'1', 13, '2', 13, '3', 13, 13, 8, 13};
    for (const int key : expected) {
        EXPECT_EQ(_getch(), key);
    }
}

TEST(ConsoleInput, NoInputIsNeverAKeyPress)
{
    const int previous = setConsoleInputFd(-1);
    EXPECT_EQ(_kbhit(), 0);
    EXPECT_EQ(_getch(), 13);

    // Unlike -1, this is a valid descriptor, but its first read already reports the end.
    const int devNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    setConsoleInputFd(devNull);
    EXPECT_EQ(_kbhit(), 0);
    EXPECT_EQ(_getch(), 13);
    close(devNull);

    // A descriptor that was closed behind the console's back.
    EXPECT_EQ(_kbhit(), 0);
    EXPECT_EQ(_getch(), 13);
    setConsoleInputFd(previous);
}

TEST(ConsoleInput, RegularFileIsReadToItsEnd)
{
    char path[] = "/tmp/conioXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ok", 2), 2);
    // The write leaves the offset at 2, so without rewinding the first read would find the end of
    // the file.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    const int previous = setConsoleInputFd(fd);
    EXPECT_NE(_kbhit(), 0);
    EXPECT_EQ(_getch(), 'o');
    EXPECT_EQ(_getch(), 'k');
    EXPECT_EQ(_kbhit(), 0);
    EXPECT_EQ(_getch(), 13);
    setConsoleInputFd(previous);
    close(fd);
    unlink(path);
}

TEST(ConsoleOutput, PutchWritesTheCharacter)
{
    TestSupport::StdoutCapture capturedOut;
    EXPECT_EQ(_putch('A'), 'A');
    _putch('\n');
    EXPECT_EQ(capturedOut.take(), "A\n");
}

TEST(ConsoleOutput, TextAttributesBecomeAnsiEscapes)
{
    struct Case {
        uint16_t attributes;
        const char* escape;
    };
    const Case cases[] = {
        {ConsoleColour::BrightRed, "\x1b[0;91m"},
        {ConsoleColour::Red, "\x1b[0;31m"},
        {ConsoleColour::Green | ConsoleColour::Intensity, "\x1b[0;92m"},
        {ConsoleColour::Blue, "\x1b[0;34m"},
        {ConsoleColour::Default | ConsoleColour::Intensity, "\x1b[0;97m"},
        {static_cast<uint16_t>(ConsoleColour::BrightRed | (ConsoleColour::Blue << 4)), "\x1b[0;91;44m"},
        {ConsoleColour::Default, "\x1b[0m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(consoleColourEscape(c.attributes), c.escape) << c.attributes;
    }

    const uint16_t saved = getConsoleTextAttribute();
    TestSupport::StdoutCapture capturedOut;
    setConsoleTextAttribute(ConsoleColour::BrightRed);
    // Must be read before the restore below, which replaces the value.
    const uint16_t whileRed = getConsoleTextAttribute();
    setConsoleTextAttribute(saved);
    EXPECT_EQ(capturedOut.take(), "\x1b[0;91m" + consoleColourEscape(saved));
    EXPECT_EQ(whileRed, 12);
    EXPECT_EQ(getConsoleTextAttribute(), saved);
}

} // namespace
