// Fixture for runs of the real-time legacy source against the runtime stand-in: a camera set
// named by QV_SIM_CAMERAS, the adapters that reach one of its cameras, a fresh legacy record
// with short durations, typed console input, and checks that nothing is left running.
#pragma once

#include "KitharaAcquisition.h"
#include "ShortWaits.h"
#include "kithara/KsSim.h"
#include "performanceTestLib/LegacyParameters.h"
#include "platform/kithara/RuntimeTestSupport.h"
#include "support/ConsoleTestInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace RtSourceTest {

// A line-scan camera swept by the record (with drops), a camera swept by frame rate, a plain
// area camera that gets the single fixed value, and two cameras that lack a feature the run
// needs.
inline TestSupport::CameraSet cameraSet()
{
    using TestSupport::Camera;
    return {Camera()
                .name("LS256")
                .identifier("SER-QV")
                .vendor("QuarVel")
                .profile("linescan")
                .width(256)
                .set("width_min", 16)
                .set("width_inc", 16)
                .height(16)
                .pixelFormats({"Mono8", "RGB8"})
                .pixelFormat("Mono8")
                .lineTime(60.0)
                .lineTimeMin(40.0)
                .exposureTime(10.0)
                .exposureTimeMin(1.0)
                .exposureTimeMax(30.0)
                .packetSize(1500)
                .packetSizeMax(8000)
                .dropEvery(4)
                .faultSeed(1),
            Camera()
                .name("Fast64")
                .identifier("SER-MIK")
                .vendor("AmiKo")
                .profile("area")
                .width(64)
                .height(32)
                .pixelFormats({"Mono8"})
                .exposureTime(100.0)
                .exposureTimeMin(1.0)
                .frameRate(500.0)
                .frameRateMax(2000.0),
            Camera()
                .name("Area32")
                .identifier("SER-AREA")
                .vendor("Mirel")
                .profile("area")
                .width(32)
                .height(16)
                .pixelFormats({"Mono8", "RGB8"})
                .exposureTime(1000.0)
                .frameRate(200.0)
                .packetSize(9000)
                .packetSizeMax(9000),
            Camera().name("NoFormat").identifier("SER-NOPF").omit({"PixelFormat"}),
            Camera().name("NoPacket").identifier("SER-NOPS").omit({"GevSCPSPacketSize"})};
}

enum CameraIndex : std::size_t {
    quarvelCamera = 0,
    mikCamera = 1,
    areaCamera = 2,
    noPixelFormatCamera = 3,
    noPacketSizeCamera = 4,
};

// A short pause after each sweep value; the polls as the program makes them.
inline const QV::PerformanceTest::SweepClock quickClock = TestSupport::shortWaits(std::chrono::milliseconds(20));

class RtSourceFixture : public testing::Test {
protected:
    void SetUp() override
    {
        KitharaTest::resetRuntime();
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::LegacyParameters();
    }

    void TearDown() override
    {
        KitharaTest::expectRuntimeIdle();
        EXPECT_EQ(KsSim::objectCount(), 0u) << "runtime objects left open";
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::LegacyParameters();
        KitharaTest::resetRuntime();
    }

    // The first adapter reaches the camera; further adapters reach none.
    static void useAdapters(CameraIndex camera, std::size_t adapterCount = 1)
    {
        std::vector<KsSim::SimAdapter> adapters = KsSim::defaultAdapters();
        adapters.resize(adapterCount, adapters.back());
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            adapters[i].name = "ADAPTER" + std::to_string(i);
            adapters[i].cameras.clear();
        }
        adapters.front().cameras.push_back(camera);
        KsSim::setAdapters(adapters);
    }

    ConsoleTestInput m_keys;

private:
    TestSupport::CameraSetFile m_cameras{cameraSet()};
};

} // namespace RtSourceTest
