#include "ConsoleInput.h"

#include "conio.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace QV::PerformanceTest {

namespace {

constexpr std::size_t bufferSize = 4096;
constexpr std::size_t maxLength = 255;
constexpr int keyBackspace = 8;
constexpr int keyEnter = 13;

char lineBuffer[bufferSize];

bool printable(int key)
{
    return key >= 0 && key <= UCHAR_MAX && std::isprint(key) != 0;
}

const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

const char* inputText(const char* prompt, const char* defaultText)
{
    const char* fallback = orEmpty(defaultText);
    std::printf("%s", orEmpty(prompt));
    if (*fallback != '\0') {
        std::printf("[%s] ", fallback);
    }
    std::fflush(stdout);

    std::size_t length = 0;
    for (;;) {
        const int key = _getch();
        if (printable(key)) {
            _putch(key);
        }
        if (key == keyBackspace) {
            if (length > 0) {
                --length;
                std::printf("\b \b");
                std::fflush(stdout);
            }
            continue;
        }
        if (key == keyEnter || length >= maxLength) {
            break;
        }
        if (printable(key)) {
            lineBuffer[length++] = static_cast<char>(key);
        }
    }
    std::printf("\n");
    std::fflush(stdout);

    if (length > 0) {
        lineBuffer[length] = '\0';
    } else {
        std::strncpy(lineBuffer, fallback, bufferSize - 1);
        lineBuffer[bufferSize - 1] = '\0';
    }
    return lineBuffer;
}

// Reads like "%d", but a number beyond the int32 range is clamped instead of undefined.
int32_t inputInt(const char* prompt, const char* defaultText)
{
    const char* text = inputText(prompt, defaultText);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text) {
        return 0;
    }
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

int32_t inputIntDefault(const char* prompt, int32_t defaultValue)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", defaultValue);
    return inputInt(prompt, text);
}

void printKsError(KSError error, const char* command, const char* message)
{
    if (error == KS_OK) {
        return;
    }
    const uint16_t previous = getConsoleTextAttribute();
    setConsoleTextAttribute(ConsoleColour::BrightRed);
    const char* text = nullptr;
    kernelGetErrorText(error, &text, 0);
    std::printf("ERROR (%08X = '%s') -\n  %s: %s\n", error, orEmpty(text), orEmpty(command), orEmpty(message));
    std::fflush(stdout);
    setConsoleTextAttribute(previous);

    const char* description = nullptr;
    if (kernelGetErrorDescription(error, command, &description, 0) == KS_OK) {
        std::printf("%s\n", orEmpty(description));
    }
    std::fflush(stdout);
}

} // namespace QV::PerformanceTest
