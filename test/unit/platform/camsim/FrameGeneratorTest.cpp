// The frame generator and buffer pool without the SDK around them.
#include "camsim/FrameGenerator.h"

#include "camsim/BufferPool.h"
#include "camsim/Camera.h"
#include "camsim/FramePainter.h"
#include "support/TestWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

CamSim::FrameSetup smallSetup(std::chrono::nanoseconds period)
{
    CamSim::CameraConfig config = CamSim::defaultCamera();
    config.width.value = 64;
    config.height.value = 4;
    config.testPattern = "GreyHorizontalRampMoving";
    CamSim::FrameSetup setup = CamSim::Camera(config).frameSetup();
    setup.period = period;
    return setup;
}

TEST(CamsimFramePainter, RampLinesAreEqualAndShiftPerFrame)
{
    CamSim::FrameSetup setup = smallSetup(1ms);
    setup.width = 300;
    setup.linePitch = 300;
    setup.payloadSize = 300 * 4;
    std::vector<uint8_t> frame(setup.payloadSize);
    CamSim::FramePainter painter;
    painter.paint(setup, 5, frame.data());
    for (uint32_t y = 0; y < setup.height; ++y) {
        for (uint32_t x = 0; x < setup.width; ++x) {
            ASSERT_EQ(frame[y * setup.linePitch + x], static_cast<uint8_t>(x + 5)) << x << "," << y;
        }
    }
    setup.pattern = CamSim::TestPattern::GreyHorizontalRamp;
    painter.paint(setup, 5, frame.data());
    EXPECT_EQ(frame[299], static_cast<uint8_t>(299)) << "the fixed ramp does not move";
}

// Lines of every length, at every alignment of the buffer: each line is the ramp, and no byte
// before or after the frame is written.
TEST(CamsimFramePainter, WritesExactlyTheFrameAtAnyAlignment)
{
    constexpr std::size_t guard = 32;
    for (const uint32_t width : {1u, 15u, 16u, 17u, 31u, 33u, 300u}) {
        for (const std::size_t offset : {0u, 1u, 7u, 15u}) {
            CamSim::FrameSetup setup = smallSetup(1ms);
            setup.width = width;
            setup.linePitch = width;
            setup.height = 3;
            setup.payloadSize = std::size_t{width} * setup.height;
            std::vector<uint8_t> memory(guard + offset + setup.payloadSize + guard, 0xEE);
            uint8_t* frame = memory.data() + guard + offset;
            CamSim::FramePainter painter;
            painter.paint(setup, 9, frame);
            const std::string what = "width " + std::to_string(width) + ", offset " + std::to_string(offset);
            for (uint32_t y = 0; y < setup.height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    ASSERT_EQ(frame[y * width + x], static_cast<uint8_t>(x + 9)) << what << ": " << x << "," << y;
                }
            }
            for (std::size_t at = 0; at < guard + offset; ++at) {
                ASSERT_EQ(memory[at], 0xEE) << what << ": byte " << at << " before the frame";
            }
            for (std::size_t at = guard + offset + setup.payloadSize; at < memory.size(); ++at) {
                ASSERT_EQ(memory[at], 0xEE) << what << ": byte " << at << " after the frame";
            }
        }
    }
}

TEST(CamsimFrameGenerator, StopsAfterItsFrameCountAndJoinsOnStop)
{
    CamSim::BufferPool pool(4, smallSetup(1ms).payloadSize);
    CamSim::StreamCounters counters;
    {
        CamSim::FrameGenerator generator(pool, counters, smallSetup(1ms), 2);
        std::size_t index = 0;
        CamSim::FrameInfo first;
        CamSim::FrameInfo second;
        ASSERT_EQ(pool.waitFilled(10s, index, first), CamSim::BufferPool::WaitResult::Ok);
        ASSERT_EQ(pool.waitFilled(10s, index, second), CamSim::BufferPool::WaitResult::Ok);
        EXPECT_LT(first.frameId, second.frameId);
        generator.stop();
        EXPECT_TRUE(generator.finished());
        EXPECT_EQ(pool.waitFilled(0ms, index, second), CamSim::BufferPool::WaitResult::Timeout) << "no third frame";
        // Ids skipped by a generator held up on a loaded machine are counted as dropped.
        EXPECT_EQ(static_cast<int64_t>(second.frameId), 2 + counters.framesDropped.load());
    }
    // A generator sleeping towards a far deadline wakes up to stop.
    CamSim::FrameGenerator sleeper(pool, counters, smallSetup(std::chrono::hours(1)), -1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (counters.framesAcquired.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    sleeper.stop();
    EXPECT_TRUE(sleeper.finished());
    EXPECT_EQ(counters.framesAcquired.load(), 3) << "frame 1 is due at once";
}

// A generator that falls behind: its thread held for several periods (a loaded machine), or
// frames far bigger than its period's worth of work. It makes no frame whose period passed while
// it could not run: such frames count as dropped and their ids are skipped, and it never sends two
// frames closer together than its period, so its lateness does not come out as a burst.
constexpr int behindFrames = 12;

struct FallingBehind {
    const char* what;
    std::chrono::nanoseconds period;
    uint32_t height;    // lines of 4096 bytes
    uint64_t heldFrame; // the thread is held when this frame or a later one falls due; 0: never
    int heldPeriods;
    int64_t leastDropped;
};

void PrintTo(const FallingBehind& c, std::ostream* out)
{
    *out << c.what;
}

class CamsimFrameGeneratorBehind : public testing::TestWithParam<FallingBehind> {};

TEST_P(CamsimFrameGeneratorBehind, DropsTheFramesItMissedAndSendsNoBurst)
{
    const FallingBehind c = GetParam();
    CamSim::FrameSetup setup = smallSetup(c.period);
    setup.width = 4096;
    setup.height = c.height;
    setup.linePitch = 4096;
    setup.payloadSize = std::size_t{4096} * c.height;
    constexpr int frames = behindFrames;
    CamSim::BufferPool pool(frames + 1, setup.payloadSize); // a buffer for every frame: no under-run
    CamSim::StreamCounters counters;
    bool held = false; // the generator's thread alone touches it until the join
    const auto hold = [&](uint64_t frameId) {
        if (c.heldFrame != 0 && !held && frameId >= c.heldFrame) {
            held = true;
            std::this_thread::sleep_for(c.heldPeriods * c.period);
        }
    };
    CamSim::FrameGenerator generator(pool, counters, setup, frames, hold);
    std::vector<CamSim::FrameInfo> received(frames);
    for (CamSim::FrameInfo& info : received) {
        std::size_t index = 0;
        ASSERT_EQ(pool.waitFilled(10s, index, info), CamSim::BufferPool::WaitResult::Ok);
    }
    generator.stop();
    EXPECT_EQ(held, c.heldFrame != 0);
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_LT(received[i - 1].frameId, received[i].frameId);
        EXPECT_GE(received[i].timestampNs - received[i - 1].timestampNs, static_cast<uint64_t>(c.period.count()))
            << "frames " << received[i - 1].frameId << " and " << received[i].frameId << " came in a burst";
    }
    EXPECT_EQ(counters.framesUnderrun.load(), 0);
    EXPECT_EQ(counters.framesAcquired.load(), frames);
    const int64_t dropped = counters.framesDropped.load();
    EXPECT_GE(dropped, c.leastDropped) << "the frames it could not make count as dropped";
    EXPECT_EQ(static_cast<int64_t>(received.back().frameId), frames + dropped)
        << "every id skipped is a frame counted as dropped, and no other";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CamsimFrameGeneratorBehind,
    testing::Values(FallingBehind{"HeldFiveFramePeriods", std::chrono::nanoseconds(2ms), 4, 3, 5, 5},
                    // Painting 1 MiB takes far more than a microsecond: every frame misses the next.
                    FallingBehind{"FramesBiggerThanItsPeriod", std::chrono::nanoseconds(1us), 256, 0, 0,
                                  behindFrames - 1}),
    [](const testing::TestParamInfo<FallingBehind>& info) { return std::string(info.param.what); });

// A generator that cannot keep its rate at all is still behind when it is stopped. Every frame
// due a period before the stop is accounted for: made, under-run, or counted as dropped because
// the camera could not make it.
TEST(CamsimFrameGenerator, FramesOwedAtTheStopCountAsDropped)
{
    CamSim::FrameSetup setup = smallSetup(2us);
    setup.width = 4096;
    setup.height = 256;
    setup.linePitch = 4096;
    setup.payloadSize = 4096 * 256; // far more than two microseconds of work
    constexpr int frames = 20;
    CamSim::BufferPool pool(frames + 1, setup.payloadSize); // never without a free buffer
    CamSim::StreamCounters counters;
    CamSim::FrameGenerator generator(pool, counters, setup, -1);
    CamSim::FrameInfo last;
    std::chrono::steady_clock::time_point lastArrival;
    for (int i = 0; i < frames; ++i) {
        std::size_t index = 0;
        ASSERT_EQ(pool.waitFilled(10s, index, last), CamSim::BufferPool::WaitResult::Ok);
        lastArrival = std::chrono::steady_clock::now();
        pool.release(index);
    }
    const auto stopAsked = std::chrono::steady_clock::now();
    generator.stop();
    // The last frame was made timestampNs after the schedule's start and arrived after that, so
    // the schedule started no later than this.
    const auto startedBy = lastArrival - std::chrono::nanoseconds(last.timestampNs);
    const int64_t dueBeforeStop = (stopAsked - startedBy) / setup.period - 1;
    const int64_t accounted =
        counters.framesAcquired.load() + counters.framesUnderrun.load() + counters.framesDropped.load();
    EXPECT_GE(accounted, dueBeforeStop) << counters.framesAcquired.load() << " made, " << counters.framesUnderrun.load()
                                        << " under-run, " << counters.framesDropped.load() << " dropped";
}

// A generator makes no frame before its time: frame k is made no earlier than (k - 1) periods
// after the start, whichever frames a loaded machine made it skip.
TEST(CamsimFrameGenerator, MakesNoFrameBeforeItIsDue)
{
    const auto period = std::chrono::nanoseconds(200us);
    constexpr int frames = 50;
    CamSim::BufferPool pool(frames + 1, smallSetup(period).payloadSize);
    CamSim::StreamCounters counters;
    CamSim::FrameGenerator generator(pool, counters, smallSetup(period), frames);
    for (int i = 0; i < frames; ++i) {
        std::size_t index = 0;
        CamSim::FrameInfo info;
        ASSERT_EQ(pool.waitFilled(10s, index, info), CamSim::BufferPool::WaitResult::Ok);
        EXPECT_GE(info.timestampNs, (info.frameId - 1) * static_cast<uint64_t>(period.count()))
            << "frame " << info.frameId;
    }
    generator.stop();
    EXPECT_EQ(counters.framesAcquired.load(), frames);
}

TEST(CamsimFaultInjector, CorruptsOneSampleOfEveryFrameGeometry)
{
    struct Case {
        uint32_t width;
        uint32_t height;
        const char* format;
    };
    const Case cases[] = {{2, 1, "Mono8"}, {2, 2, "RGB8"}, {3, 1, "Mono16"}, {2, 5, "Mono8"}, {64, 4, "RGB16"}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.format);
        CamSim::FrameSetup setup = smallSetup(1ms);
        setup.format = *CamSim::findPixelFormat(c.format);
        setup.width = c.width;
        setup.height = c.height;
        setup.linePitch = c.width * setup.format.bytesPerPixel();
        setup.payloadSize = std::size_t{setup.linePitch} * c.height;
        setup.faults.corruptEvery = 1;
        std::vector<uint8_t> painted(setup.payloadSize);
        CamSim::FramePainter().paint(setup, 1, painted.data());
        CamSim::FaultInjector injector(setup.faults);
        for (uint64_t frameId = 1; frameId <= 20; ++frameId) {
            std::vector<uint8_t> frame = painted;
            ASSERT_TRUE(injector.corruptSample(setup, frameId, frame.data()));
            std::size_t changed = 0;
            for (std::size_t i = 0; i < frame.size(); ++i) {
                changed += frame[i] != painted[i] ? 1 : 0;
            }
            EXPECT_EQ(changed, 1u);
        }
    }
}

TEST(CamsimBufferPool, CloseWakesWaitersAndFreesHeldBuffers)
{
    CamSim::BufferPool pool(2, 16);
    const auto a = pool.takeFree();
    ASSERT_TRUE(a);
    pool.deliver(*a, {});
    std::size_t index = 0;
    CamSim::FrameInfo info;
    ASSERT_EQ(pool.waitFilled(0ms, index, info), CamSim::BufferPool::WaitResult::Ok);
    TestSupport::BlockedThread blocked;
    std::promise<CamSim::BufferPool::WaitResult> result;
    auto woken = result.get_future();
    std::thread waiter([&] {
        std::size_t i = 0;
        CamSim::FrameInfo f;
        blocked.aboutToWait();
        // A wait that the close does not wake would end only here, with the same result.
        result.set_value(pool.waitFilled(120s, i, f));
    });
    EXPECT_TRUE(blocked.waitUntilBlocked());
    pool.close();
    EXPECT_EQ(woken.wait_for(60s), std::future_status::ready) << "the close did not wake the waiter";
    waiter.join();
    EXPECT_EQ(woken.get(), CamSim::BufferPool::WaitResult::Closed);
    EXPECT_FALSE(pool.release(index)) << "closing released it";
    EXPECT_FALSE(pool.takeFree()) << "a closed pool gives no buffer";
}

} // namespace
