/*
 * Passes a fixed set of frame buffers round between a side that fills them and a side that reads
 * them. An index goes from Free to Filling in takeFree, to Queued in deliver, to Held in
 * waitFilled and back to Free in release. One mutex guards the states, the free list and the
 * queue, and m_filled wakes a waiting reader. After close, no buffer is handed out any more.
 */
#include "camsim/BufferPool.h"

#include <utility>

namespace CamSim {

BufferPool::BufferPool(std::size_t count, std::size_t bufferBytes)
    : m_bufferBytes(bufferBytes), m_memory(FrameMemory::take(count, bufferBytes)), m_states(count, State::Free),
      m_infos(count)
{
    // Not filled: the camera writes every byte of a frame before it hands the buffer over.
    freeAll();
}

BufferPool::~BufferPool()
{
    FrameMemory::keep(std::move(m_memory));
}

// Buffer 0 is filled first.
void BufferPool::freeAll()
{
    m_free.clear();
    // Counts down because takeFree takes from the back: three buffers are pushed as 2, 1, 0, and 0
    // leaves first.
    for (std::size_t i = m_states.size(); i-- > 0;) {
        m_states[i] = State::Free;
        m_free.push_back(i);
    }
}

std::optional<std::size_t> BufferPool::takeFree()
{
    std::lock_guard lock(m_mutex);
    if (m_closed || m_free.empty()) {
        return std::nullopt;
    }
    // The buffer given back last is the one most likely still in the cache.
    const std::size_t index = m_free.back();
    m_free.pop_back();
    m_states[index] = State::Filling;
    return index;
}

void BufferPool::deliver(std::size_t index, const FrameInfo& info)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_states[index] != State::Filling) {
            return; // closed or discarded while being filled
        }
        m_infos[index] = info;
        m_states[index] = State::Queued;
        m_queue.push_back(index);
    }
    m_filled.notify_one();
}

BufferPool::WaitResult BufferPool::waitFilled(std::chrono::milliseconds timeout, std::size_t& index, FrameInfo& info)
{
    std::unique_lock lock(m_mutex);
    const bool ready = m_filled.wait_for(lock, timeout, [this] { return m_closed || !m_queue.empty(); });
    // Tested before ready, which is also true after a close.
    if (m_closed) {
        return WaitResult::Closed;
    }
    if (!ready) {
        return WaitResult::Timeout;
    }
    index = m_queue.front();
    m_queue.pop_front();
    m_states[index] = State::Held;
    info = m_infos[index];
    return WaitResult::Ok;
}

bool BufferPool::release(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    if (index >= m_states.size() || m_states[index] != State::Held) {
        return false;
    }
    m_states[index] = State::Free;
    m_free.push_back(index);
    return true;
}

void BufferPool::discardQueued()
{
    std::lock_guard lock(m_mutex);
    // Buffers being filled or held keep their state.
    for (std::size_t index : m_queue) {
        m_states[index] = State::Free;
        m_free.push_back(index);
    }
    m_queue.clear();
}

void BufferPool::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_queue.clear();
        // Held buffers become free too, so a later release of one returns false.
        freeAll();
    }
    m_filled.notify_all();
}

} // namespace CamSim
