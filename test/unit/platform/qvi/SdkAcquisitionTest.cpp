// Streams, images and acquisition through the SDK's flat functions, as the measurement calls them.
#include "SdkImageConsumer.h"
#include "SdkTestSupport.h"
#include "pixel_formats/PixelFormats.h"
#include "support/TestWaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace std::chrono_literals;
using QviTest::ImageConsumer;
using QviTest::openCamera;
using QviTest::SdkSession;
using QviTest::StreamSetup;
using QviTest::TempDir;
using TestSupport::Camera;
using TestSupport::eventually;

constexpr int64_t packetsOfDefaultFrame = (1024 * 1024 + 1463) / 1464; // 1500-byte packets

struct Acquisition {
    std::vector<QviTest::ReceivedImage> images;
    double elapsedMs = 0.0; // from before the start to after the stop
};

// Acquires continuously until a consumer that releases every image has taken count of them,
// then stops the camera and lets the consumer take what is still queued: the images are then
// every frame the camera made, however late a loaded machine lets the consumer run.
Acquisition acquireImages(const StreamSetup& setup, std::size_t count)
{
    ImageConsumer consumer(setup.event());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(qviStartAcquisition(setup.device(), QVI_ACQUISITION_CONTINUOUS), QVI_ERR_SUCCESS);
    EXPECT_TRUE(consumer.waitForImages(count, 60s)) << "fewer than " << count << " images";
    EXPECT_EQ(qviStopAcquisition(setup.device()), QVI_ERR_SUCCESS);
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const auto made = static_cast<std::size_t>(setup.statistics().framesAcquired);
    EXPECT_TRUE(consumer.waitForImages(made, 60s)) << "queued images were not delivered";
    consumer.stop();
    EXPECT_EQ(consumer.releaseFailures(), 0);
    return {consumer.images(), elapsedMs};
}

// The middle of the time stamp distances between frames that follow one another.
double medianFrameGapMs(const std::vector<QviTest::ReceivedImage>& images)
{
    std::vector<double> gaps;
    for (std::size_t i = 1; i < images.size(); ++i) {
        if (images[i].imageId == images[i - 1].imageId + 1) {
            gaps.push_back(static_cast<double>(images[i].timestamp - images[i - 1].timestamp) / 1e6);
        }
    }
    if (gaps.empty()) {
        return 0.0;
    }
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

// Frame 1 is due at once and frame k no earlier than k - 1 periods later: no machine makes more
// frames. A loaded one makes fewer, but most frames still follow their predecessor one period
// later on the camera's clock.
void expectFramePeriod(const Acquisition& acquired, int64_t framesMade, double periodMs)
{
    EXPECT_LE(static_cast<double>(framesMade), std::floor(acquired.elapsedMs / periodMs) + 1);
    ASSERT_GE(acquired.images.size(), 3u);
    EXPECT_NEAR(medianFrameGapMs(acquired.images), periodMs, periodMs / 4);
}

// The build's simulator producer at 100000 us with the ramp on: ten good images, 100 ms apart.
TEST(QviAcquisition, SimulatorProducerDeliversRampImagesAtTheExposureRate)
{
    SdkSession sdk;
    QviTest::ScopedEnv env("GENICAM_GENTL64_PATH", std::string(PTT_RUN_DIR));
    auto list = std::make_unique<qviDeviceList>();
    ASSERT_EQ(qviDiscoverDevices(list.get(), QVI_MAX_DEVICES, 0, 0, true), QVI_ERR_SUCCESS);
    ASSERT_EQ(list->count, 1u);
    qviDeviceInfo info{};
    ASSERT_EQ(qviGetDeviceInfo(0, &info), QVI_ERR_SUCCESS);
    EXPECT_STREQ(info.tlName, "Mirel GigE Vision Simulator");
    uint64_t device = 0;
    ASSERT_EQ(qviOpenDevice(&info, info.address, &device, 200, 2), QVI_ERR_SUCCESS);
    ASSERT_EQ(qviSetFeatureEnum(device, "TestPattern", "GreyHorizontalRamp", 3), QVI_ERR_SUCCESS);
    ASSERT_EQ(qviSetFeatureFloat(device, "ExposureTime", 100000.0, 3), QVI_ERR_SUCCESS);

    // Buffers for seconds of frames: a consumer held up on a loaded machine (the sanitizers' builds
    // run many tests at once) must not turn into under-runs the camera is not at fault for.
    StreamSetup setup(device, 32);
    ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
    const Acquisition acquired = acquireImages(setup, 10);
    const auto& images = acquired.images;
    const auto statistics = setup.statistics();
    expectFramePeriod(acquired, statistics.framesAcquired, 100.0);
    EXPECT_EQ(statistics.framesAcquired, static_cast<int64_t>(images.size()));
    EXPECT_EQ(statistics.framesUnderrun, 0);
    EXPECT_EQ(statistics.networkPacketsOK, statistics.framesAcquired * packetsOfDefaultFrame);
    EXPECT_EQ(statistics.networkPacketsError, 0);
    // A loaded machine may hold the camera's thread for a whole period: the frames it could not
    // make then are dropped and their ids skipped, never made later.
    uint64_t skipped = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const uint64_t previous = i == 0 ? 0 : images[i - 1].imageId;
        EXPECT_GT(images[i].imageId, previous) << "frame ids count up";
        skipped += images[i].imageId - previous - 1;
        EXPECT_FALSE(images[i].defect) << "image " << i;
        EXPECT_EQ(images[i].info.width, 1024u);
        EXPECT_EQ(images[i].info.pixelFormat, QV::Pfnc::Mono8);
    }
    EXPECT_LE(static_cast<int64_t>(skipped), statistics.framesDropped) << "every skipped id is a dropped frame";
    EXPECT_EQ(qviCloseDevice(device), QVI_ERR_SUCCESS);
}

class QviStream : public testing::Test {
protected:
    void open(const TestSupport::CameraSet& cameras = {})
    {
        m_device = openCamera(m_dir, cameras);
        ASSERT_NE(m_device, 0u);
    }

    SdkSession m_sdk;
    TempDir m_dir;
    uint64_t m_device = 0;
};

TEST_F(QviStream, FrameRateFollowsExposureBoundedByFrameRate)
{
    // Small frames: painting a large one under the sanitizers on a loaded machine can take longer
    // than the period, which would measure the machine instead of the camera's timing.
    open(Camera().width(64).height(16));
    struct Case {
        double exposure;
        double frameRate;
        double expectedPeriodMs;
    };
    for (const Case c : {Case{20000.0, 1000.0, 20.0}, Case{1000.0, 25.0, 40.0}}) {
        SCOPED_TRACE(c.exposure);
        ASSERT_EQ(qviSetFeatureFloat(m_device, "ExposureTime", c.exposure, 3), QVI_ERR_SUCCESS);
        ASSERT_EQ(qviSetFeatureFloat(m_device, "AcquisitionFrameRate", c.frameRate, 3), QVI_ERR_SUCCESS);
        StreamSetup setup(m_device, 32);
        ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
        const Acquisition acquired = acquireImages(setup, 10);
        const auto statistics = setup.statistics();
        expectFramePeriod(acquired, statistics.framesAcquired + statistics.framesUnderrun, c.expectedPeriodMs);
    }
}

TEST_F(QviStream, ConsumerKeepingEveryBufferCausesUnderrun)
{
    open(Camera().width(64).height(16).exposureTime(1000.0));
    StreamSetup setup(m_device, 3);
    ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
    ASSERT_EQ(qviStartAcquisition(m_device, QVI_ACQUISITION_CONTINUOUS), QVI_ERR_SUCCESS);
    std::vector<qviImage*> held;
    for (int i = 0; i < 3; ++i) {
        qviImage* image = nullptr;
        ASSERT_EQ(qviGetNextImage(setup.event(), &image, 1000), QVI_ERR_SUCCESS);
        held.push_back(image);
    }
    qviImage* none = nullptr;
    EXPECT_EQ(qviGetNextImage(setup.event(), &none, 50), QVI_ERR_TIMEOUT);
    EXPECT_EQ(none, nullptr);
    auto statistics = setup.statistics();
    EXPECT_EQ(statistics.framesAcquired, 3);
    EXPECT_GT(statistics.framesUnderrun, 10);

    // A released buffer is filled again; held records stay intact meanwhile.
    const uint64_t keptId = held[1]->imageId;
    EXPECT_EQ(qviReleaseImage(setup.stream(), held[0]), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviReleaseImage(setup.stream(), held[0]), QVI_ERR_INVALID_BUFFER) << "released twice";
    qviImage* next = nullptr;
    ASSERT_EQ(qviGetNextImage(setup.event(), &next, 1000), QVI_ERR_SUCCESS);
    EXPECT_GT(next->imageId, held[2]->imageId + 1) << "under-run frames are skipped";
    EXPECT_EQ(held[1]->imageId, keptId);
    EXPECT_EQ(qviStopAcquisition(m_device), QVI_ERR_SUCCESS);
    statistics = setup.statistics();
    EXPECT_EQ(statistics.framesAcquired, 4);
    // Closing the stream with images held releases them.
}

TEST_F(QviStream, SingleImageModeDeliversOneImageWithItsGeometry)
{
    open();
    ASSERT_EQ(qviSetFeatureInt(m_device, "Width", 512, 3), QVI_ERR_SUCCESS);
    ASSERT_EQ(qviSetFeatureEnum(m_device, "PixelFormat", "RGB8", 3), QVI_ERR_SUCCESS);
    StreamSetup setup(m_device, 5);
    ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
    ASSERT_EQ(qviStartAcquisition(m_device, QVI_ACQUISITION_SINGLE_FRAME), QVI_ERR_SUCCESS);
    qviImage* image = nullptr;
    ASSERT_EQ(qviGetNextImage(setup.event(), &image, 10000), QVI_ERR_SUCCESS);
    EXPECT_EQ(image->streamHandle, setup.stream());
    EXPECT_EQ(image->imageId, 1u);
    EXPECT_EQ(image->info.width, 512u);
    EXPECT_EQ(image->info.height, 1024u);
    EXPECT_EQ(image->info.linePitch, 512u * 3);
    EXPECT_EQ(image->info.channels, 3u);
    EXPECT_EQ(image->info.pixelFormat, QV::Pfnc::RGB8);
    EXPECT_EQ(image->dataSize, 512u * 3 * 1024);
    EXPECT_EQ(qviReleaseImage(image->streamHandle, image), QVI_ERR_SUCCESS);
    qviImage* second = nullptr;
    EXPECT_EQ(qviGetNextImage(setup.event(), &second, 100), QVI_ERR_TIMEOUT);
    EXPECT_EQ(qviStopAcquisition(m_device), QVI_ERR_SUCCESS);
    EXPECT_EQ(setup.statistics().framesAcquired, 1);
}

TEST_F(QviStream, StreamFeaturesAndWrongStates)
{
    open();
    uint64_t event = 0;
    EXPECT_EQ(qviStartAcquisition(m_device, -1), QVI_ERR_INVALID_STATE) << "no stream yet";
    uint64_t stream = 0;
    EXPECT_EQ(qviCreateDataStream(m_device, 0, &stream, 0, 0), QVI_ERR_INVALID_PARAMETER);
    StreamSetup setup(m_device, 2);
    ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviCreateDataStream(m_device, 0, &stream, 2, 0), QVI_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(qviRegisterEvent(setup.stream(), 1, &event, 3), QVI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(qviRegisterEvent(m_device, 0, &event, 3), QVI_ERR_INVALID_HANDLE);

    EXPECT_EQ(qviSetFeatureBool(setup.stream(), "EnableFilterDriver", true, QVI_MODULE_STREAM), QVI_ERR_SUCCESS);
    char version[QVI_STRING_BUFFER_SIZE] = {};
    uint64_t size = sizeof version;
    EXPECT_EQ(qviGetFeatureString(setup.stream(), "FilterDriverVersion", version, &size, QVI_MODULE_STREAM),
              QVI_ERR_SUCCESS);
    EXPECT_STRNE(version, "");
    EXPECT_EQ(qviSetFeatureBool(m_device, "EnableFilterDriver", true, QVI_MODULE_DEVICE), QVI_ERR_NOT_FOUND);

    EXPECT_EQ(qviStartAcquisition(m_device, 0), QVI_ERR_INVALID_PARAMETER);
    ASSERT_EQ(qviStartAcquisition(m_device, -1), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviStartAcquisition(m_device, -1), QVI_ERR_INVALID_STATE) << "already acquiring";
    EXPECT_EQ(qviSetFeatureInt(m_device, "Width", 512, 3), QVI_ERR_NO_ACCESS) << "geometry locked";
    EXPECT_EQ(qviSetFeatureFloat(m_device, "ExposureTime", 5000.0, 3), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviStopAcquisition(m_device), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviStopAcquisition(m_device), QVI_ERR_SUCCESS) << "stopping twice";
    EXPECT_EQ(qviSetFeatureInt(m_device, "Width", 512, 3), QVI_ERR_SUCCESS);

    qviImage* image = nullptr;
    EXPECT_EQ(qviWaitForEvent(setup.event() + 99, 10, &image), QVI_ERR_INVALID_HANDLE);
    EXPECT_EQ(qviWaitForEvent(setup.event(), 10, nullptr), QVI_ERR_INVALID_PARAMETER);
    qviImage foreign{};
    EXPECT_EQ(qviReleaseImage(setup.stream(), &foreign), QVI_ERR_INVALID_BUFFER);
    EXPECT_EQ(qviReleaseImage(setup.stream(), nullptr), QVI_ERR_INVALID_PARAMETER);
    qviAcquisitionStatistics statistics{};
    EXPECT_EQ(qviGetAcquisitionStatistics(m_device, &statistics), QVI_ERR_INVALID_HANDLE);
    EXPECT_EQ(qviGetAcquisitionStatistics(setup.stream(), nullptr), QVI_ERR_INVALID_PARAMETER);
}

TEST_F(QviStream, BuffersSmallerThanANewGeometryRefuseTheStart)
{
    open(Camera().width(64).height(16));
    StreamSetup setup(m_device, 2);
    ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
    ASSERT_EQ(qviSetFeatureInt(m_device, "Width", 128, 3), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviStartAcquisition(m_device, -1), QVI_ERR_WRONG_BUFFER_SIZE);
}

TEST_F(QviStream, AbortGivesQueuedImagesBackAndNeedsNoStream)
{
    open(Camera().width(64).height(16).exposureTime(1000.0));
    EXPECT_EQ(qviAbortAcquisition(m_device), QVI_ERR_SUCCESS) << "nothing to abort";
    StreamSetup setup(m_device, 3);
    ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
    ASSERT_EQ(qviStartAcquisition(m_device, -1), QVI_ERR_SUCCESS);
    qviImage* image = nullptr;
    ASSERT_EQ(qviGetNextImage(setup.event(), &image, 1000), QVI_ERR_SUCCESS);
    // A frame without a free buffer: the two others are queued.
    ASSERT_TRUE(eventually([&] { return setup.statistics().framesUnderrun > 0; }));
    EXPECT_EQ(qviAbortAcquisition(m_device), QVI_ERR_SUCCESS);
    qviImage* queued = nullptr;
    EXPECT_EQ(qviGetNextImage(setup.event(), &queued, 20), QVI_ERR_TIMEOUT) << "the queue was emptied";
    // The queued buffers are free again: a new acquisition fills both while the first is held.
    ASSERT_EQ(qviStartAcquisition(m_device, -1), QVI_ERR_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        qviImage* next = nullptr;
        ASSERT_EQ(qviGetNextImage(setup.event(), &next, 10000), QVI_ERR_SUCCESS) << i;
        EXPECT_EQ(qviReleaseImage(setup.stream(), next), QVI_ERR_SUCCESS);
    }
    EXPECT_EQ(qviStopAcquisition(m_device), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviReleaseImage(setup.stream(), image), QVI_ERR_SUCCESS) << "a held image stays valid";
}

// Closing with a waiter, held images and a running acquisition ends everything at once.
TEST_F(QviStream, ClosingWhileAcquiringReleasesEverythingAndJoins)
{
    struct Case {
        const char* what;
        std::function<qviErr(const StreamSetup&)> close;
    };
    const Case cases[] = {
        {"close stream", [](const StreamSetup& s) { return qviCloseDataStream(s.stream()); }},
        {"close device", [](const StreamSetup& s) { return qviCloseDevice(s.device()); }},
        {"close SDK", [](const StreamSetup&) { return qviClose(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(qviInit(8, 0, 0), QVI_ERR_SUCCESS);
        open(Camera().width(64).height(16).exposureTime(1000.0));
        StreamSetup setup(m_device, 4);
        ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
        ASSERT_EQ(qviStartAcquisition(m_device, -1), QVI_ERR_SUCCESS);
        qviImage* held = nullptr;
        ASSERT_EQ(qviGetNextImage(setup.event(), &held, 1000), QVI_ERR_SUCCESS);
        std::atomic<qviErr> waitStatus{QVI_ERR_SUCCESS};
        std::atomic<int> taken{0};
        std::thread waiter([&] {
            qviImage* image = nullptr;
            qviErr status = QVI_ERR_SUCCESS;
            // Takes images until the close ends the wait. The image is given back through the
            // stream handle this thread knows: the close may free the image record at any moment,
            // so its fields are not read here.
            while (status == QVI_ERR_SUCCESS) {
                status = qviWaitForEvent(setup.event(), 5000, &image);
                if (status == QVI_ERR_SUCCESS) {
                    qviReleaseImage(setup.stream(), image);
                    ++taken;
                }
            }
            waitStatus = status;
        });
        // The close meets a waiter that is taking images.
        EXPECT_TRUE(eventually([&] { return taken.load() > 0; }));
        EXPECT_EQ(c.close(setup), QVI_ERR_SUCCESS);
        waiter.join();
        EXPECT_TRUE(waitStatus == QVI_ERR_ABORTED || waitStatus == QVI_ERR_INVALID_HANDLE ||
                    waitStatus == QVI_ERR_NOT_INITIALIZED)
            << waitStatus;
        EXPECT_NE(qviReleaseImage(setup.stream(), held), QVI_ERR_SUCCESS) << "the stream is gone";
        qviAcquisitionStatistics statistics{};
        EXPECT_NE(qviGetAcquisitionStatistics(setup.stream(), &statistics), QVI_ERR_SUCCESS);
        qviClose();
    }
}

// The measurement's pattern: an event thread takes images while the main thread reads
// statistics, stops, restarts and finally closes.
TEST_F(QviStream, EventThreadAndMainThreadShareTheStream)
{
    open(Camera().width(256).height(64).exposureTime(500.0));
    StreamSetup setup(m_device, 5);
    ASSERT_EQ(setup.status(), QVI_ERR_SUCCESS);
    ImageConsumer consumer(setup.event());
    for (int round = 0; round < 3; ++round) {
        const int64_t before = setup.statistics().framesAcquired;
        ASSERT_EQ(qviStartAcquisition(m_device, -1), QVI_ERR_SUCCESS);
        // The statistics are read while the camera delivers ten frames and the consumer takes them.
        EXPECT_TRUE(eventually([&] {
            qviAcquisitionStatistics statistics{};
            EXPECT_EQ(qviGetAcquisitionStatistics(setup.stream(), &statistics), QVI_ERR_SUCCESS);
            return statistics.framesAcquired >= before + 10;
        })) << "round "
            << round;
        EXPECT_EQ(qviStopAcquisition(m_device), QVI_ERR_SUCCESS);
    }
    // The consumer takes what is still queued.
    EXPECT_TRUE(consumer.waitForImages(static_cast<std::size_t>(setup.statistics().framesAcquired), 20s));
    consumer.stop();
    EXPECT_EQ(consumer.releaseFailures(), 0);
    EXPECT_EQ(static_cast<int64_t>(consumer.images().size()), setup.statistics().framesAcquired);
}

} // namespace
