/*
 * Prompts on the console, collects the answer key by key and returns it as text or as an int32.
 * The integer readers build on the text reader and that one on the line reader, so echo, erasing
 * and defaults work alike. Answers share one static buffer, so use or copy one before the next
 * prompt.
 */
#include "console/ConsoleInput.h"

#include "text/FixedText.h"
#include "text/IntegerText.h"

#include <conio.h>

#include <cctype>
#include <climits>
#include <cstdio>

namespace QV::Console {

namespace {

constexpr std::size_t bufferSize = 4096;
constexpr std::size_t inputTextLength = 255;
constexpr int keyBackspace = 8;
constexpr int keyEnter = 13;

char lineBuffer[bufferSize];

bool printable(int key)
{
    // The range is tested first because std::isprint is undefined for most values outside unsigned
    // char.
    return key >= 0 && key <= UCHAR_MAX && std::isprint(key) != 0;
}

const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

std::string readConsoleLine(std::size_t maxLength)
{
    std::string line;
    for (;;) {
        const int key = _getch();
        if (printable(key)) {
            _putch(key);
        }
        if (key == keyBackspace) {
            if (!line.empty()) {
                line.pop_back();
                // Steps back, overwrites the character with a blank and steps back again.
                std::printf("\b \b");
                std::fflush(stdout);
            }
            continue;
        }
        if (key == keyEnter || line.size() >= maxLength) {
            break;
        }
        if (printable(key)) {
            line.push_back(static_cast<char>(key));
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    return line;
}

const char* inputText(const char* prompt, const char* defaultText)
{
    const char* fallback = orEmpty(defaultText);
    std::printf("%s", orEmpty(prompt));
    if (*fallback != '\0') {
        std::printf("[%s] ", fallback);
    }
    std::fflush(stdout);

    const std::string line = readConsoleLine(inputTextLength);
    // The line dies on return, so its text moves into the static buffer.
    copyText(lineBuffer, line.empty() ? std::string_view(fallback) : std::string_view(line));
    return lineBuffer;
}

// Reads like "%d", but a number beyond the int32 range is clamped instead of undefined.
int32_t inputInt(const char* prompt, const char* defaultText)
{
    return static_cast<int32_t>(parseInteger(inputText(prompt, defaultText), INT32_MIN, INT32_MAX).value);
}

int32_t inputIntDefault(const char* prompt, int32_t defaultValue)
{
    char text[16];
    // The default makes a round trip as text: 5 is shown as "[5] ", and plain Enter parses "5"
    // back to 5.
    std::snprintf(text, sizeof(text), "%d", defaultValue);
    return inputInt(prompt, text);
}

} // namespace QV::Console
