// The event thread against the images of the simulated camera.
#include "EventThread.h"

#include "SweepTestSupport.h"
#include "performanceTestLib/ImageConsistency.h"
#include "qvi/QviSim.h"
#include "support/TestWaits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using QV::PerformanceTest::checkModeAllDefects;
using QV::PerformanceTest::checkModeFirstDefect;
using QV::PerformanceTest::checkModeUnknown;
using QV::PerformanceTest::DefectStatistics;
using QV::PerformanceTest::QVIAPI::EventThread;
using SweepTest::Producer;
using SweepTest::lineScanCamera;
using SweepTest::OpenCamera;
using TestSupport::eventually;
using testing::HasSubstr;
using testing::Not;

constexpr uint32_t bufferCount = 3;
// Far more frames than buffers: the camera can deliver them only into buffers given back.
constexpr int64_t manyFrames = 20 * bufferCount;
// Stands for "never written" in the first-frame statistics.
constexpr qviAcquisitionStatistics untouched{7, 7, 7, 7, 7};

// Four lines a frame, so frames follow each other within milliseconds.
TestSupport::Camera fourLines()
{
    return lineScanCamera().height(4);
}

// Stands in for standard output and keeps apart what was flushed and what was only written.
class FlushRecorder : public std::streambuf {
public:
    FlushRecorder() : m_previous(std::cout.rdbuf(this)) {}
    ~FlushRecorder() override { std::cout.rdbuf(m_previous); }
    FlushRecorder(const FlushRecorder&) = delete;
    FlushRecorder& operator=(const FlushRecorder&) = delete;

    std::string flushed() const
    {
        std::lock_guard lock(m_mutex);
        return m_flushed;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            std::lock_guard lock(m_mutex);
            m_pending += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        std::lock_guard lock(m_mutex);
        m_pending.append(text, static_cast<std::size_t>(count));
        return count;
    }
    int sync() override
    {
        std::lock_guard lock(m_mutex);
        m_flushed += m_pending;
        m_pending.clear();
        return 0;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_pending;
    std::string m_flushed;
    std::streambuf* m_previous;
};

struct Counters {
    bool delivered = false;
    double imagesReceived = 0.0;
    DefectStatistics defects{};
    qviAcquisitionStatistics firstFrameStat = untouched;
    qviAcquisitionStatistics stat{};
    SweepTest::Console console;
};

// An open camera with a stream and an event registration, as a measurement has them.
class EventThreadTest : public testing::Test {
protected:
    void open(const TestSupport::Camera& camera, uint32_t buffers = bufferCount)
    {
        m_cameras = std::make_unique<Producer>(camera);
        m_camera = std::make_unique<OpenCamera>();
        ASSERT_EQ(m_camera->status(), QVI_ERR_SUCCESS);
        ASSERT_EQ(qviCreateDataStream(m_camera->device(), 0, &m_stream, buffers, 0), QVI_ERR_SUCCESS);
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

    // The worker runs without the camera sending until the given number of its waits have come
    // back without an image (it handled every one but the last), however slowly a loaded machine
    // lets it get there.
    Counters runIdle(uint64_t waits, bool checkEnabled)
    {
        return run(false, checkEnabled, checkModeFirstDefect, [&](const EventThread&) {
            return eventually([&] { return QviSim::waitsReturned(m_event) >= waits; });
        });
    }

    // The worker runs with the camera sending until the camera has delivered the given number of
    // frames into the stream's buffers, however slowly a loaded machine lets it get there.
    Counters runUntilDelivered(int64_t frames, bool checkEnabled, uint32_t mode)
    {
        return run(true, checkEnabled, mode,
                   [&](const EventThread&) { return eventually([&] { return delivered() >= frames; }); });
    }

    int64_t delivered() const
    {
        qviAcquisitionStatistics stat{};
        EXPECT_EQ(qviGetAcquisitionStatistics(m_stream, &stat), QVI_ERR_SUCCESS);
        return stat.framesAcquired;
    }

    std::unique_ptr<Producer> m_cameras;
    std::unique_ptr<OpenCamera> m_camera;
    uint64_t m_stream = 0;
    uint64_t m_event = 0;

private:
    Counters run(bool acquire, bool checkEnabled, uint32_t mode,
                 const std::function<bool(const EventThread&)>& whileRunning)
    {
        Counters counters;
        counters.console = SweepTest::captureConsole([&] {
            // Destroyed last: what the worker handed over is written before the capture ends.
            QV::Console::ConsoleWriter console;
            EventThread thread(m_event, &counters.firstFrameStat, &m_stream, checkEnabled, mode, console);
            if (acquire) {
                EXPECT_EQ(qviStartAcquisition(m_camera->device(), QVI_ACQUISITION_CONTINUOUS), QVI_ERR_SUCCESS);
            }
            counters.delivered = whileRunning(thread);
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
};

bool equal(const qviAcquisitionStatistics& a, const qviAcquisitionStatistics& b)
{
    return a.framesUnderrun == b.framesUnderrun && a.framesDropped == b.framesDropped &&
           a.framesAcquired == b.framesAcquired && a.networkPacketsOK == b.networkPacketsOK &&
           a.networkPacketsError == b.networkPacketsError;
}

// Every frame the camera delivered was counted, except those still held in the buffers when
// the worker stopped.
void expectEveryDeliveredFrameCounted(const Counters& c)
{
    EXPECT_TRUE(c.delivered) << "the camera stopped delivering: images were not given back";
    EXPECT_LE(c.imagesReceived, static_cast<double>(c.stat.framesAcquired));
    EXPECT_GE(c.imagesReceived, static_cast<double>(c.stat.framesAcquired - bufferCount));
}

// Every image is counted and given back: far more images than buffers arrive.
TEST_F(EventThreadTest, CheckOffCountsAndReleasesEveryImage)
{
    open(fourLines().lineTime(500.0));
    const Counters c = runUntilDelivered(manyFrames, false, checkModeFirstDefect);
    expectEveryDeliveredFrameCounted(c);
    EXPECT_EQ(c.defects.defectFrameCount, -1.0);
    EXPECT_EQ(c.defects.minNofDefectsPerFrame, 0u);
    EXPECT_EQ(c.defects.maxNofDefectsPerFrame, 0u);
    EXPECT_GE(c.firstFrameStat.framesAcquired, 1);
    EXPECT_LE(c.firstFrameStat.framesAcquired, c.stat.framesAcquired);
    EXPECT_TRUE(
        std::regex_search(c.console.out, std::regex(R"(^\[INFO\] - Image \d+\.\.\.\[INFO\] - Image \d+\.\.\.)")))
        << c.console.out.substr(0, 300);
    EXPECT_THAT(c.console.out, Not(HasSubstr("ok...")));
    EXPECT_EQ(c.console.err, "");
}

class EventThreadNoImage : public EventThreadTest, public testing::WithParamInterface<bool> {};

// Without images the worker only times out; the first-frame statistics stay the caller's.
// The worker has come back from two waits without an image, so a fault in handling them shows.
TEST_P(EventThreadNoImage, LeavesEveryCounterAtItsStart)
{
    open(fourLines());
    const bool armed = GetParam();
    const Counters c = runIdle(2, armed);
    EXPECT_TRUE(c.delivered) << "the worker did not come back from its waits";
    EXPECT_EQ(c.imagesReceived, 0.0);
    EXPECT_EQ(c.defects.defectFrameCount, armed ? 0.0 : -1.0);
    EXPECT_TRUE(equal(c.firstFrameStat, untouched));
    EXPECT_EQ(c.console.out, "");
}

INSTANTIATE_TEST_SUITE_P(CheckArmed, EventThreadNoImage, testing::Bool());

TEST_F(EventThreadTest, CleanRampPassesTheCheck)
{
    open(fourLines().lineTime(500.0).testPattern("GreyHorizontalRampMoving"));
    const Counters c = runUntilDelivered(manyFrames, true, checkModeAllDefects);
    expectEveryDeliveredFrameCounted(c);
    EXPECT_EQ(c.defects.defectFrameCount, 0.0);
    EXPECT_EQ(c.defects.minNofDefectsPerFrame, 0u);
    EXPECT_EQ(c.defects.maxNofDefectsPerFrame, 0u);
    // Ids, not positions: a loaded machine may skip the first frames as dropped.
    EXPECT_TRUE(std::regex_search(
        c.console.out, std::regex(R"(\[INFO\] - Image \d+\.\.\.ok\.\.\.\[INFO\] - Image \d+\.\.\.ok\.\.\.)")))
        << c.console.out.substr(0, 300);
}

// The first-defect mode names the one position: sample index within the line, line index.
// Every second frame id carries the planted sample, so each image's verdict follows from its id,
// whichever frames a loaded machine lets the camera under-run.
TEST_F(EventThreadTest, FirstDefectModeNamesThePosition)
{
    open(fourLines().lineTime(500.0).testPattern("GreyHorizontalRamp").corruptEvery(2));
    const Counters c = runUntilDelivered(manyFrames, true, checkModeFirstDefect);
    expectEveryDeliveredFrameCounted(c);
    const std::regex verdict(R"(\[INFO\] - Image (\d+)\.\.\.(ok\.\.\.|defect\.\.\.at \d+,\d+)(?=\[INFO\]|$))");
    double images = 0.0;
    double defective = 0.0;
    for (auto it = std::sregex_iterator(c.console.out.begin(), c.console.out.end(), verdict);
         it != std::sregex_iterator(); ++it) {
        const bool even = std::stoull((*it)[1]) % 2 == 0;
        const bool defect = (*it)[2].str().starts_with("defect");
        EXPECT_EQ(defect, even) << it->str();
        images += 1.0;
        defective += defect ? 1.0 : 0.0;
    }
    EXPECT_EQ(images, c.imagesReceived) << "one verdict per image: " << c.console.out.substr(0, 300);
    EXPECT_EQ(c.defects.defectFrameCount, defective);
    EXPECT_GT(defective, 0.0);
    EXPECT_EQ(c.defects.minNofDefectsPerFrame, 1u);
    EXPECT_EQ(c.defects.maxNofDefectsPerFrame, 1u);
}

TEST_F(EventThreadTest, CompleteModeCountsEveryDefect)
{
    open(fourLines().lineTime(500.0).testPattern("GreyHorizontalRamp").corruptEvery(1));
    const Counters c = runUntilDelivered(manyFrames, true, checkModeAllDefects);
    expectEveryDeliveredFrameCounted(c);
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
    open(fourLines().lineTime(500.0).testPattern("GreyHorizontalRamp"));
    const Counters c = runUntilDelivered(manyFrames, true, checkModeUnknown);
    expectEveryDeliveredFrameCounted(c);
    EXPECT_EQ(c.defects.defectFrameCount, 0.0);
    EXPECT_TRUE(equal(c.firstFrameStat, untouched));
    EXPECT_TRUE(std::regex_search(
        c.console.out,
        std::regex(R"(\[INFO\] - Image \d+\.\.\.Error: Wait for new buffer event\[INFO\] - Image \d+\.\.\.)")))
        << c.console.out.substr(0, 300);
}

// The destructor stops and joins a worker nobody stopped.
TEST_F(EventThreadTest, DestructionJoinsARunningWorker)
{
    open(fourLines().lineTime(500.0));
    qviAcquisitionStatistics first = untouched;
    SweepTest::captureConsole([&] {
        QV::Console::ConsoleWriter console;
        EventThread thread(m_event, &first, &m_stream, false, checkModeFirstDefect, console);
        ASSERT_EQ(qviStartAcquisition(m_camera->device(), QVI_ACQUISITION_CONTINUOUS), QVI_ERR_SUCCESS);
        // One frame more than buffers: the worker has handled and given back an image.
        EXPECT_TRUE(eventually([&] { return delivered() > bufferCount; }));
    });
    EXPECT_EQ(qviStopAcquisition(m_camera->device()), QVI_ERR_SUCCESS);
    EXPECT_FALSE(equal(first, untouched)) << "the worker handled images until it was joined";
    EXPECT_GE(first.framesAcquired, 1);
}

// Each image's progress reaches the console while the worker runs, not when the step's line ends.
TEST_F(EventThreadTest, ProgressOfEachImageIsFlushedWhileTheWorkerRuns)
{
    open(fourLines().lineTime(500.0));
    qviAcquisitionStatistics first = untouched;
    FlushRecorder recorder;
    QV::Console::ConsoleWriter console;
    EventThread thread(m_event, &first, &m_stream, false, checkModeFirstDefect, console);
    ASSERT_EQ(qviStartAcquisition(m_camera->device(), QVI_ACQUISITION_CONTINUOUS), QVI_ERR_SUCCESS);
    EXPECT_TRUE(eventually([&] { return recorder.flushed().find("[INFO] - Image ") != std::string::npos; },
                           std::chrono::seconds(20)))
        << "nothing flushed while images arrive";
    thread.stop();
    EXPECT_EQ(qviStopAcquisition(m_camera->device()), QVI_ERR_SUCCESS);
    console.drain();
    EXPECT_TRUE(std::regex_match(recorder.flushed(), std::regex(R"((\[INFO\] - Image \d+\.\.\.)+)")))
        << "whole fragments only: " << recorder.flushed().substr(0, 300);
}

// Standard output into a pipe of one page that nobody reads until the test says so.
class StalledStdout {
public:
    StalledStdout()
    {
        if (pipe(m_ends) != 0) {
            throw std::runtime_error("no pipe");
        }
        fcntl(m_ends[1], F_SETPIPE_SZ, 4096);
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_ends[1], STDOUT_FILENO);
        close(m_ends[1]);
    }
    ~StalledStdout() { restore(); }
    StalledStdout(const StalledStdout&) = delete;
    StalledStdout& operator=(const StalledStdout&) = delete;

    // From now on the pipe is read.
    void startReading()
    {
        if (!m_reader.joinable()) {
            m_reader = std::thread([this] {
                char buffer[4096];
                for (ssize_t n; (n = read(m_ends[0], buffer, sizeof buffer)) > 0;) {
                    m_text.append(buffer, static_cast<std::size_t>(n));
                }
            });
        }
    }
    // Standard output as it was; what went into the pipe.
    std::string restore()
    {
        if (m_saved >= 0) {
            startReading();
            std::fflush(stdout);
            dup2(m_saved, STDOUT_FILENO); // the pipe's last writer: the reader sees its end
            close(m_saved);
            m_saved = -1;
            m_reader.join();
            close(m_ends[0]);
        }
        return m_text;
    }

private:
    int m_ends[2]{-1, -1};
    int m_saved = -1;
    std::thread m_reader;
    std::string m_text;
};

// A console that is not read costs no frame: images are given back before their lines are
// printed, lines beyond the writer's bound are counted, and the console says how many once read.
TEST_F(EventThreadTest, AConsoleNobodyReadsCostsNoFrame)
{
    const TestSupport::Watchdog watchdog("EventThreadTest.AConsoleNobodyReadsCostsNoFrame");
    // Frames of 1 ms. A worker held up by the console would give no buffer back, and the camera
    // could deliver no more than these; a worker off the CPU for a while (a loaded machine) only
    // lets frames under-run, which is not the console's doing and not judged here.
    constexpr uint32_t buffers = 64;
    open(fourLines().lineTime(250.0), buffers);
    // Far more lines than the pipe and the bound hold.
    constexpr int64_t frames = 2000;
    Counters c;
    uint64_t notShown = 0;
    std::string out;
    {
        StalledStdout stalled;
        {
            QV::Console::ConsoleWriter console(16 * 1024);
            EventThread thread(m_event, &c.firstFrameStat, &m_stream, false, checkModeFirstDefect, console);
            const qviErr started = qviStartAcquisition(m_camera->device(), QVI_ACQUISITION_CONTINUOUS);
            c.delivered = started == QVI_ERR_SUCCESS && eventually([&] { return delivered() >= frames; });
            thread.stop();
            qviStopAcquisition(m_camera->device());
            c.imagesReceived = thread.getImagesReceived();
            notShown = console.notShown();
            // Read only now; the writer's end writes everything it kept.
            stalled.startReading();
        }
        out = stalled.restore();
    }
    ASSERT_EQ(qviGetAcquisitionStatistics(m_stream, &c.stat), QVI_ERR_SUCCESS);
    EXPECT_TRUE(c.delivered) << "images were held while the console was not read";
    EXPECT_GT(notShown, 0u) << "the console writer was never held up by the stalled console";
    // What the stalled console held up: delivered images the worker had not handled. Only those
    // still in the buffers when it stopped.
    const int64_t heldUp = c.stat.framesAcquired - static_cast<int64_t>(c.imagesReceived);
    EXPECT_GE(heldUp, 0);
    EXPECT_LE(heldUp, static_cast<int64_t>(buffers))
        << "of " << c.stat.framesAcquired << " frames (" << c.stat.framesUnderrun << " under-run)";

    // Every image is on the console or told of, in the order of its id.
    const std::regex piece(
        R"(\[INFO\] - Image (\d+)\.\.\.|\nWarning: (\d+) console lines not shown, the console did not keep up\n)");
    double shown = 0.0;
    uint64_t told = 0;
    uint64_t lastId = 0;
    std::size_t covered = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), piece); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(static_cast<std::size_t>(it->position()), covered) << "nothing else on the console";
        covered = static_cast<std::size_t>(it->position() + it->length());
        if ((*it)[1].matched) {
            const uint64_t id = std::stoull((*it)[1]);
            EXPECT_GT(id, lastId);
            lastId = id;
            shown += 1.0;
        } else {
            told += std::stoull((*it)[2]);
        }
    }
    EXPECT_EQ(covered, out.size());
    EXPECT_EQ(told, notShown);
    EXPECT_EQ(shown + static_cast<double>(told), c.imagesReceived);
}

} // namespace
