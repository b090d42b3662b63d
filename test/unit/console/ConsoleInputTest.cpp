// Console prompts and line reading over typed keys.
#include "console/ConsoleInput.h"

#include "support/ConsoleTestInput.h"
#include "support/TestSupport.h"

#include <conio.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace {

using QV::Console::inputInt;
using QV::Console::inputIntDefault;
using QV::Console::inputText;
using QV::Console::readConsoleLine;

// Feeds typed keys to the console input functions and checks both the value returned and the exact
// echo. Each test goes through typed(), which queues the keys, closes the input and captures
// standard output while the entry function runs. Tables of cases cover the text, integer and plain
// line readers, and two single tests cover the integer prompt with a default.
const char* const cameraPrompt = "Select camera: ";
const char* const adapterPrompt = "Select an adapter to open (finish with -1): ";

// Types the keys (then leaves the console), runs the entry and returns what it printed.
std::string typed(const std::string& keys, const std::function<void()>& entry)
{
    // The keys are queued before the entry runs, so no second thread has to type. Closing the
    // input gives an entry that reads past them an end of input instead of a wait.
    ConsoleTestInput input;
    EXPECT_TRUE(input.type(keys));
    input.closeInput();
    TestSupport::StdoutCapture capturedOut;
    entry();
    return capturedOut.take();
}

// One prompt entry: the keys, the default offered, and the text and echo they must give.
struct TextCase {
    const char* name;
    std::string keys;
    const char* defaultText;
    std::string expectedText;
    std::string expectedEcho; // what follows the prompt
};

// GoogleTest finds this overload through the argument's type and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(InputTextTest, ReturnsTheEditedLineAndEchoesIt)
{
    const TextCase& c = GetParam();
    std::string text;
    const std::string output = typed(c.keys, [&] { text = inputText(cameraPrompt, c.defaultText); });
    EXPECT_EQ(text, c.expectedText);
    // The echo is compared whole, so an extra or missing character fails even when the returned
    // text is right.
    EXPECT_EQ(output, std::string(cameraPrompt) + c.expectedEcho);
}

const std::string longLine(255, 'a');

// Backspace echoes as back, blank, back: "12\b3" shows "12\b \b3" and returns "13". After 255
// characters the next key is echoed but not stored and ends the line, so "b" appears in the output
// and "c" is never read. In "\xe0H" the prefix is skipped and the H is kept as an ordinary letter.
// "42" has no Enter and ends with the closed input.
INSTANTIATE_TEST_SUITE_P(
    Keys, InputTextTest,
    testing::Values(TextCase{"BackspaceErasesTheLastCharacter", "12\b3\r", "", "13", "12\b \b3\n"},
                    TextCase{"EnterAloneGivesTheDefault", "\r", "-1", "-1", "[-1] \n"},
                    TextCase{"EnterAloneWithoutDefaultIsEmpty", "\r", "", "", "\n"},
                    TextCase{"BackspaceOnEmptyTextPrintsNothing", "\b\b4\r", "", "4", "4\n"},
                    TextCase{"TheKeyAfter255CharactersEndsTheInput", longLine + "bc", "", longLine, longLine + "b\n"},
                    TextCase{"ArrowKeyPrefixIsIgnoredAndItsSecondCodeStored", "\xe0H\r", "", "H", "H\n"},
                    TextCase{"ControlKeysAreIgnored", "\t5\x1b\r", "", "5", "5\n"},
                    TextCase{"EndOfInputEndsTheLineLikeEnter", "42", "", "42", "42\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

struct IntCase {
    const char* name;
    std::string keys;
    int32_t expected;
};

void PrintTo(const IntCase& c, std::ostream* os)
{
    *os << c.name;
}

class InputIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(InputIntTest, ReadsTheLeadingNumber)
{
    // A start value that no case expects, so that a result of 0 has to come from inputInt().
    int32_t value = -999;
    typed(GetParam().keys, [&] { value = inputInt(cameraPrompt, ""); });
    EXPECT_EQ(value, GetParam().expected);
}

// Digits are read up to the first other character, so "7x" gives 7 and "abc" gives 0. 99999999999
// does not fit 32 bits and becomes 2147483647.
INSTANTIATE_TEST_SUITE_P(Keys, InputIntTest,
                         testing::Values(IntCase{"Digits", "12\b3\r", 13}, IntCase{"EmptyIsZero", "\r", 0},
                                         IntCase{"LettersAreZero", "abc\r", 0}, IntCase{"NumberThenLetter", "7x\r", 7},
                                         IntCase{"Negative", "-3\r", -3},
                                         IntCase{"BeyondInt32IsClamped", "99999999999\r", INT32_MAX}),
                         [](const testing::TestParamInfo<IntCase>& info) { return info.param.name; });

// A line read without a prompt, so the expected echo is the complete output.
struct LineCase {
    const char* name;
    std::size_t maxLength;
    std::string keys;
    std::string expectedLine;
    std::string expectedEcho;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadConsoleLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ReadConsoleLineTest, KeepsAtMostTheLengthAskedFor)
{
    const LineCase& c = GetParam();
    std::string line;
    const std::string output = typed(c.keys, [&] { line = readConsoleLine(c.maxLength); });
    EXPECT_EQ(line, c.expectedLine);
    EXPECT_EQ(output, c.expectedEcho);
}

// A full line still accepts Enter and Backspace; another key is echoed, dropped and ends it. With
// room for 3, "abc\bd" frees one place and returns "abd", whereas "abcd" returns "abc" yet shows
// "abcd". With no room at all, the first key already ends the line.
INSTANTIATE_TEST_SUITE_P(Lengths, ReadConsoleLineTest,
                         testing::Values(LineCase{"AFullLineEndsAtEnter", 3, "abc\r", "abc", "abc\n"},
                                         LineCase{"TheKeyAfterAFullLineEndsIt", 3, "abcd\r", "abc", "abcd\n"},
                                         LineCase{"BackspaceOnAFullLineMakesRoom", 3, "abc\bd\r", "abd", "abc\b \bd\n"},
                                         LineCase{"OneKeyLine", 1, "12", "1", "12\n"},
                                         LineCase{"NoRoomEndsAtTheFirstKey", 0, "7\r", "", "7\n"},
                                         LineCase{"ShortLineOfALongEntry", 64, "\t42\r", "42", "42\n"}),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(InputIntDefaultTest, EnterAloneGivesTheDefaultShownInBrackets)
{
    // Differs from the default of -1, so an untouched variable would fail.
    int32_t value = 0;
    const std::string output = typed("\r", [&] { value = inputIntDefault(adapterPrompt, -1); });
    EXPECT_EQ(value, -1);
    EXPECT_EQ(output, std::string(adapterPrompt) + "[-1] \n");
}

// The default is offered here as well, but typing 1 must return 1 and not -1.
TEST(InputIntDefaultTest, TypedNumberWinsOverTheDefault)
{
    int32_t value = 0;
    typed("1\r", [&] { value = inputIntDefault(adapterPrompt, -1); });
    EXPECT_EQ(value, 1);
}

} // namespace
