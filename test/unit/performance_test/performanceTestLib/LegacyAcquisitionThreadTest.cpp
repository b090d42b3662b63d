// The acquisition thread of the legacy runs and the watch on the console beside it: the stop
// flag, the sweep's result, joins from two threads at once, and which key ends a run.
#include "LegacyAcquisitionThread.h"

#include "SphinxTestSupport.h"
#include "support/ConsoleTestInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>

using QV::PerformanceTest::LegacyAcquisitionThread;
using QV::PerformanceTest::waitForKeyOrEnd;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds pollInterval{1};

// A sweep that acquires until the stop flag is raised, then returns result.
std::function<int32_t()> sweepUntilStopped(const std::atomic<int32_t>& stop, int32_t result)
{
    return [&stop, result] {
        while (stop == 0) {
            std::this_thread::sleep_for(1ms);
        }
        return result;
    };
}

// Waits, with a generous deadline, until the sweep has returned on its own.
bool sweepEnds(const LegacyAcquisitionThread& thread)
{
    return TestSupport::eventually([&thread] { return !thread.running(); });
}

TEST(LegacyAcquisitionThread, JoinRaisesTheStopFlagAndHandsBackTheSweepsResult)
{
    TestSupport::Watchdog watchdog("join of a running sweep");
    std::atomic<int32_t> stop{0};
    LegacyAcquisitionThread thread(stop, sweepUntilStopped(stop, 7));
    EXPECT_TRUE(thread.running()) << "the sweep only ends when asked to";
    thread.join();
    EXPECT_EQ(stop, 1);
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.result(), 7);
    thread.join(); // a second join finds nothing to wait for
    EXPECT_EQ(thread.result(), 7);
}

TEST(LegacyAcquisitionThread, ASweepThatThrowsEndsWithMinusOne)
{
    std::atomic<int32_t> stop{0};
    LegacyAcquisitionThread thread(stop, []() -> int32_t { throw std::runtime_error("lost camera"); });
    thread.join();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.result(), -1);
}

TEST(LegacyAcquisitionThread, DestructionStopsAndJoinsARunningSweep)
{
    TestSupport::Watchdog watchdog("destruction of a running sweep");
    std::atomic<int32_t> stop{0};
    std::atomic<bool> ended{false};
    {
        const LegacyAcquisitionThread thread(stop, [&] {
            const int32_t result = sweepUntilStopped(stop, 0)();
            ended = true;
            return result;
        });
    }
    EXPECT_EQ(stop, 1);
    EXPECT_TRUE(ended);
}

// Two callers at once: whoever leaves a run joins, and so may a watcher on another thread.
struct CallPair {
    const char* name;
    std::function<void(LegacyAcquisitionThread&)> first;
    std::function<void(LegacyAcquisitionThread&)> second;
};

void PrintTo(const CallPair& pair, std::ostream* os)
{
    *os << pair.name;
}

class LegacyAcquisitionThreadPairs : public testing::TestWithParam<CallPair> {};

TEST_P(LegacyAcquisitionThreadPairs, BothEndAndTheSweepIsJoinedOnce)
{
    const CallPair& pair = GetParam();
    TestSupport::Watchdog watchdog(pair.name);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int32_t> stop{0};
        std::atomic<int> sweeps{0};
        LegacyAcquisitionThread thread(stop, [&] {
            ++sweeps;
            return sweepUntilStopped(stop, 3)();
        });
        std::latch start(2);
        std::thread other([&] {
            start.arrive_and_wait();
            pair.second(thread);
        });
        start.arrive_and_wait();
        pair.first(thread);
        other.join();
        thread.join();
        EXPECT_EQ(sweeps, 1);
        EXPECT_EQ(thread.result(), 3);
        EXPECT_FALSE(thread.running());
    }
}

const auto join = [](LegacyAcquisitionThread& thread) { thread.join(); };

INSTANTIATE_TEST_SUITE_P(Calls, LegacyAcquisitionThreadPairs,
                         testing::Values(CallPair{"JoinAndJoin", join, join},
                                         CallPair{
                                             "WatchAndJoin",
                                             [](LegacyAcquisitionThread& thread) {
                                                 ConsoleTestInput noKeys; // no key comes: only the join ends the watch
                                                 EXPECT_EQ(waitForKeyOrEnd(thread, pollInterval), std::nullopt);
                                             },
                                             join}),
                         [](const testing::TestParamInfo<CallPair>& info) { return info.param.name; });

TEST(WaitForKeyOrEnd, AKeyEndsTheWatchWhileTheSweepRunsAndOnlyItsFirstByteIsRead)
{
    TestSupport::Watchdog watchdog("key while sweeping");
    std::atomic<int32_t> stop{0};
    ConsoleTestInput keys;
    ASSERT_TRUE(keys.type("sx"));
    LegacyAcquisitionThread thread(stop, sweepUntilStopped(stop, 0));
    EXPECT_EQ(waitForKeyOrEnd(thread, pollInterval), 's');
    EXPECT_TRUE(thread.running());
    EXPECT_EQ(_kbhit(), 1) << "the rest is for the caller to discard";
    thread.join();
}

TEST(WaitForKeyOrEnd, TheSweepsEndEndsTheWatchWithoutAKey)
{
    TestSupport::Watchdog watchdog("sweep that ends on its own");
    std::atomic<int32_t> stop{0};
    ConsoleTestInput keys;
    keys.closeInput(); // the end of input is no key
    LegacyAcquisitionThread thread(stop, [] { return 0; });
    EXPECT_EQ(waitForKeyOrEnd(thread, pollInterval), std::nullopt);
    EXPECT_FALSE(thread.running());
}

// A key typed as the sweep ended was meant for this run: left waiting, it would answer the
// next prompt.
TEST(WaitForKeyOrEnd, AKeyWaitingWhenTheSweepHasEndedIsStillRead)
{
    TestSupport::Watchdog watchdog("key after the sweep's end");
    std::atomic<int32_t> stop{0};
    ConsoleTestInput keys;
    LegacyAcquisitionThread thread(stop, [] { return 0; });
    ASSERT_TRUE(sweepEnds(thread));
    ASSERT_TRUE(keys.type("s"));
    EXPECT_EQ(waitForKeyOrEnd(thread, pollInterval), 's');
    EXPECT_EQ(_kbhit(), 0);
}

} // namespace
