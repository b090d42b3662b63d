// Console prompts of the real-time path and the printing of failed runtime calls.
#pragma once

#include "ks.h"

#include <cstdint>

namespace QV::PerformanceTest {

// Reads a line key by key (Backspace edits, Enter ends, at most 255 characters). Returns the
// text, or the default text when nothing was typed. The text lives in one static buffer that
// the next call overwrites; main thread only.
const char* inputText(const char* prompt, const char* defaultText);
// The integer at the start of the entered text; 0 when it does not start with a number.
int32_t inputInt(const char* prompt, const char* defaultText);
// inputInt with the default value as the default text.
int32_t inputIntDefault(const char* prompt, int32_t defaultValue);

// Prints a failed runtime call in red: the code, its text, the command and the message, then
// the runtime's description of the error, if it gives one. Nothing for code 0.
void printKsError(KSError error, const char* command, const char* message);

} // namespace QV::PerformanceTest
