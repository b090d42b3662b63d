// The SphinxLib stand-in as a test sets it up: a small line-scan camera, a camera set that
// QV_SIM_CAMERAS names, a clean library and a scratch working directory. The tests of the
// GigE Vision library source build on it.
#pragma once

#include "sphinx/SphinxSim.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace SphinxSimTest {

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

class SphinxSimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        SphinxSim::reset();
        SphinxSim::setImageTimeout(std::chrono::milliseconds(200));
    }

    void TearDown() override
    {
        SphinxSim::reset();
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

private:
    // The scratch directory is the working directory of the test; the camera-set variable is
    // put back as it was when the test ends.
    TestSupport::TempDir m_dir;
    TestSupport::ScopedEnv m_cameras{SphinxSim::cameraSetVariable};
    std::optional<TestSupport::CameraSetFile> m_cameraFile;
    std::filesystem::path m_previousDir;
};

} // namespace SphinxSimTest
