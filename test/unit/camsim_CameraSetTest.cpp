// Camera-set descriptions and the camera model built from them.
#include "Camera.h"
#include "CameraSetParser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

// Checks three stages of a simulated camera: TOML text parsed into a CameraSet, a CameraConfig
// turned into a Camera whose features are written and read by name, and the timing and packet
// counts that follow from its settings. Parser failures arrive as a CameraSetError, whose kind
// separates an unreadable file from invalid content and whose message names the source. The camera
// tests skip the parser and adjust defaultCamera() in code. Exposure and line times are given in
// microseconds, while framePeriod() is compared as a chrono duration. The example path is built
// from __FILE__, so the data directory has to stay beside this source.
const std::filesystem::path exampleFile =
    std::filesystem::path(__FILE__).parent_path() / "data" / "camera_set_example.toml";

TEST(CamsimCameraSet, ExampleFileGivesEveryKeyItsValueAndDefaultsTheRest)
{
    const CamSim::CameraSet set = CamSim::parseCameraSetFile(exampleFile);
    EXPECT_EQ(set.tlName, "Example GigE Vision Simulator");
    // Ends the test on a wrong count, because both elements are accessed by index below.
    ASSERT_EQ(set.cameras.size(), 2u);
    const CamSim::CameraConfig& area = set.cameras[0];
    EXPECT_EQ(area.name, "Example Area");
    EXPECT_EQ(area.profile, CamSim::Profile::Area);
    EXPECT_EQ(area.width.value, 640);
    EXPECT_EQ(area.widthIncrement, 16);
    EXPECT_EQ(area.height.max, CamSim::defaultCamera().height.max) << "missing key keeps the default";
    EXPECT_EQ(area.pixelFormat, "RGB8");
    EXPECT_EQ(area.frameRate.max, 60.0);
    EXPECT_EQ(area.writeStatus.at("InfoBlockMode"), -104);
    EXPECT_EQ(area.faults.dropEvery, 7u);
    EXPECT_EQ(area.faults.seed, 42u);
    const CamSim::CameraConfig& line = set.cameras[1];
    EXPECT_EQ(line.profile, CamSim::Profile::LineScan);
    EXPECT_EQ(line.lineTimeFixed, 25.0);
    // The first camera has faults configured, so this also shows that its fault settings do not
    // carry over to the second.
    EXPECT_FALSE(line.faults.any());
    EXPECT_EQ(line.identifier, "EXL-2");
}

TEST(CamsimCameraSet, UnreadableFileIsAnErrorNamingIt)
{
    try {
        CamSim::parseCameraSetFile("/nonexistent/Missing.cti");
        // FAIL() returns from the test, so a call that does not throw ends here. An exception of
        // another type is not caught below and fails the test too.
        FAIL() << "no error";
    } catch (const CamSim::CameraSetError& error) {
        EXPECT_EQ(error.kind(), CamSim::CameraSetError::Kind::Unreadable);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/Missing.cti"), std::string::npos);
    }
}

TEST(CamsimCameraSet, BadValuesNameTheKey)
{
    // Pairs a camera set with the key its error must name. Several cases move a value together
    // with its limit, so that the limit itself is what gets rejected. The sizes sit at integer
    // bounds: 1431655766 x 3 bytes of RGB8 is 4294967298, just past 32 bits, while one pixel less
    // gives exactly 4294967295. 4000000000 still fits 32 bits as a Mono8 line, but squared it is
    // 1.6e19, beyond a signed 64-bit size, so there the height is blamed and not the width.
    const std::pair<const char*, const char*> cases[] = {
        {"[[camera]]\nexposure_time_min = 0.0\n", "camera[0].exposure_time_min"},
        {"[[camera]]\npacket_size_min = 36\n", "camera[0].packet_size_min"},
        {"[[camera]]\ntest_patterns = [\"Checkerboard\"]\n", "camera[0].test_patterns"},
        {"[[camera]]\n[camera.write_status]\nInfoBlockMode = 5\n", "camera[0].write_status.InfoBlockMode"},
        {"[[camera]]\n[camera.faults]\ndrop_every = -1\n", "camera[0].faults.drop_every"},
        {"tl_name = 3\n", "'tl_name'"},
        {"camera = 3\n", "'camera'"},
        // Geometry the camera cannot make: no line, or a line or frame beyond what records hold.
        {"[[camera]]\nheight = 0\nheight_min = 0\n", "camera[0].height_min"},
        {"[[camera]]\nheight = -1\nheight_min = -1\n", "camera[0].height_min"},
        {"[[camera]]\nwidth = 1431655766\nwidth_max = 1431655766\nwidth_inc = 1\npixel_format = \"RGB8\"\n",
         "camera[0].width_max"},
        {"[[camera]]\nwidth_max = 8589934592\npixel_formats = [\"Mono8\"]\n", "camera[0].width_max"},
        {"[[camera]]\nwidth_max = 4000000000\nheight_max = 4000000000\npixel_formats = [\"Mono8\"]\n",
         "camera[0].height_max"},
        // Times that are not finite and positive, or beyond the camera's clock.
        {"[[camera]]\nprofile = \"linescan\"\nline_time_max = 1e300\nline_time_fixed = 1e300\n",
         "camera[0].line_time_max"},
        {"[[camera]]\nline_time_fixed = 1e300\n", "camera[0].line_time_fixed"},
        {"[[camera]]\nline_time_fixed = -1.0\n", "camera[0].line_time_fixed"},
        {"[[camera]]\nline_time = 1e-300\nline_time_min = 1e-300\n", "camera[0].line_time_min"},
        {"[[camera]]\nexposure_time_max = 1e300\n", "camera[0].exposure_time_max"},
        {"[[camera]]\nframe_rate_max = 1e300\n", "camera[0].frame_rate_max"},
        {"[[camera]]\nframe_rate = 1e-300\nframe_rate_min = 1e-300\n", "camera[0].frame_rate_min"},
        {"[[camera]]\nexposure_time = inf\n", "camera[0].exposure_time"},
    };
    for (const auto& [text, key] : cases) {
        try {
            CamSim::parseCameraSet(text, "set.cti");
            // ADD_FAILURE() does not return, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << text;
        } catch (const CamSim::CameraSetError& error) {
            EXPECT_EQ(error.kind(), CamSim::CameraSetError::Kind::Invalid);
            EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("set.cti"), std::string::npos) << error.what();
        }
    }
}

TEST(CamsimCamera, FramePeriodFollowsTheProfile)
{
    CamSim::Camera area(CamSim::defaultCamera(CamSim::Profile::Area));
    // 100000 us of exposure outlast the interval of the default frame rate, so the exposure sets
    // the period.
    ASSERT_EQ(area.setFloat("ExposureTime", 100000.0), CamSim::FeatureError::None);
    EXPECT_EQ(area.framePeriod(), 100ms);
    // With a short exposure the rate takes over: 1 s / 50 = 20 ms is longer than 100 us, and the
    // longer of the two is the period.
    ASSERT_EQ(area.setFloat("ExposureTime", 100.0), CamSim::FeatureError::None);
    ASSERT_EQ(area.setFloat("AcquisitionFrameRate", 50.0), CamSim::FeatureError::None);
    EXPECT_EQ(area.framePeriod(), 20ms) << "bounded by the frame rate";

    CamSim::Camera line(CamSim::defaultCamera(CamSim::Profile::LineScan));
    ASSERT_EQ(line.setInt("Height", 1000), CamSim::FeatureError::None);
    // 1000 lines x 50 us = 50000 us, which is the 50 ms expected below.
    ASSERT_EQ(line.setFloat("AcquisitionLineTime", 50.0), CamSim::FeatureError::None);
    EXPECT_EQ(line.framePeriod(), 50ms) << "Height x line time";
    // The line-scan profile has no such feature, so the write reports NotFound instead of being
    // accepted without effect.
    EXPECT_EQ(line.setFloat("AcquisitionFrameRate", 10.0), CamSim::FeatureError::NotFound);
}

TEST(CamsimCamera, CameraWithoutItsTimingFeaturesKeepsTheCameraSetsTiming)
{
    // A line-rate camera: its frame period is Height / AcquisitionLineRate.
    CamSim::CameraConfig lineRate = CamSim::defaultCamera(CamSim::Profile::LineScan);
    lineRate.omittedFeatures = {"AcquisitionLineTime", "AcquisitionLineTimeMin"};
    CamSim::Camera line(lineRate);
    // 8 lines at 1000 lines per second take 8 ms.
    ASSERT_EQ(line.setInt("Height", 8), CamSim::FeatureError::None);
    ASSERT_EQ(line.setFloat("AcquisitionLineRate", 1000.0), CamSim::FeatureError::None);
    EXPECT_EQ(line.framePeriod(), 8ms);
    lineRate.lineTimeFixed = 40.0;
    CamSim::Camera fixed(lineRate);
    ASSERT_EQ(fixed.setInt("Height", 100), CamSim::FeatureError::None);
    // The write succeeds although the fixed time overrides it: 1000000 / 40 us reads back as 25000
    // Hz, and 100 lines x 40 us make 4 ms. Had the written 1000 Hz stayed in force, the period
    // would be 100 ms.
    ASSERT_EQ(fixed.setFloat("AcquisitionLineRate", 1000.0), CamSim::FeatureError::None);
    double rate = 0.0;
    ASSERT_EQ(fixed.getFloat("AcquisitionLineRate", rate), CamSim::FeatureError::None);
    EXPECT_DOUBLE_EQ(rate, 25000.0) << "a fixed line time also ends a line-rate write";
    EXPECT_EQ(fixed.framePeriod(), 4ms);

    // An area camera without exposure time and frame rate runs at its camera set's exposure.
    CamSim::CameraConfig bare = CamSim::defaultCamera(CamSim::Profile::Area);
    bare.omittedFeatures = {"ExposureTime", "AcquisitionFrameRate"};
    // Set on the configuration, since the feature that could change it is omitted; 2000 us give
    // the 2 ms.
    bare.exposureTime.value = 2000.0;
    EXPECT_EQ(CamSim::Camera(bare).framePeriod(), 2ms);
}

TEST(CamsimCamera, FrameSetupCountsPacketsFromThePacketSize)
{
    struct Case {
        int64_t width;
        int64_t height;
        int64_t packetSize;
        uint64_t packets;
    };
    // The counts fit 36 bytes of each packet carrying no image data. At one byte per pixel,
    // 1048576 / (1500 - 36) is 716.2 and rounds up to 717, and 1048576 / 8964 rounds up to 117.
    // 1080 / 540 is exactly 2 and must not gain a third packet, while 8 bytes still need a whole
    // one.
    for (const Case c : {Case{1024, 1024, 1500, 717}, Case{1024, 1024, 9000, 117}, Case{8, 1, 576, 1}, Case{1080, 1, 576, 2}}) {
        CamSim::CameraConfig config = CamSim::defaultCamera();
        config.width.value = c.width;
        config.height.value = c.height;
        config.packetSize.value = c.packetSize;
        const CamSim::FrameSetup setup = CamSim::Camera(config).frameSetup();
        EXPECT_EQ(setup.packetsPerFrame(), c.packets) << c.width << "x" << c.height << " in " << c.packetSize;
    }
}

} // namespace
