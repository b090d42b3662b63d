// Shared set-up of the GigE Vision library source's tests: the stand-in's set-up, a clean legacy
// record and short waits.
#pragma once

#include "PerformanceTestSphinx.h"
#include "ShortWaits.h"
#include "performanceTestLib/LegacyParameters.h"
#include "platform/sphinx/SphinxSimTestSupport.h"
#include "sphinx/SphinxSim.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"
#include "support/TestWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>

namespace SphinxTest {

using SphinxSimTest::lineScanCamera;

// Opens the log on path, a file or a device, as a test sets it up; the log owns the descriptor.
inline bool openLogForTest(QV::PerformanceTest::LegacyLogFile& log, const std::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return false;
    }
    log.adopt(descriptor);
    return true;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Short waits for runs and sweeps: the rest before each step and the console check.
inline const QV::PerformanceTest::SweepClock quickClock = TestSupport::shortWaits(std::chrono::milliseconds(5));

class SphinxFixture : public SphinxSimTest::SphinxSimFixture {
protected:
    void SetUp() override
    {
        SphinxSimFixture::SetUp();
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::LegacyParameters{};
    }

    void TearDown() override
    {
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::LegacyParameters{};
        SphinxSimFixture::TearDown();
    }

public:
    // The bitmap of a step of a run in the test's directory.
    std::filesystem::path bitmapOf(int step) const { return dir() / ("image0" + std::to_string(step) + ".bmp"); }
};

// Standard output of a block, C library output included; the capture always ends.
class StdoutCapture {
public:
    std::string text()
    {
        std::fflush(stdout);
        return m_capture.take();
    }

private:
    int m_flushed = std::fflush(stdout); // what was printed before is not captured
    TestSupport::StdoutCapture m_capture;
};

} // namespace SphinxTest
