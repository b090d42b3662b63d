/*
 * Runs the three steps of a performance test so that anything the InitIntern, ProcessIntern and
 * FinishIntern hooks throw becomes an error line on stderr and a false return. Init has to succeed
 * first, as it sets m_initialised; without that, Process and Finish print their banner, skip the
 * hook and still return true. The two check helpers print nonzero codes in the same line format,
 * and the throwing one raises the Exception type that runHook turns back into text.
 */
#include "performanceTestLib/Source.h"

#include <fmt/format.h>

#include <iostream>

namespace QV::PerformanceTest {

namespace {

void printBanner(std::string_view banner)
{
    std::cout << "Info: " << banner << std::endl;
}

// Runs a hook and turns whatever it raises into the error text; empty text means success.
template <typename Hook>
bool runHook(Hook&& hook, std::string& errorText)
{
    try {
        hook();
        return true;
    } catch (const Exception& e) {
        errorText = e.what();
    } catch (...) {
        errorText = "Unknown Exception";
    }
    return false;
}

} // namespace

void Source::printErrorLine(std::string_view text, const std::source_location& location)
{
    std::cerr << fmt::format("Error: {}, Function: {}, Line: {}", text, location.function_name(), location.line())
              << std::endl;
}

bool Source::Init()
{
    // Taken here and not inside runHook, so that the error line names this function instead of the
    // helper.
    const auto location = std::source_location::current();
    std::string errorText;
    printBanner("Initialise Performance Test");
    const bool ok = runHook([this] { InitIntern(); }, errorText);
    if (ok) {
        m_initialised = true;
    } else {
        printErrorLine(errorText, location);
    }
    return ok;
}

bool Source::Process(std::string& result)
{
    const auto location = std::source_location::current();
    std::string errorText;
    printBanner("Run Acquisition");
    bool ok = true;
    if (m_initialised) {
        ok = runHook([this, &result] { ProcessIntern(result); }, errorText);
    }
    if (!ok) {
        printErrorLine(errorText, location);
    }
    return ok;
}

bool Source::Finish()
{
    const auto location = std::source_location::current();
    std::string errorText;
    printBanner("Finish Performance Test");
    bool ok = true;
    if (m_initialised) {
        ok = runHook([this] { FinishIntern(m_reportFile); }, errorText);
    }
    if (!ok) {
        printErrorLine(errorText, location);
    }
    return ok;
}

void Source::checkError(int32_t code, std::string_view message, std::source_location location)
{
    if (code != 0) {
        printErrorLine(fmt::format("{}, {}", code, message), location);
    }
}

void Source::checkErrorThrow(int32_t code, std::string_view message, std::source_location location)
{
    if (code != 0) {
        // Printed before the throw, so a code raised inside a hook appears twice: here with the
        // given location, then from the wrapper with its own.
        printErrorLine(fmt::format("{}, {}", code, message), location);
        throw Exception(code, std::string(message));
    }
}

void Source::printWarning(std::string_view message)
{
    std::cout << "Warning: " << message << std::endl;
}

} // namespace QV::PerformanceTest
