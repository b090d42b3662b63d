// A time stamp on the steady clock. A holder restarts it by assigning a new one and measures
// the time since startTime itself.
#pragma once

#include <chrono>
#include <cstdint>

namespace QV::PerformanceTest {

class Interval {
public:
    Interval() : startTime(std::chrono::steady_clock::now()) {}
    virtual ~Interval() = default;
    Interval(const Interval&) = default;
    Interval& operator=(const Interval&) = default;

    // Whole milliseconds since startTime.
    int64_t elapsedMilliseconds() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime)
            .count();
    }

    std::chrono::steady_clock::time_point startTime;
};

} // namespace QV::PerformanceTest
