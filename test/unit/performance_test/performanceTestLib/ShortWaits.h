// Sweep clocks for the legacy paths' tests: the steady clock, and waits cut short.
#pragma once

#include "performanceTestLib/SweepClock.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace TestSupport {

// Sleeps every wait of a sweep, but no longer than longest: the rest before each step shrinks,
// polls shorter than longest stay as the program makes them.
inline QV::PerformanceTest::SweepClock shortWaits(std::chrono::milliseconds longest)
{
    return {.wait = [longest](std::chrono::milliseconds length) {
        std::this_thread::sleep_for(std::min(length, longest));
    }};
}

// Short waits, as shortWaits, that keep the length the sweep asked for of each, from whichever
// of its threads.
class RecordedWaits {
public:
    explicit RecordedWaits(std::chrono::milliseconds longest) : m_state(std::make_shared<State>()), m_longest(longest)
    {
    }

    QV::PerformanceTest::SweepClock clock() const
    {
        return {.wait = [state = m_state, longest = m_longest](std::chrono::milliseconds length) {
            {
                const std::lock_guard lock(state->mutex);
                state->lengths.push_back(length);
            }
            std::this_thread::sleep_for(std::min(length, longest));
        }};
    }

    // The lengths asked for, each once.
    std::set<std::chrono::milliseconds> lengths() const
    {
        const std::lock_guard lock(m_state->mutex);
        return {m_state->lengths.begin(), m_state->lengths.end()};
    }

    // How many waits asked for the length.
    std::size_t count(std::chrono::milliseconds length) const
    {
        const std::lock_guard lock(m_state->mutex);
        return static_cast<std::size_t>(std::count(m_state->lengths.begin(), m_state->lengths.end(), length));
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::chrono::milliseconds> lengths;
    };
    std::shared_ptr<State> m_state;
    std::chrono::milliseconds m_longest;
};

} // namespace TestSupport
