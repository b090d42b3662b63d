// The console calls of the original platform over termios and ANSI escapes.
//
// Input comes from the console input descriptor, standard input (0) unless changed with
// setConsoleInputFd; tests hand it the read end of a pipe or an open file to type keys.
// A key is waiting only when that descriptor has unread bytes: end of input, a closed or
// missing descriptor is never a key press. On a terminal, keys are read one at a time
// without echo. Keys arrive as the original console delivers them: Enter as 13 ('\r'),
// Backspace as 8. At end of input (or on a read error) _getch answers 13, so a line entry
// ends as if Enter were pressed and no prompt can spin or hang.
#pragma once

#include <cstdint>
#include <string>

// Nonzero when a key is waiting; the key is not read.
int _kbhit();
// One key, no echo; 13 at end of input.
int _getch();
// Writes one character to standard output; returns it.
int _putch(int c);
// The console's FlushConsoleInputBuffer: discards every byte already waiting, so the rest of a
// key that sends several (Enter after a letter, arrow and function keys) is not read as keys.
void flushConsoleInput();

// Makes fd the console input; returns the previous one. The caller keeps fd open while it
// is in use and sets the previous one back.
int setConsoleInputFd(int fd);
int consoleInputFd();

// Text attributes as the original console knows them: bits 0-2 blue, green, red, bit 3
// intensity (foreground); bits 4-7 the same for the background. 7 is the default grey.
namespace ConsoleColour {
constexpr uint16_t Blue = 0x1;
constexpr uint16_t Green = 0x2;
constexpr uint16_t Red = 0x4;
constexpr uint16_t Intensity = 0x8;
constexpr uint16_t Default = Red | Green | Blue;
constexpr uint16_t BrightRed = Red | Intensity; // 12
} // namespace ConsoleColour

// The attributes last set (Default at start).
uint16_t getConsoleTextAttribute();
// Switches the colours of standard output's following text with an ANSI escape (written
// also when standard output is no terminal, so a captured output shows the colour change).
void setConsoleTextAttribute(uint16_t attributes);
// The ANSI escape that setConsoleTextAttribute writes for the attributes.
std::string consoleColourEscape(uint16_t attributes);
