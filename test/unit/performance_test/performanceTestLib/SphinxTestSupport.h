// Shared set-up of the SphinxLib tests: a camera set named by QV_SIM_CAMERAS, a clean library
// and legacy record, short waits and a scratch directory.
#pragma once

#include "PerformanceTestSphinx.h"
#include "ShortWaits.h"
#include "performanceTestLib/LegacyParameters.h"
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

// A small line-scan camera: 64 x 16 Mono8, so a step yields images within milliseconds.
inline TestSupport::Camera lineScanCamera()
{
    return TestSupport::Camera()
        .name("SimCam L64")
        .identifier("SIML00042")
        .profile("linescan")
        .width(64)
        .height(16)
        .pixelFormat("Mono8")
        .lineTime(100.0);
}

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

class SphinxFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        SphinxSim::reset();
        SphinxSim::setImageTimeout(std::chrono::milliseconds(200));
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::LegacyParameters{};
    }

    void TearDown() override
    {
        SphinxSim::reset();
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::LegacyParameters{};
        std::filesystem::current_path(m_previousDir);
    }

public:
    // Writes the camera set and points QV_SIM_CAMERAS at it.
    void useCameras(const TestSupport::CameraSet& cameras)
    {
        m_cameraFile.reset();
        m_cameraFile.emplace(cameras);
    }
    void useNoCamera() { setenv(SphinxSim::cameraSetVariable, "", 1); }

    const std::filesystem::path& dir() const { return m_dir.path(); }

    // The bitmap of a step of a run in the test's directory.
    std::filesystem::path bitmapOf(int step) const { return m_dir.path() / ("image0" + std::to_string(step) + ".bmp"); }

private:
    // The scratch directory is the working directory of the test; the camera-set variable is
    // put back as it was when the test ends.
    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnv m_cameras{SphinxSim::cameraSetVariable};
    std::optional<TestSupport::CameraSetFile> m_cameraFile;
    std::filesystem::path m_previousDir;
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
