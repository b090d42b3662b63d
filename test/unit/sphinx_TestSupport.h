// Shared set-up of the SphinxLib tests: a camera set written to a file and named by
// QV_SIM_CAMERAS, a clean library and legacy record, short waits and a scratch directory.
#pragma once

#include "LegacyParameters.h"
#include "PerformanceTestSphinx.h"
#include "SphinxSim.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace SphinxTest {

// A small line-scan camera: 64 x 16 Mono8, so a step yields images within milliseconds.
inline std::string lineScanCamera(const std::string& extra = "")
{
    return "[[camera]]\n"
           "name = \"SimCam L64\"\n"
           "identifier = \"SIML00042\"\n"
           "profile = \"linescan\"\n"
           "width = 64\n"
           "height = 16\n"
           "pixel_format = \"Mono8\"\n"
           "line_time = 100.0\n" +
           extra;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SphinxFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* previous = std::getenv(SphinxSim::cameraSetVariable);
        if (previous != nullptr) {
            m_previousCameras = previous;
        }
        m_previousDir = std::filesystem::current_path();
        m_dir = std::filesystem::temp_directory_path() /
                ("sphinx_test_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::filesystem::current_path(m_dir);
        SphinxSim::reset();
        SphinxSim::setImageTimeout(std::chrono::milliseconds(200));
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::LegacyParameters{};
        QV::PerformanceTest::Sphinx::sphinxTiming() = {std::chrono::milliseconds(5), std::chrono::milliseconds(5)};
    }

    void TearDown() override
    {
        SphinxSim::reset();
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::LegacyParameters{};
        QV::PerformanceTest::Sphinx::sphinxTiming() = {};
        if (m_previousCameras) {
            setenv(SphinxSim::cameraSetVariable, m_previousCameras->c_str(), 1);
        } else {
            unsetenv(SphinxSim::cameraSetVariable);
        }
        std::filesystem::current_path(m_previousDir);
        std::filesystem::remove_all(m_dir);
    }

public:
    // Writes the camera set and points QV_SIM_CAMERAS at it.
    void useCameras(const std::string& toml)
    {
        const auto path = m_dir / "cameras.toml";
        std::ofstream(path) << toml;
        setenv(SphinxSim::cameraSetVariable, path.c_str(), 1);
    }
    void useNoCamera() { setenv(SphinxSim::cameraSetVariable, "", 1); }

    const std::filesystem::path& dir() const { return m_dir; }

protected:
private:
    std::optional<std::string> m_previousCameras;
    std::filesystem::path m_previousDir;
    std::filesystem::path m_dir;
};

// Standard output of a block, C library output included.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
    }
    std::string text()
    {
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

} // namespace SphinxTest
