// A sweep clock for the legacy paths' tests: the steady clock, and waits cut short.
#pragma once

#include "performanceTestLib/SweepClock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace TestSupport {

// Sleeps every wait of a sweep, but no longer than longest: the rest before each step shrinks,
// polls shorter than longest stay as the program makes them.
inline QV::PerformanceTest::SweepClock shortWaits(std::chrono::milliseconds longest)
{
    return {.wait = [longest](std::chrono::milliseconds length) {
        std::this_thread::sleep_for(std::min(length, longest));
    }};
}

} // namespace TestSupport
