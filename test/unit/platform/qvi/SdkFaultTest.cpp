// Test patterns and injected faults as the measurement sees them through the SDK.
#include "SdkImageConsumer.h"
#include "SdkTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using QviTest::ImageConsumer;
using QviTest::openCamera;
using QviTest::ReceivedImage;
using QviTest::SdkSession;
using QviTest::StreamSetup;
using QviTest::TempDir;
using TestSupport::Camera;

class QviFaults : public testing::Test {
protected:
    // Acquires `count` images (mode n, enough buffers: no under-run) from a camera set.
    std::vector<ReceivedImage> acquireImages(const Camera& camera, int64_t count)
    {
        const uint64_t device = openCamera(m_dir, camera);
        EXPECT_NE(device, 0u);
        std::vector<ReceivedImage> images;
        {
            StreamSetup setup(device, static_cast<uint32_t>(count) + 2);
            EXPECT_EQ(setup.status(), QVI_ERR_SUCCESS);
            ImageConsumer consumer(setup.event());
            EXPECT_EQ(qviStartAcquisition(device, count), QVI_ERR_SUCCESS);
            EXPECT_TRUE(consumer.waitForImages(static_cast<std::size_t>(count), 20s));
            consumer.stop();
            m_statistics = setup.statistics();
            images = consumer.images();
        }
        qviCloseDevice(device);
        return images;
    }

    SdkSession m_sdk;
    TempDir m_dir;
    qviAcquisitionStatistics m_statistics{};
};

// A frame every millisecond.
Camera fastCamera()
{
    return Camera().width(256).height(32).exposureTime(1000.0);
}

TEST_F(QviFaults, RampsPassTheCheckInEveryFormat)
{
    struct Case {
        const char* format;
        uint32_t sampleMask;
    };
    for (const char* pattern : {"GreyHorizontalRamp", "GreyHorizontalRampMoving"}) {
        for (const Case c : {Case{"Mono8", 0xFF}, Case{"RGB8", 0xFF}, Case{"BGRa8", 0xFF}, Case{"Mono16", 0xFFFF}}) {
            SCOPED_TRACE(fmt::format("{} {}", pattern, c.format));
            const auto images = acquireImages(fastCamera().pixelFormat(c.format).testPattern(pattern), 4);
            ASSERT_EQ(images.size(), 4u);
            for (const auto& image : images) {
                EXPECT_FALSE(image.defect) << image.imageId;
                const bool moving = std::string(pattern) == "GreyHorizontalRampMoving";
                // The moving ramp shifts by one per frame.
                EXPECT_EQ(image.firstSample, moving ? image.imageId & c.sampleMask : 0u);
            }
        }
    }
}

TEST_F(QviFaults, CorruptEveryNthFrameFailsExactlyThoseImages)
{
    // Down to the narrowest and lowest frames a camera set allows: the fault asked for is made.
    const Camera narrowest = Camera().width(2).set("width_min", 2).set("width_inc", 2).exposureTime(1000.0);
    for (const Camera& camera : {fastCamera(), Camera(narrowest).height(1), Camera(narrowest).height(2)}) {
        SCOPED_TRACE(camera.toml());
        const auto images = acquireImages(Camera(camera).testPattern("GreyHorizontalRampMoving").corruptEvery(3), 12);
        ASSERT_EQ(images.size(), 12u);
        for (const auto& image : images) {
            EXPECT_EQ(image.defect, image.imageId % 3 == 0) << image.imageId;
        }
        EXPECT_EQ(m_statistics.networkPacketsError, 0) << "a wrong sample is no packet error";
    }
}

TEST_F(QviFaults, DropEveryNthFrameSkipsItsId)
{
    const auto images = acquireImages(fastCamera().dropEvery(4), 9);
    ASSERT_EQ(images.size(), 9u);
    for (const auto& image : images) {
        EXPECT_NE(image.imageId % 4, 0u);
    }
    // Every id up to the last is acquired or dropped: 4, 8, ... by the fault, and any other only
    // when a generator held up by a loaded machine could not make its frame in its period.
    const auto last = static_cast<int64_t>(images.back().imageId);
    EXPECT_EQ(m_statistics.framesAcquired, 9);
    EXPECT_EQ(m_statistics.framesUnderrun, 0);
    EXPECT_EQ(m_statistics.framesAcquired + m_statistics.framesDropped, last);
    EXPECT_GE(m_statistics.framesDropped, last / 4);
}

TEST_F(QviFaults, PacketErrorsAreCountedZeroedAndRepeatable)
{
    // 256 x 32 Mono8 in packets of 576 - 36 bytes: 16 packets per frame.
    const Camera camera =
        fastCamera().testPattern("GreyHorizontalRamp").packetSize(576).packetErrorRate(0.05).faultSeed(7);
    const auto first = acquireImages(camera, 20);
    const auto statistics = m_statistics;
    ASSERT_EQ(first.size(), 20u);
    uint64_t errors = 0;
    for (const auto& image : first) {
        errors += image.packetsError;
        EXPECT_EQ(image.defect, image.packetsError > 0) << image.imageId;
    }
    EXPECT_GT(errors, 0u);
    EXPECT_EQ(statistics.networkPacketsError, static_cast<int64_t>(errors));
    EXPECT_EQ(statistics.networkPacketsOK + statistics.networkPacketsError, 20 * 16);

    const auto second = acquireImages(camera, 20);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].packetsError, first[i].packetsError) << "same seed, same faults";
    }
}

} // namespace
