// The event thread against the images of the simulated camera.
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EventThread.h"
#include "sweep_TestSupport.h"

namespace {

using QV::PerformanceTest::QVIAPI::EventThread;
using SweepTest::CameraSet;
using SweepTest::lineScanCamera;
using SweepTest::OpenCamera;
using testing::HasSubstr;
using testing::Not;

constexpr uint32_t bufferCount = 3;
// Stands for "never written" in the first-frame statistics.
constexpr qviAcquisitionStatistics untouched{7, 7, 7, 7, 7};

struct Counters {
    double imagesReceived = 0.0;
    DefectStatistics defects{};
    qviAcquisitionStatistics firstFrameStat = untouched;
    qviAcquisitionStatistics stat{};
    SweepTest::Console console;
};

// An open camera with a stream and an event registration, as a measurement has them.
class EventThreadTest : public testing::Test {
protected:
    void open(const std::string& cameraExtra)
    {
        m_cameras = std::make_unique<CameraSet>(lineScanCamera(cameraExtra, 4));
        m_camera = std::make_unique<OpenCamera>();
        ASSERT_EQ(m_camera->status(), QVI_ERR_SUCCESS);
        ASSERT_EQ(qviCreateDataStream(m_camera->device(), 0, &m_stream, bufferCount, 0), QVI_ERR_SUCCESS);
        ASSERT_EQ(qviRegisterEvent(m_stream, QVI_EVENT_NEW_IMAGE_DATA, &m_event, 3), QVI_ERR_SUCCESS);
    }

    void TearDown() override
    {
        if (m_event != 0) {
            qviUnregisterEvent(m_event);
        }
        if (m_stream != 0) {
            qviCloseDataStream(m_stream);
        }
        m_camera.reset();
        m_cameras.reset();
    }

    // The worker runs for a while, with the camera sending or not.
    Counters runFor(std::chrono::milliseconds time, bool acquire, bool checkEnabled, const std::string& option)
    {
        Counters counters;
        counters.console = SweepTest::captureConsole([&] {
            EventThread thread(m_event, &counters.firstFrameStat, &m_stream, checkEnabled, option);
            if (acquire) {
                EXPECT_EQ(qviStartAcquisition(m_camera->device(), QVI_ACQUISITION_CONTINUOUS), QVI_ERR_SUCCESS);
            }
            std::this_thread::sleep_for(time);
            thread.stop();
            if (acquire) {
                EXPECT_EQ(qviStopAcquisition(m_camera->device()), QVI_ERR_SUCCESS);
            }
            counters.imagesReceived = thread.getImagesReceived();
            counters.defects = thread.getDefectStatistics();
        });
        EXPECT_EQ(qviGetAcquisitionStatistics(m_stream, &counters.stat), QVI_ERR_SUCCESS);
        return counters;
    }

    std::unique_ptr<CameraSet> m_cameras;
    std::unique_ptr<OpenCamera> m_camera;
    uint64_t m_stream = 0;
    uint64_t m_event = 0;
};

bool equal(const qviAcquisitionStatistics& a, const qviAcquisitionStatistics& b)
{
    return a.framesUnderrun == b.framesUnderrun && a.framesDropped == b.framesDropped &&
           a.framesAcquired == b.framesAcquired && a.networkPacketsOK == b.networkPacketsOK &&
           a.networkPacketsError == b.networkPacketsError;
}

// Every image is counted and given back: far more images than buffers arrive.
TEST_F(EventThreadTest, CheckOffCountsAndReleasesEveryImage)
{
    open("line_time = 500.0\n");
    const Counters c = runFor(std::chrono::milliseconds(300), true, false, "");
    EXPECT_GT(c.imagesReceived, 10.0 * bufferCount);
    EXPECT_LT(static_cast<double>(c.stat.framesUnderrun), c.imagesReceived / 10.0);
    EXPECT_EQ(c.defects.defectFrameCount, -1.0);
    EXPECT_EQ(c.defects.minNofDefectsPerFrame, 0u);
    EXPECT_EQ(c.defects.maxNofDefectsPerFrame, 0u);
    EXPECT_GE(c.firstFrameStat.framesAcquired, 1);
    EXPECT_LE(c.firstFrameStat.framesAcquired, c.stat.framesAcquired);
    EXPECT_TRUE(std::regex_search(c.console.out, std::regex(R"(^\[INFO\] - Image \d+\.\.\.\[INFO\] - Image \d+\.\.\.)")))
        << c.console.out.substr(0, 300);
    EXPECT_THAT(c.console.out, Not(HasSubstr("ok...")));
    EXPECT_EQ(c.console.err, "");
}

class EventThreadNoImage : public EventThreadTest, public testing::WithParamInterface<bool> {};

// Without images the worker only times out; the first-frame statistics stay the caller's.
TEST_P(EventThreadNoImage, LeavesEveryCounterAtItsStart)
{
    open("");
    const bool armed = GetParam();
    const Counters c = runFor(std::chrono::milliseconds(250), false, armed, "");
    EXPECT_EQ(c.imagesReceived, 0.0);
    EXPECT_EQ(c.defects.defectFrameCount, armed ? 0.0 : -1.0);
    EXPECT_TRUE(equal(c.firstFrameStat, untouched));
    EXPECT_EQ(c.console.out, "");
}

INSTANTIATE_TEST_SUITE_P(CheckArmed, EventThreadNoImage, testing::Bool());

TEST_F(EventThreadTest, CleanRampPassesTheCheck)
{
    open("line_time = 500.0\ntest_pattern = \"GreyHorizontalRampMoving\"\n");
    const Counters c = runFor(std::chrono::milliseconds(300), true, true, "STSISDComplete");
    ASSERT_GT(c.imagesReceived, 0.0);
    EXPECT_EQ(c.defects.defectFrameCount, 0.0);
    EXPECT_EQ(c.defects.minNofDefectsPerFrame, 0u);
    EXPECT_EQ(c.defects.maxNofDefectsPerFrame, 0u);
    // Ids, not positions: a loaded machine may skip the first frames as dropped.
    EXPECT_TRUE(std::regex_search(c.console.out, std::regex(R"(\[INFO\] - Image \d+\.\.\.ok\.\.\.\[INFO\] - Image \d+\.\.\.ok\.\.\.)")))
        << c.console.out.substr(0, 300);
}

// The first-defect mode names the one position: sample index within the line, line index.
TEST_F(EventThreadTest, FirstDefectModeNamesThePosition)
{
    open("line_time = 500.0\ntest_pattern = \"GreyHorizontalRamp\"\n[camera.faults]\ncorrupt_every = 2\n");
    const Counters c = runFor(std::chrono::milliseconds(300), true, true, "STSISD");
    ASSERT_GT(c.imagesReceived, 4.0);
    EXPECT_EQ(c.defects.minNofDefectsPerFrame, 1u);
    EXPECT_EQ(c.defects.maxNofDefectsPerFrame, 1u);
    // Every second frame id carries the planted sample: even ids are defective, odd ones clean.
    // Frames a loaded machine under-runs leave gaps, so the defects are counted by id, not as
    // half of the images.
    const std::regex checked(R"(\[INFO\] - Image (\d+)\.\.\.(defect|ok)\.\.\.)");
    double defective = 0.0;
    for (auto it = std::sregex_iterator(c.console.out.begin(), c.console.out.end(), checked); it != std::sregex_iterator();
         ++it) {
        const bool defect = (*it)[2] == "defect";
        EXPECT_EQ(std::stoull((*it)[1]) % 2, defect ? 0u : 1u) << it->str();
        defective += defect ? 1.0 : 0.0;
    }
    EXPECT_EQ(c.defects.defectFrameCount, defective);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(c.console.out, match, std::regex(R"(\[INFO\] - Image (\d+)\.\.\.defect\.\.\.at \d+,\d+\[INFO\])")))
        << c.console.out.substr(0, 300);
    EXPECT_EQ(std::stoull(match[1]) % 2, 0u);
    ASSERT_TRUE(std::regex_search(c.console.out, match, std::regex(R"(\[INFO\] - Image (\d+)\.\.\.ok\.\.\.)")));
    EXPECT_EQ(std::stoull(match[1]) % 2, 1u);
}

TEST_F(EventThreadTest, CompleteModeCountsEveryDefect)
{
    open("line_time = 500.0\ntest_pattern = \"GreyHorizontalRamp\"\n[camera.faults]\ncorrupt_every = 1\n");
    const Counters c = runFor(std::chrono::milliseconds(300), true, true, "STSISDComplete");
    ASSERT_GT(c.imagesReceived, 0.0);
    EXPECT_EQ(c.defects.defectFrameCount, c.imagesReceived);
    EXPECT_GT(c.defects.minNofDefectsPerFrame, 1u);
    EXPECT_GE(c.defects.maxNofDefectsPerFrame, c.defects.minNofDefectsPerFrame);
    EXPECT_TRUE(std::regex_search(c.console.out, std::regex(R"(\[INFO\] - Image \d+\.\.\.defect\.\.\.N = \d+)")))
        << c.console.out.substr(0, 300);
}

// A check that throws for every image: each one is reported, counted and still given back,
// and no image reaches the first-frame statistics.
TEST_F(EventThreadTest, CheckThatThrowsIsReportedAndTheImageReleased)
{
    open("line_time = 500.0\ntest_pattern = \"GreyHorizontalRamp\"\n");
    const Counters c = runFor(std::chrono::milliseconds(300), true, true, "full");
    // Far more images than buffers: every one was given back. A scheduling hiccup on a loaded
    // machine may still cost a stray under-run, so only a leak-sized count fails.
    EXPECT_GT(c.imagesReceived, 10.0 * bufferCount);
    EXPECT_LT(static_cast<double>(c.stat.framesUnderrun), c.imagesReceived / 10.0);
    EXPECT_EQ(c.defects.defectFrameCount, 0.0);
    EXPECT_TRUE(equal(c.firstFrameStat, untouched));
    EXPECT_TRUE(std::regex_search(
        c.console.out, std::regex(R"(\[INFO\] - Image \d+\.\.\.Error: Wait for new buffer event\[INFO\] - Image \d+\.\.\.)")))
        << c.console.out.substr(0, 300);
}

// The destructor stops and joins a worker nobody stopped.
TEST_F(EventThreadTest, DestructionJoinsARunningWorker)
{
    open("line_time = 500.0\n");
    qviAcquisitionStatistics first = untouched;
    SweepTest::captureConsole([&] {
        EventThread thread(m_event, &first, &m_stream, false, "");
        ASSERT_EQ(qviStartAcquisition(m_camera->device(), QVI_ACQUISITION_CONTINUOUS), QVI_ERR_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    EXPECT_EQ(qviStopAcquisition(m_camera->device()), QVI_ERR_SUCCESS);
    EXPECT_GE(first.framesAcquired, 1) << "the worker handled images until it was joined";
}

} // namespace
