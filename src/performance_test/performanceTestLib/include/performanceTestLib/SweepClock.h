// How a sweep spends its time, on every acquisition path.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace QV::PerformanceTest {

// Every pause of a sweep (a measurement's seconds, the rest before a step, the polls of the stop
// flag and of the keyboard) goes through wait, given the length the program waits; every steady
// time stamp that times a step comes from now (the wall-clock times of a report do not). The
// defaults sleep that length and read the steady clock. Tests hand in shorter waits, and clocks
// that follow them, so a step costs milliseconds. A sweep may call both from two threads at once.
struct SweepClock {
    using TimePoint = std::chrono::steady_clock::time_point;
    using Wait = std::function<void(std::chrono::milliseconds)>;
    using Now = std::function<TimePoint()>;

    Wait wait = [](std::chrono::milliseconds length) { std::this_thread::sleep_for(length); };
    Now now = [] { return std::chrono::steady_clock::now(); };
};

} // namespace QV::PerformanceTest
