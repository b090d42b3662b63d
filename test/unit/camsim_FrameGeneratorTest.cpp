// The frame generator and buffer pool without the SDK around them.
#include "BufferPool.h"
#include "Camera.h"
#include "FrameGenerator.h"
#include "FramePainter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Exercises the path of a frame: a FrameGenerator paints frames in the background and delivers
// them to a BufferPool, where the test takes them with waitFilled() and hands them back with
// release(). StreamCounters, shared by generator and test, account for frame ids that never
// arrive. Pool and counters are declared before the generators that use them and so outlive them.
// The setup built here is a small moving ramp whose period is overwritten directly, which allows
// periods from a microsecond to an hour without going through camera features.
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
    // 300 pixels exceed the 256 grey values, so the ramp wraps within a line: in frame 5, x = 251
    // gives 0. Width, pitch and payload size have to change together, because the frame buffer is
    // sized and indexed by them.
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
    // 299 wraps to 43; a ramp still moving with frame 5 would give 48 here.
    EXPECT_EQ(frame[299], static_cast<uint8_t>(299)) << "the fixed ramp does not move";
}

TEST(CamsimFrameGenerator, StopsAfterItsFrameCountAndJoinsOnStop)
{
    // Four buffers are enough for the whole test without a release: two frames from the first
    // generator and one from the second.
    CamSim::BufferPool pool(4, smallSetup(1ms).payloadSize);
    CamSim::StreamCounters counters;
    {
        CamSim::FrameGenerator generator(pool, counters, smallSetup(1ms), 2);
        std::size_t index = 0;
        CamSim::FrameInfo info;
        ASSERT_EQ(pool.waitFilled(1s, index, info), CamSim::BufferPool::WaitResult::Ok);
        EXPECT_EQ(info.frameId, 1u);
        ASSERT_EQ(pool.waitFilled(1s, index, info), CamSim::BufferPool::WaitResult::Ok);
        // Normally frame 2; a generator held up on a loaded machine skips ids as dropped.
        EXPECT_GE(info.frameId, 2u);
        // Two frames were delivered, so the ids beyond 2 are the dropped ones: ids 1 and 4 would
        // mean 2 drops.
        EXPECT_EQ(counters.framesDropped.load(), static_cast<int64_t>(info.frameId) - 2);
        // A timeout, not a third frame, shows that the count of 2 was kept.
        EXPECT_EQ(pool.waitFilled(20ms, index, info), CamSim::BufferPool::WaitResult::Timeout);
        EXPECT_TRUE(generator.finished());
    }
    // A generator sleeping towards a far deadline wakes up to stop.
    CamSim::FrameGenerator sleeper(pool, counters, smallSetup(std::chrono::hours(1)), -1);
    // Leaves time for frame 1 to be delivered, after which the next one is an hour away.
    std::this_thread::sleep_for(10ms);
    sleeper.stop();
    EXPECT_TRUE(sleeper.finished());
    EXPECT_EQ(counters.framesAcquired.load(), 3) << "frame 1 is due at once";
}

TEST(CamsimFrameGenerator, FallingBehindDropsFramesAndSkipsTheirIds)
{
    // Frames far bigger than a microsecond's worth of work: the generator cannot keep up.
    CamSim::FrameSetup setup = smallSetup(1us);
    setup.width = 4096;
    setup.height = 256;
    setup.linePitch = 4096;
    setup.payloadSize = 4096 * 256;
    CamSim::BufferPool pool(3, setup.payloadSize);
    CamSim::StreamCounters counters;
    CamSim::FrameGenerator generator(pool, counters, setup, 5);
    uint64_t lastId = 0;
    bool gap = false;
    for (int i = 0; i < 5; ++i) {
        std::size_t index = 0;
        CamSim::FrameInfo info;
        ASSERT_EQ(pool.waitFilled(2s, index, info), CamSim::BufferPool::WaitResult::Ok);
        // Remembers a jump between any two frames: id 4 after id 1 is a gap, since 4 > 2.
        gap = gap || info.frameId > lastId + 1;
        lastId = info.frameId;
        // Five frames have to pass through three buffers, so each one is given back.
        pool.release(index);
    }
    // Stopping first keeps the counters from changing while they are compared.
    generator.stop();
    EXPECT_TRUE(gap);
    EXPECT_GT(counters.framesDropped.load(), 0);
    // Each id up to the last is delivered, dropped or under-run: a last id of 12 with 5 delivered
    // leaves 7 to the two counters.
    EXPECT_EQ(static_cast<uint64_t>(counters.framesDropped.load() + counters.framesUnderrun.load()) + 5, lastId);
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
    // The one delivered buffer is already held, so this wait finds nothing filled. Its 10 s limit
    // is far beyond the close, which tells Closed from Timeout.
    std::thread waiter([&] {
        std::size_t i = 0;
        CamSim::FrameInfo f;
        EXPECT_EQ(pool.waitFilled(10s, i, f), CamSim::BufferPool::WaitResult::Closed);
    });
    std::this_thread::sleep_for(10ms);
    pool.close();
    waiter.join();
    EXPECT_FALSE(pool.release(index)) << "closing released it";
    EXPECT_FALSE(pool.takeFree()) << "a closed pool gives no buffer";
}

} // namespace
