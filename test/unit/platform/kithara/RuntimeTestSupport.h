// Test pieces around the simulated real-time runtime: a camera set that QV_SIM_CAMERAS names,
// the stand-in reset around a test with checks that nothing is left running, and a driver
// session for one test.
#pragma once

#include "camsim/CameraConfig.h"
#include "kithara/KsSim.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"

#include <ks.h>

#include <gtest/gtest.h>

namespace KitharaTest {

using TestSupport::CameraSetFile;

// The stand-in's default configuration, with no failure injected.
inline void resetRuntime()
{
    KsSim::resetConfiguration();
    KsSim::clearFailures();
}

// Every runtime thread joined and the driver closed.
inline void expectRuntimeIdle()
{
    EXPECT_EQ(KsSim::threadCount(), 0u) << "runtime threads left running";
    EXPECT_EQ(KsSim::driverOpenCount(), 0) << "driver left open";
}

} // namespace KitharaTest

class KitharaSession : public testing::Test {
protected:
    void SetUp() override
    {
        KitharaTest::resetRuntime();
        configure();
        ASSERT_EQ(KS_openDriver(), KS_OK);
    }

    void TearDown() override
    {
        while (KsSim::driverOpenCount() > 0) {
            kernelCloseDriver();
        }
        EXPECT_EQ(KsSim::objectCount(), 0u);
        KitharaTest::expectRuntimeIdle();
        KitharaTest::resetRuntime();
    }

    // Configuration before the driver opens.
    virtual void configure() {}

    // A small camera (64 x 16, exposure 1000 us) as the only one the runtime offers.
    static CamSim::CameraConfig smallCamera()
    {
        CamSim::CameraConfig camera = CamSim::defaultCamera();
        camera.width = {64, 8, 8192};
        camera.height = {16, 1, 8192};
        camera.exposureTime = {1000.0, 10.0, 10000000.0};
        return camera;
    }

    // Opens the first network adapter and finds its first camera.
    static void openFirstAdapter(KSHandle& adapter, KSCameraInfo& camera)
    {
        KSAdapterConfig config{};
        config.structSize = sizeof(config);
        char name[256];
        ASSERT_EQ(kernelEnumDevices("NET", "PCI", 0, 0, name, 0), KS_OK);
        ASSERT_EQ(kernelOpenNetworkAdapter(&adapter, name, &config, 0), KS_OK);
        camera = KSCameraInfo{};
        camera.structSize = sizeof(camera);
        ASSERT_EQ(kernelEnumCameras(adapter, 0, &camera, 0), KS_OK);
    }
};
