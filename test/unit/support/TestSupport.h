// Scoped pieces that many unit tests share: environment variables, scratch directories,
// captured console and typed standard input.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Puts an environment variable back as it was when the object was made.
class ScopedEnv {
public:
    // Only keeps the current state, for code under test that changes the variable itself.
    explicit ScopedEnv(std::string name) : m_name(std::move(name))
    {
        if (const char* old = std::getenv(m_name.c_str())) {
            m_saved = old;
        }
    }
    // Sets the variable for the scope; no value removes it.
    ScopedEnv(std::string name, const std::optional<std::string>& value) : ScopedEnv(std::move(name))
    {
        put(m_name, value);
    }
    ~ScopedEnv() { put(m_name, m_saved); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void put(const std::string& name, const std::optional<std::string>& value)
    {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

    std::string m_name;
    std::optional<std::string> m_saved;
};

// A folder of a name no other has, made below parent: the prefix and six characters.
inline std::filesystem::path makeScratchFolder(const std::filesystem::path& parent, const std::string& prefix)
{
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch folder " + pattern);
    }
    return pattern;
}

// Writes a file, creating the folders on its way; the bytes as they are.
inline void writeFile(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A fresh directory among the temporary files, removed with everything in it.
class TempDir {
public:
    TempDir() : m_path(makeScratchFolder(std::filesystem::temp_directory_path(), "unitTest")) {}
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Writes a file below the directory, creating the folders on its way.
    std::filesystem::path write(const std::string& name, const std::string& text) const
    {
        const auto file = m_path / name;
        writeFile(file, text);
        return file;
    }

private:
    std::filesystem::path m_path;
};

// Standard output and standard error of a scope.
struct Console {
    std::string out;
    std::string err;
};

// Captures standard output while it lives. googletest allows one capture at a time, so a
// capture left running (a failed ASSERT or an exception between its start and its end) would
// abort the whole binary at the next one; the destructor always ends it.
class StdoutCapture {
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture()
    {
        if (!m_taken) {
            testing::internal::GetCapturedStdout();
        }
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture and returns what was printed; later calls return an empty text.
    std::string take()
    {
        if (m_taken) {
            return {};
        }
        m_taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool m_taken = false;
};

// The same for standard error.
class StderrCapture {
public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    ~StderrCapture()
    {
        if (!m_taken) {
            testing::internal::GetCapturedStderr();
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string take()
    {
        if (m_taken) {
            return {};
        }
        m_taken = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool m_taken = false;
};

inline Console captureConsole(const std::function<void()>& body)
{
    StdoutCapture out;
    StderrCapture err;
    body();
    Console console;
    console.err = err.take();
    console.out = out.take();
    return console;
}

// Runs f and returns the assertion results it reported instead of letting them fail this test.
inline std::vector<testing::TestPartResult> capturedResults(const std::function<void()>& f)
{
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        f();
    }
    std::vector<testing::TestPartResult> out;
    for (int i = 0; i < results.size(); ++i) {
        out.push_back(results.GetTestPartResult(i));
    }
    return out;
}

// What std::cin delivers while the object lives; the text's end is the end of input. The
// action runs when the first answer is read, which lets a test act between two steps.
class TypedAnswers : public std::streambuf {
public:
    explicit TypedAnswers(std::string text, std::function<void()> onFirstRead = {})
        : m_text(std::move(text)), m_onFirstRead(std::move(onFirstRead)), m_previous(std::cin.rdbuf(this))
    {
    }
    ~TypedAnswers() override
    {
        std::cin.rdbuf(m_previous);
        std::cin.clear();
    }
    TypedAnswers(const TypedAnswers&) = delete;
    TypedAnswers& operator=(const TypedAnswers&) = delete;

protected:
    int_type underflow() override
    {
        if (m_onFirstRead) {
            std::exchange(m_onFirstRead, {})();
        }
        if (!m_started) {
            m_started = true;
            setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        }
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    std::string m_text;
    std::function<void()> m_onFirstRead;
    std::streambuf* m_previous;
    bool m_started = false;
};

} // namespace TestSupport
