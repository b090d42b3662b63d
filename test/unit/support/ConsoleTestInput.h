// Keys for the console stand-in in tests: a pipe becomes the console input for the life of
// the object, and what the test types is written into it.
#pragma once

#include <conio.h>

#include <string_view>

#include <unistd.h>

class ConsoleTestInput {
public:
    ConsoleTestInput()
    {
        if (pipe(m_fds) != 0) {
            m_fds[0] = m_fds[1] = -1;
        }
        m_previous = setConsoleInputFd(m_fds[0]);
    }
    ~ConsoleTestInput()
    {
        setConsoleInputFd(m_previous);
        closeInput();
        if (m_fds[0] >= 0) {
            close(m_fds[0]);
        }
    }
    ConsoleTestInput(const ConsoleTestInput&) = delete;
    ConsoleTestInput& operator=(const ConsoleTestInput&) = delete;

    // Bytes as the operator types them (keep them below the pipe's capacity).
    bool type(std::string_view keys)
    {
        return m_fds[1] >= 0 && write(m_fds[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // End of input: the typist leaves.
    void closeInput()
    {
        if (m_fds[1] >= 0) {
            close(m_fds[1]);
            m_fds[1] = -1;
        }
    }

private:
    int m_fds[2]{-1, -1};
    int m_previous = 0;
};
