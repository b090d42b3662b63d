/*
 * Provides single-key console input and coloured output on a POSIX terminal. _kbhit() and _getch()
 * read from a descriptor that can be exchanged, and each switches a terminal to unbuffered input
 * only while it runs. The descriptor, the colours and the carriage return flag are atomics shared
 * by all threads. The flag carries over from one _getch() to the next and is cleared when input is
 * flushed or redirected. With a negative descriptor there is no input, and _getch() answers Enter
 * at once.
 */
#include <conio.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::atomic<int> inputFd{STDIN_FILENO};
std::atomic<uint16_t> textAttributes{ConsoleColour::Default};
// A CR LF pair from a file or pipe is one Enter, not two.
std::atomic<bool> lastWasCarriageReturn{false};

constexpr int enterKey = 13;
constexpr int backspaceKey = 8;

// Keys one at a time and without echo while a terminal is read; restores the settings.
class UnbufferedInput {
public:
    explicit UnbufferedInput(int fd) : m_fd(fd)
    {
        if (isatty(fd) != 0 && tcgetattr(fd, &m_saved) == 0) {
            termios raw = m_saved;
            // ICANON would hold keys back until the line ends. ISIG is left alone, so Ctrl+C still
            // raises its signal.
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            // Only a change that succeeded is undone by the destructor; for a pipe or file it does
            // nothing.
            m_active = tcsetattr(fd, TCSANOW, &raw) == 0;
        }
    }
    ~UnbufferedInput()
    {
        if (m_active) {
            tcsetattr(m_fd, TCSANOW, &m_saved);
        }
    }
    UnbufferedInput(const UnbufferedInput&) = delete;
    UnbufferedInput& operator=(const UnbufferedInput&) = delete;

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

int unreadBytes(int fd)
{
    pollfd request{fd, POLLIN, 0};
    if (poll(&request, 1, 0) <= 0 || (request.revents & POLLNVAL) != 0 || (request.revents & POLLIN) == 0) {
        return 0;
    }
    // Readable also means end of input; only bytes still to read are a key.
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) {
        return 0;
    }
    return count;
}

// Returns 0 to 255, or -1 at the end of input or on an error. A read interrupted by a signal is
// repeated.
int readByte(int fd)
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1) {
            return byte;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

// ANSI numbers the colours with red as 1, green as 2 and blue as 4, so each bit is translated
// singly; red with green gives 3, yellow.
int ansiColour(uint16_t bits)
{
    return ((bits & ConsoleColour::Red) != 0 ? 1 : 0) | ((bits & ConsoleColour::Green) != 0 ? 2 : 0) |
           ((bits & ConsoleColour::Blue) != 0 ? 4 : 0);
}

} // namespace

int _kbhit()
{
    const int fd = inputFd.load();
    if (fd < 0) {
        return 0;
    }
    UnbufferedInput unbuffered(fd);
    return unreadBytes(fd) > 0 ? 1 : 0;
}

int _getch()
{
    const int fd = inputFd.load();
    if (fd < 0) {
        return enterKey;
    }
    UnbufferedInput unbuffered(fd);
    for (;;) {
        const int byte = readByte(fd);
        if (byte < 0) {
            lastWasCarriageReturn = false;
            return enterKey;
        }
        // The exchange reads the old flag and stores the new one in a single step. For "\r\n\n",
        // the first byte gives Enter, the second is skipped and clears the flag, and the third is
        // Enter again.
        const bool afterCarriageReturn = lastWasCarriageReturn.exchange(byte == '\r');
        if (byte == '\n' && afterCarriageReturn) {
            continue;
        }
        if (byte == '\n' || byte == '\r') {
            return enterKey;
        }
        // Many terminals send DEL, 127, for the Backspace key.
        if (byte == 127) {
            return backspaceKey;
        }
        return byte;
    }
}

void flushConsoleInput()
{
    const int fd = inputFd.load();
    if (fd < 0) {
        return;
    }
    if (isatty(fd) != 0) {
        tcflush(fd, TCIFLUSH);
    }
    // Only what waits now: a writer that goes on writing cannot keep this loop going.
    char discarded[256];
    for (int waiting = unreadBytes(fd); waiting > 0;) {
        const ssize_t got =
            read(fd, discarded, std::min<std::size_t>(static_cast<std::size_t>(waiting), sizeof discarded));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        waiting -= static_cast<int>(got);
    }
    lastWasCarriageReturn = false;
}

int _putch(int c)
{
    std::fputc(c, stdout);
    std::fflush(stdout);
    return c;
}

// Returns the previous descriptor, so a caller can restore it later.
int setConsoleInputFd(int fd)
{
    lastWasCarriageReturn = false;
    return inputFd.exchange(fd);
}

int consoleInputFd()
{
    return inputFd.load();
}

uint16_t getConsoleTextAttribute()
{
    return textAttributes.load();
}

std::string consoleColourEscape(uint16_t attributes)
{
    if (attributes == ConsoleColour::Default) {
        return "\x1b[0m";
    }
    const uint16_t foreground = attributes & 0x0F;
    const uint16_t background = (attributes >> 4) & 0x0F;
    // The leading 0 resets earlier colours. Bright red on blue becomes 90 + 1 and 40 + 4, so the
    // sequence ends in "[0;91;44m".
    std::string escape =
        fmt::format("\x1b[0;{}", ((foreground & ConsoleColour::Intensity) != 0 ? 90 : 30) + ansiColour(foreground));
    // Background 0 adds no code, which leaves the terminal's own background after the reset.
    if (background != 0) {
        escape +=
            fmt::format(";{}", ((background & ConsoleColour::Intensity) != 0 ? 100 : 40) + ansiColour(background));
    }
    return escape + "m";
}

void setConsoleTextAttribute(uint16_t attributes)
{
    textAttributes = attributes;
    std::fputs(consoleColourEscape(attributes).c_str(), stdout);
    std::fflush(stdout);
}
