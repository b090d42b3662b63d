// The running acquisition of one camera in the SphinxLib stand-in, and the fetches that copy
// its images into caller memory. Stopping it waits for every fetch in flight, so once stop()
// has returned no copy can reach a buffer the caller is about to free.
#pragma once

#include "camsim/BufferPool.h"
#include "camsim/Camera.h"
#include "camsim/FrameGenerator.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace SphinxSim {

struct UserBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

// The frames of one acquisition: the generator fills the pool until it is stopped.
class Acquisition {
public:
    // User buffers, when given, are one per pool buffer and hold a whole payload each.
    Acquisition(std::size_t bufferCount, const CamSim::FrameSetup& setup, std::vector<UserBuffer> user);
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    // Stops the generator (joined), wakes every waiting fetch and returns when every fetch in
    // flight has ended.
    void stop();

    // A fetch is in flight from a successful enterFetch() to its leaveFetch(); none enters
    // once stop() has begun.
    bool enterFetch();
    void leaveFetch();

    const std::vector<UserBuffer> userBuffers; // empty: the library's own buffers
    const uint64_t packetsPerFrame;
    CamSim::BufferPool pool;
    CamSim::StreamCounters counters;
    CamSim::FrameGenerator generator; // after the pool and counters it fills

private:
    std::mutex m_fetchMutex;
    std::condition_variable m_fetchesEnded;
    std::size_t m_fetches = 0;
    bool m_stopping = false;
};

// One fetch in flight on an acquisition, for as long as the object lives. Empty when there was
// no acquisition or it is stopping.
class FetchInFlight {
public:
    explicit FetchInFlight(std::shared_ptr<Acquisition> acquisition);
    ~FetchInFlight();
    FetchInFlight(const FetchInFlight&) = delete;
    FetchInFlight& operator=(const FetchInFlight&) = delete;

    explicit operator bool() const { return m_acquisition != nullptr; }
    Acquisition& operator*() const { return *m_acquisition; }
    Acquisition* operator->() const { return m_acquisition.get(); }

private:
    std::shared_ptr<Acquisition> m_acquisition;
};

} // namespace SphinxSim
