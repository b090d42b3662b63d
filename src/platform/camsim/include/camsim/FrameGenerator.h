// Real-time frame production on a thread of its own: frame k is due k - 1 periods after the
// start and is made in its own period or not at all, as a real camera keeps its line rate. A
// generator that wakes late (a loaded machine) counts the frames whose periods passed meanwhile
// as dropped and skips their ids; it never sends two frames closer together than its period, so
// its own lateness never turns into a burst that the receiver would have to take as under-runs.
// Frames it still owed when it is stopped are counted as dropped too, so received + under-run +
// dropped cover every frame of the period.
#pragma once

#include "camsim/BufferPool.h"
#include "camsim/Camera.h"
#include "camsim/FramePainter.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    // Runs on the generator's thread when a frame falls due, before the generator looks at the
    // clock; tests hold the thread there as a loaded machine would.
    using DueHook = std::function<void(uint64_t frameId)>;

    // frameCount < 0: until stopped; otherwise stops by itself after that many frames.
    FrameGenerator(BufferPool& pool, StreamCounters& counters, FrameSetup setup, int64_t frameCount,
                   DueHook onDue = {});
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
    // Counts as dropped the frames whose periods have passed since the one due at `due`; returns
    // how many that is.
    int64_t dropMissed(std::chrono::steady_clock::time_point due);
    // Paints the frame into the buffer and hands it over, no sooner than earliest (a period after
    // the frame before it); returns the time it was sent at on the camera's clock, its time stamp.
    std::chrono::steady_clock::time_point produce(std::size_t index, uint64_t frameId,
                                                  std::chrono::steady_clock::time_point start,
                                                  std::chrono::steady_clock::time_point earliest);
    // Counts as dropped the frames from the one due at `due` on that a camera keeping its line
    // time would have finished before the stop.
    void countUnmade(std::chrono::steady_clock::time_point due);

    BufferPool& m_pool;
    StreamCounters& m_counters;
    const FrameSetup m_setup;
    const int64_t m_frameCount;
    FramePainter m_painter;
    FaultInjector m_faults;
    const DueHook m_onDue;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::chrono::steady_clock::time_point m_stoppedAt; // when stop was first asked for
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace CamSim
