// Camera-set descriptions and the camera model built from them.
#include "camsim/Camera.h"
#include "camsim/CameraSetSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

std::string repeated(const std::string& text, std::size_t times)
{
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

const std::filesystem::path exampleFile =
    std::filesystem::path(__FILE__).parent_path() / "data" / "camera_set_example.toml";

TEST(CamsimCameraSet, ExampleFileGivesEveryKeyItsValueAndDefaultsTheRest)
{
    const CamSim::CameraSet set = CamSim::parseCameraSetFile(exampleFile);
    EXPECT_EQ(set.tlName, "Example GigE Vision Simulator");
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
    EXPECT_FALSE(line.faults.any());
    EXPECT_EQ(line.identifier, "EXL-2");
}

TEST(CamsimCameraSet, UnreadableFileIsAnErrorNamingIt)
{
    try {
        CamSim::parseCameraSetFile("/nonexistent/Missing.cti");
        FAIL() << "no error";
    } catch (const CamSim::CameraSetError& error) {
        EXPECT_EQ(error.kind(), CamSim::CameraSetError::Kind::Unreadable);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/Missing.cti"), std::string::npos);
    }
}

TEST(CamsimCameraSet, BadValuesNameTheKey)
{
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
            ADD_FAILURE() << "no error for " << text;
        } catch (const CamSim::CameraSetError& error) {
            EXPECT_EQ(error.kind(), CamSim::CameraSetError::Kind::Invalid);
            EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("set.cti"), std::string::npos) << error.what();
        }
    }
}

// What a camera could not keep: registers beyond 32 bits, values off their grid, frames shorter
// than the camera's shortest period, two cameras that cannot be told apart, keys nested deeper
// than the parser's stack allows. The key ends with its quote, so "width" is not "width_max".
TEST(CamsimCameraSet, WhatTheCameraCannotKeepIsRefusedNamingTheKey)
{
    const std::pair<std::string, std::string> cases[] = {
        {"[[camera]]\nheartbeat_timeout_min = -9223372036854775808\n", "camera[0].heartbeat_timeout_min'"},
        {"[[camera]]\nheartbeat_timeout = -5\nheartbeat_timeout_min = -5\n", "camera[0].heartbeat_timeout_min'"},
        {"[[camera]]\nheartbeat_timeout_max = 4294967296\n", "camera[0].heartbeat_timeout_max'"},
        {"[[camera]]\npacket_size_max = 4294967300\n", "camera[0].packet_size_max'"},
        {"[[camera]]\nwidth_inc = 4294967296\n", "camera[0].width_inc'"},
        {"[[camera]]\nheight_min = -1\nheight = 1\n", "camera[0].height_min'"},
        {"[[camera]]\npacket_size_min = 577\n", "camera[0].packet_size_max'"},
        {"[[camera]]\npacket_size = 1502\n", "camera[0].packet_size'"},
        {"[[camera]]\nwidth_inc = 16\n", "camera[0].width_max'"},
        {"[[camera]]\nwidth = 1004\nwidth_max = 1032\nwidth_inc = 16\n", "camera[0].width'"},
        {"[[camera]]\nheight_inc = 3\nheight_max = 7\nheight = 5\n", "camera[0].height'"},
        {"[[camera]]\nprofile = \"linescan\"\nline_time_min = 0.5\n", "camera[0].line_time_min'"},
        {"[[camera]]\nprofile = \"linescan\"\nline_time_min = 0.001\nheight_min = 999\n", "camera[0].line_time_min'"},
        {"[[camera]]\nexposure_time_min = 0.5\nomit = [\"AcquisitionFrameRate\"]\n", "camera[0].exposure_time_min'"},
        {"[[camera]]\nidentifier = \"X\"\n[[camera]]\n[[camera]]\nidentifier = \"X\"\n", "camera[2].identifier'"},
        {"[[camera]]\n[[camera]]\nidentifier = \"SIMA00001\"\n", "camera[1].identifier'"},
        {"x" + repeated(".a", 100000) + " = 1\n", "line 1:"},
        {"tl_name = \"a.b\"\n[[camera]]\n[camera" + repeated(".a", 40) + "]\n", "line 3:"},
    };
    for (const auto& [text, key] : cases) {
        try {
            CamSim::parseCameraSet(text, "set.cti");
            ADD_FAILURE() << "no error for " << text.substr(0, 120);
        } catch (const CamSim::CameraSetError& error) {
            EXPECT_EQ(error.kind(), CamSim::CameraSetError::Kind::Invalid);
            EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("set.cti"), std::string::npos) << error.what();
        }
    }
}

// The edges of what the camera keeps are accepted and simulated as their features say.
TEST(CamsimCameraSet, EdgesTheCameraCanKeepAreAccepted)
{
    using CamSim::FeatureError;
    const auto only = [](const std::string& text) {
        const CamSim::CameraSet set = CamSim::parseCameraSet(text, "set.cti");
        EXPECT_EQ(set.cameras.size(), 1u);
        return std::make_unique<CamSim::Camera>(set.cameras.at(0));
    };
    // A grid that starts off a multiple of 4 reaches its maximum.
    auto packets = only("[[camera]]\npacket_size_min = 577\npacket_size = 1501\npacket_size_max = 8997\n");
    EXPECT_EQ(packets->setInt("GevSCPSPacketSize", 8997), FeatureError::None);
    EXPECT_EQ(packets->setInt("GevSCPSPacketSize", 8996), FeatureError::OutOfRange);
    auto registers = only("[[camera]]\nheartbeat_timeout_max = 4294967295\nheartbeat_timeout_min = 0\n");
    EXPECT_EQ(registers->setInt("GevHeartbeatTimeout", 4294967295), FeatureError::None);
    // The shortest line-scan frame is exactly the camera's shortest period.
    auto fast = only("[[camera]]\nprofile = \"linescan\"\nline_time_min = 0.5\nheight_min = 2\n");
    ASSERT_EQ(fast->setInt("Height", 2), FeatureError::None);
    ASSERT_EQ(fast->setFloat("AcquisitionLineTime", 0.5), FeatureError::None);
    EXPECT_EQ(fast->framePeriod(), 1us);
    // An exposure shorter than a frame, where the frame rate bounds the period.
    auto area = only("[[camera]]\nexposure_time_min = 0.5\nexposure_time = 0.5\n");
    EXPECT_EQ(area->framePeriod(), 1ms);
    // Dots in texts and comments are no keys.
    const std::string dots = repeated(".a", 100);
    const CamSim::CameraSet set =
        CamSim::parseCameraSet("tl_name = \"" + dots + "\" # " + dots + "\n[[camera]]\nname = '''\n" + dots +
                                   "'''\nvendor = \"\\\"" + dots + "\"\n",
                               "set.cti");
    EXPECT_EQ(set.tlName, dots);
    EXPECT_EQ(set.cameras.at(0).name, dots);
    EXPECT_EQ(set.cameras.at(0).vendor, "\"" + dots);
}

TEST(CamsimFeature, IntegerWritesKeepToTheIncrementForAnyLimits)
{
    CamSim::Feature wide;
    wide.name = "Wide";
    wide.intMin = INT64_MIN;
    wide.intMax = INT64_MAX;
    wide.intIncrement = 3;
    wide.intValue = INT64_MIN;
    CamSim::FeatureTable table;
    table.add(wide);
    // 2^64 - 1 and 2^63 + 1 are multiples of 3, 2^63 and 2^63 - 1 are not.
    const std::pair<int64_t, CamSim::FeatureError> cases[] = {
        {INT64_MIN, CamSim::FeatureError::None},
        {INT64_MIN + 3, CamSim::FeatureError::None},
        {INT64_MIN + 1, CamSim::FeatureError::OutOfRange},
        {INT64_MAX, CamSim::FeatureError::None},
        {1, CamSim::FeatureError::None},
        {0, CamSim::FeatureError::OutOfRange},
        {-1, CamSim::FeatureError::OutOfRange},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(table.setInt("Wide", value), expected) << value;
    }
}

TEST(CamsimCamera, FramePeriodFollowsTheProfile)
{
    CamSim::Camera area(CamSim::defaultCamera(CamSim::Profile::Area));
    ASSERT_EQ(area.setFloat("ExposureTime", 100000.0), CamSim::FeatureError::None);
    EXPECT_EQ(area.framePeriod(), 100ms);
    ASSERT_EQ(area.setFloat("ExposureTime", 100.0), CamSim::FeatureError::None);
    ASSERT_EQ(area.setFloat("AcquisitionFrameRate", 50.0), CamSim::FeatureError::None);
    EXPECT_EQ(area.framePeriod(), 20ms) << "bounded by the frame rate";

    CamSim::Camera line(CamSim::defaultCamera(CamSim::Profile::LineScan));
    ASSERT_EQ(line.setInt("Height", 1000), CamSim::FeatureError::None);
    ASSERT_EQ(line.setFloat("AcquisitionLineTime", 50.0), CamSim::FeatureError::None);
    EXPECT_EQ(line.framePeriod(), 50ms) << "Height x line time";
    EXPECT_EQ(line.setFloat("AcquisitionFrameRate", 10.0), CamSim::FeatureError::NotFound);
}

TEST(CamsimCamera, CameraWithoutItsTimingFeaturesKeepsTheCameraSetsTiming)
{
    // A line-rate camera: its frame period is Height / AcquisitionLineRate.
    CamSim::CameraConfig lineRate = CamSim::defaultCamera(CamSim::Profile::LineScan);
    lineRate.omittedFeatures = {"AcquisitionLineTime", "AcquisitionLineTimeMin"};
    CamSim::Camera line(lineRate);
    ASSERT_EQ(line.setInt("Height", 8), CamSim::FeatureError::None);
    ASSERT_EQ(line.setFloat("AcquisitionLineRate", 1000.0), CamSim::FeatureError::None);
    EXPECT_EQ(line.framePeriod(), 8ms);
    lineRate.lineTimeFixed = 40.0;
    CamSim::Camera fixed(lineRate);
    ASSERT_EQ(fixed.setInt("Height", 100), CamSim::FeatureError::None);
    ASSERT_EQ(fixed.setFloat("AcquisitionLineRate", 1000.0), CamSim::FeatureError::None);
    double rate = 0.0;
    ASSERT_EQ(fixed.getFloat("AcquisitionLineRate", rate), CamSim::FeatureError::None);
    EXPECT_DOUBLE_EQ(rate, 25000.0) << "a fixed line time also ends a line-rate write";
    EXPECT_EQ(fixed.framePeriod(), 4ms);

    // An area camera without exposure time and frame rate runs at its camera set's exposure.
    CamSim::CameraConfig bare = CamSim::defaultCamera(CamSim::Profile::Area);
    bare.omittedFeatures = {"ExposureTime", "AcquisitionFrameRate"};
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
    for (const Case c :
         {Case{1024, 1024, 1500, 717}, Case{1024, 1024, 9000, 117}, Case{8, 1, 576, 1}, Case{1080, 1, 576, 2}}) {
        CamSim::CameraConfig config = CamSim::defaultCamera();
        config.width.value = c.width;
        config.height.value = c.height;
        config.packetSize.value = c.packetSize;
        const CamSim::FrameSetup setup = CamSim::Camera(config).frameSetup();
        EXPECT_EQ(setup.packetsPerFrame(), c.packets) << c.width << "x" << c.height << " in " << c.packetSize;
    }
}

} // namespace
