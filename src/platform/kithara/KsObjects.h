// The runtime's plain objects: shared blocks, counting events and pipes of fixed-size elements.
// Each object has its own lock, so the runtime's handle tables are never locked while a call
// waits or copies.
#pragma once

#include <ks.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace KsSim {

// A zero-filled block of memory; its address stays fixed for its life. It starts on a page, as
// the runtime's shared memory does, so fields sit on the cache lines they sit on there.
class SharedBlock {
public:
    static constexpr std::size_t pageSize = 4096;

    explicit SharedBlock(uint32_t size);
    void* data() { return m_data.get(); }
    uint32_t size() const { return m_size; }

private:
    struct Free {
        void operator()(void* data) const { std::free(data); }
    };
    uint32_t m_size;
    std::unique_ptr<void, Free> m_data;
};

// Counts its signals; each successful wait takes one. Closing wakes every waiter.
class Event {
public:
    void set();
    void reset();
    // 0, KSERROR_TIMEOUT or KSERROR_ABORTED (closed); timeoutMs KS_INFINITE waits without end.
    KSError wait(uint32_t timeoutMs);
    void close();
    // Threads waiting on the event now.
    uint32_t waiters();

private:
    std::mutex m_mutex;
    std::condition_variable m_signalled;
    uint64_t m_count = 0;
    uint32_t m_waiters = 0;
    bool m_closed = false;
};

// A ring of itemCount elements of itemSize bytes, oldest first.
class Pipe {
public:
    Pipe(uint32_t itemSize, uint32_t itemCount, std::shared_ptr<Event> event);
    // Reads up to count elements; count 0 only reports the number pending.
    uint32_t read(void* buffer, uint32_t count);
    uint32_t pending();
    // Puts up to count elements; returns how many fitted.
    uint32_t put(const void* buffer, uint32_t count);

private:
    const uint32_t m_itemSize;
    const uint32_t m_capacity;
    std::shared_ptr<Event> m_event;
    std::mutex m_mutex;
    std::vector<uint8_t> m_ring;
    uint32_t m_head = 0; // oldest element
    uint32_t m_count = 0;
};

} // namespace KsSim
