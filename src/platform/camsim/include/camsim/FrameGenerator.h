// Real-time frame production on a thread of its own: frame k is due at start + k x period, and
// a generator that wakes late makes the frames it owes at once, so frame ids stay contiguous and
// only injected faults and a stream without a free buffer lose frames. A generator that cannot
// keep the rate at all is still behind when it is stopped: the frames it owed then are counted
// as dropped, so a camera that did not deliver its line time says so.
#pragma once

#include "camsim/BufferPool.h"
#include "camsim/Camera.h"
#include "camsim/FramePainter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

namespace CamSim {

// Counters of a stream; they outlive single acquisitions.
struct StreamCounters {
    std::atomic<int64_t> framesUnderrun{0};
    std::atomic<int64_t> framesDropped{0};
    std::atomic<int64_t> framesAcquired{0};
    std::atomic<int64_t> packetsOk{0};
    std::atomic<int64_t> packetsError{0};
};

// Deterministic fault injection from the camera's seed.
class FaultInjector {
public:
    explicit FaultInjector(const FaultConfig& faults);

    bool dropFrame(uint64_t frameId) const;
    // Zeroes the bytes of errored packets; returns how many packets were in error.
    uint64_t damagePackets(const FrameSetup& setup, uint8_t* data);
    // Changes one sample of every N-th frame (an inner one where the frame has inner pixels and
    // lines); returns true when it did.
    bool corruptSample(const FrameSetup& setup, uint64_t frameId, uint8_t* data);

private:
    FaultConfig m_faults;
    std::mt19937_64 m_random;
};

class FrameGenerator {
public:
    // frameCount < 0: until stopped; otherwise stops by itself after that many frames.
    FrameGenerator(BufferPool& pool, StreamCounters& counters, FrameSetup setup, int64_t frameCount);
    ~FrameGenerator();
    FrameGenerator(const FrameGenerator&) = delete;
    FrameGenerator& operator=(const FrameGenerator&) = delete;

    // Ends production and joins the thread; safe to call more than once.
    void stop();
    // The thread has delivered its frame count (or was stopped).
    bool finished() const { return m_finished.load(); }

private:
    void run();
    // Sleeps until the deadline; false when stopped meanwhile.
    bool sleepUntil(std::chrono::steady_clock::time_point deadline);
    void produce(std::size_t index, uint64_t frameId, std::chrono::steady_clock::time_point start);
    // Counts as dropped the frames from the one due at `due` on that a camera keeping its line
    // time would have finished before the stop.
    void countUnmade(std::chrono::steady_clock::time_point due);

    BufferPool& m_pool;
    StreamCounters& m_counters;
    const FrameSetup m_setup;
    const int64_t m_frameCount;
    FramePainter m_painter;
    FaultInjector m_faults;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::chrono::steady_clock::time_point m_stoppedAt; // when stop was first asked for
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace CamSim
