// Console prompts, the reading of typed lines and of the numbers in them, and the printing of
// failed runtime calls.
#pragma once

#include "ks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QV::PerformanceTest {

// Reads one line key by key and echoes it: printable keys are kept, Backspace erases the last
// one on the screen too, Enter (or the end of input) ends the line; once maxLength keys are
// kept, the next key ends it as well. Ends with a line end on the console.
std::string readConsoleLine(std::size_t maxLength);

// What parseInteger found at the start of a text.
struct ParsedInteger {
    bool found = false;   // a number starts the text (after blanks, with an optional sign)
    bool inRange = false; // it was found and lies within the range asked for
    long long value = 0;  // the number moved into the range; 0 when none was found
};

// Reads the decimal number at the start of text as strtoll does (leading blanks, a sign, digits
// up to the first other character). A number outside minimum..maximum is reported as such and
// its value is the nearer edge; each caller decides whether to refuse, clamp or cut it.
ParsedInteger parseInteger(std::string_view text, long long minimum, long long maximum);

// Prompt, then a line of at most 255 characters. Returns the text, or the default text when
// nothing was typed. The text lives in one static buffer that the next call overwrites; main
// thread only.
const char* inputText(const char* prompt, const char* defaultText);
// The integer at the start of the entered text, clamped to the int32 range; 0 when it does not
// start with a number.
int32_t inputInt(const char* prompt, const char* defaultText);
// inputInt with the default value as the default text.
int32_t inputIntDefault(const char* prompt, int32_t defaultValue);

// Prints a failed runtime call in red: the code, its text, the command and the message, then
// the runtime's description of the error, if it gives one. Nothing for code 0.
void printKsError(KSError error, const char* command, const char* message);

} // namespace QV::PerformanceTest
