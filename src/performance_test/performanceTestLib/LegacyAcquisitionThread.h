// The acquisition thread of a legacy run and the watch on the console beside it: the sweep runs
// on a thread of its own while the main thread waits for a key or for the sweep's end.
#pragma once

#include "performanceTestLib/SweepClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace QV::PerformanceTest {

// Runs a sweep on a thread of its own. The sweep polls stopFlag; join raises it, so on every
// way out of a run the sweep is asked to stop and its thread is joined.
class LegacyAcquisitionThread {
public:
    // Starts the sweep at once. A sweep that throws ends with the result -1.
    LegacyAcquisitionThread(std::atomic<int32_t>& stopFlag, std::function<int32_t()> sweep);
    ~LegacyAcquisitionThread();
    LegacyAcquisitionThread(const LegacyAcquisitionThread&) = delete;
    LegacyAcquisitionThread& operator=(const LegacyAcquisitionThread&) = delete;

    // Raises the stop flag and waits for the sweep's end; from any thread but the sweep's own,
    // as often as wanted.
    void join();
    // False once the sweep has returned.
    bool running() const;
    // The sweep's result; read after join.
    int32_t result() const;

private:
    std::atomic<int32_t>& m_stopFlag;
    std::atomic<bool> m_running{true};
    int32_t m_result = 0;
    std::mutex m_joinMutex;
    std::thread m_thread; // last: starts once the members it writes exist
};

// Polls the console every pollInterval of the clock until a key is waiting, which is read and
// returned, or the thread's sweep has returned (nothing). A key already waiting when the sweep
// ends is read: it was meant for this run, not for the next prompt.
std::optional<int> waitForKeyOrEnd(const LegacyAcquisitionThread& thread, std::chrono::milliseconds pollInterval,
                                   const SweepClock& clock = {});

} // namespace QV::PerformanceTest
