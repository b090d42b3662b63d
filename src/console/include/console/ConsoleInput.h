// Console prompts and the reading of typed lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QV::Console {

// Reads one line key by key and echoes it: printable keys are kept, Backspace erases the last
// one on the screen too, Enter (or the end of input) ends the line; once maxLength keys are
// kept, the next key ends it as well. Ends with a line end on the console.
std::string readConsoleLine(std::size_t maxLength);

// Prompt, then a line of at most 255 characters. Returns the text, or the default text when
// nothing was typed. The text lives in one static buffer that the next call overwrites; main
// thread only.
const char* inputText(const char* prompt, const char* defaultText);
// The integer at the start of the entered text, clamped to the int32 range; 0 when it does not
// start with a number.
int32_t inputInt(const char* prompt, const char* defaultText);
// inputInt with the default value as the default text.
int32_t inputIntDefault(const char* prompt, int32_t defaultValue);

} // namespace QV::Console
