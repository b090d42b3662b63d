// Common life cycle of every acquisition source and the error helpers the sources share.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <source_location>
#include <string>
#include <string_view>

namespace QV::PerformanceTest {

// What the test program drives: Init, Process and Finish, in this order.
class ISource {
public:
    virtual bool Init() = 0;
    // result may receive the path of the file the source writes.
    virtual bool Process(std::string& result) = 0;
    virtual bool Finish() = 0;
    virtual ~ISource() = default;
};

// The one exception type of the library; raised by Source::checkErrorThrow.
class Exception : public std::exception {
public:
    Exception(int32_t code, const std::string& message) : m_message(message), m_code(code) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    int32_t code() const noexcept { return m_code; }

private:
    std::string m_message;
    int32_t m_code;
};

// Implements the life cycle once: banner, hook, error capture, error line, result.
// Sources override only the hooks.
class Source : public ISource {
public:
    bool Init() final;
    bool Process(std::string& result) final;
    bool Finish() final;
    ~Source() override = default;

    // "Error: <code>, <message>, Function: <function>, Line: <line>" on standard error
    // when code is not 0.
    static void checkError(int32_t code, std::string_view message,
                           std::source_location location = std::source_location::current());
    // As checkError, then throws Exception(code, message).
    static void checkErrorThrow(int32_t code, std::string_view message,
                                std::source_location location = std::source_location::current());
    // "Warning: <message>" on standard output.
    static void printWarning(std::string_view message);

protected:
    virtual void InitIntern() {}
    virtual void ProcessIntern(std::string& result) = 0;
    virtual void FinishIntern(std::ofstream& reportFile) { (void)reportFile; }

    bool m_initialised = false;
    // Handed to FinishIntern, as the life cycle has it. The SDK source writes its report through
    // the file it created exclusively at Init instead, so that it never opens the report's name
    // a second time; no source writes to this stream.
    std::ofstream m_reportFile;
    std::string m_reportFilePath;

private:
    static void printErrorLine(std::string_view text, const std::source_location& location);
};

} // namespace QV::PerformanceTest
