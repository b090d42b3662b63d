// The buffers of a data stream: the generator fills free buffers, the consumer takes filled
// ones in order and gives them back. Thread-safe.
#pragma once

#include "camsim/FrameMemory.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace CamSim {

// What the generator tells the consumer about a filled buffer.
struct FrameInfo {
    uint64_t frameId = 0;
    uint64_t timestampNs = 0;
    std::size_t dataSize = 0;
    uint64_t packetsError = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t linePitch = 0;
    uint32_t channels = 0;
    uint32_t pixelFormat = 0;
};

class BufferPool {
public:
    enum class State { Free, Filling, Queued, Held };
    enum class WaitResult { Ok, Timeout, Closed };

    BufferPool(std::size_t count, std::size_t bufferBytes);
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    std::size_t count() const { return m_states.size(); }
    std::size_t bufferBytes() const { return m_bufferBytes; }
    uint8_t* data(std::size_t index) { return m_memory->buffer(index); }

    // Generator side: a free buffer to fill, or none (under-run).
    std::optional<std::size_t> takeFree();
    // Generator side: the filled buffer joins the queue and wakes a waiting consumer.
    void deliver(std::size_t index, const FrameInfo& info);

    // Consumer side: the oldest filled buffer, now held by the consumer.
    WaitResult waitFilled(std::chrono::milliseconds timeout, std::size_t& index, FrameInfo& info);
    // Consumer side: gives a held buffer back; false when it is not held.
    bool release(std::size_t index);

    // Queued buffers become free again (abort); held ones stay with the consumer.
    void discardQueued();
    // Every buffer becomes free and waiting consumers return Closed.
    void close();

private:
    void freeAll();

    std::size_t m_bufferBytes;
    std::unique_ptr<FrameMemory> m_memory;
    std::mutex m_mutex;
    std::condition_variable m_filled;
    std::vector<State> m_states;
    std::vector<FrameInfo> m_infos;
    std::vector<std::size_t> m_free; // taken from the back
    std::deque<std::size_t> m_queue;
    bool m_closed = false;
};

} // namespace CamSim
