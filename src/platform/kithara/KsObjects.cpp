/*
 * Implements the memory blocks, events and pipes behind the runtime's handles. Elements put into a
 * Pipe are copied into its ring, then its event, if it has one, is set once for each. Event and
 * Pipe guard their state with their own mutex; a SharedBlock has none, so its users must order
 * their access to the bytes.
 */
#include "KsObjects.h"

#include <chrono>
#include <cstring>
#include <new>

namespace KsSim {

// aligned_alloc wants a multiple of the alignment, so 5000 bytes take 8192, while m_size stays
// 5000.
SharedBlock::SharedBlock(uint32_t size)
    : m_size(size), m_data(std::aligned_alloc(pageSize, (std::size_t{size} + pageSize - 1) / pageSize * pageSize))
{
    if (!m_data) {
        throw std::bad_alloc();
    }
    std::memset(m_data.get(), 0, size);
}

void Event::set()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    m_signalled.notify_one();
}

void Event::reset()
{
    std::lock_guard lock(m_mutex);
    m_count = 0;
}

KSError Event::wait(uint32_t timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return m_count > 0 || m_closed; };
    ++m_waiters;
    bool woken = true;
    if (timeoutMs == KS_INFINITE) {
        m_signalled.wait(lock, ready);
    } else {
        // A timeout of 0 polls: the predicate is tested before any waiting.
        woken = m_signalled.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    --m_waiters;
    if (!woken) {
        return KSERROR_TIMEOUT;
    }
    // Closing wins over signals still counted, and it is permanent.
    if (m_closed) {
        return KSERROR_ABORTED;
    }
    --m_count;
    return KS_OK;
}

uint32_t Event::waiters()
{
    std::lock_guard lock(m_mutex);
    return m_waiters;
}

void Event::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_signalled.notify_all();
}

Pipe::Pipe(uint32_t itemSize, uint32_t itemCount, std::shared_ptr<Event> event)
    : m_itemSize(itemSize), m_capacity(itemCount), m_event(std::move(event)),
      m_ring(static_cast<std::size_t>(itemSize) * itemCount)
{
}

uint32_t Pipe::read(void* buffer, uint32_t count)
{
    std::lock_guard lock(m_mutex);
    const uint32_t n = count < m_count ? count : m_count;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(out + static_cast<std::size_t>(i) * m_itemSize,
                    m_ring.data() + static_cast<std::size_t>(m_head) * m_itemSize, m_itemSize);
        m_head = (m_head + 1) % m_capacity;
    }
    m_count -= n;
    return n;
}

uint32_t Pipe::pending()
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

uint32_t Pipe::put(const void* buffer, uint32_t count)
{
    uint32_t n = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto* in = static_cast<const uint8_t*>(buffer);
        for (; n < count && m_count < m_capacity; ++n) {
            // With capacity 4, head 3 and 2 held, slots 3 and 0 are in use and the next is (3 + 2)
            // % 4 = 1.
            const uint32_t slot = (m_head + m_count) % m_capacity;
            std::memcpy(m_ring.data() + static_cast<std::size_t>(slot) * m_itemSize,
                        in + static_cast<std::size_t>(n) * m_itemSize, m_itemSize);
            ++m_count;
        }
    }
    // Set after the ring is unlocked, so a woken reader need not wait for it. Reads take no
    // signals back, so a wait can succeed on an emptied pipe.
    if (m_event) {
        for (uint32_t i = 0; i < n; ++i) {
            m_event->set();
        }
    }
    return n;
}

} // namespace KsSim
