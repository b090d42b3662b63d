// The five statistics counters of a SharedData block, read and written as one snapshot.
//
// The fixed layout puts framesDropped (offset 254) across the 256-byte mark of the page-aligned
// block, so each write of it lands in two halves. The halves of one write can be seen apart for
// as long as the writing processor is held between them (a virtual processor that its host stops
// is held for milliseconds), so nothing a reader does alone tells a torn value from a written one,
// however long it waits. The writer therefore marks its writes in countersSequence: odd while it
// writes the counters, even once they are whole. A reader takes the counters between two reads
// of the same even sequence.
//
// One writer at a time: the program while it sets up a new block, the kernel-side library after.
#pragma once

#include "gev_kernel_block/SharedData.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>

struct SharedCounters {
    uint64_t networkPacketsOK = 0;
    uint64_t networkPacketsError = 0;
    uint64_t framesAcquired = 0;
    uint64_t framesDropped = 0;
    uint64_t framesUnderrun = 0;

    friend bool operator==(const SharedCounters&, const SharedCounters&) = default;
};

namespace SharedCountersAccess {
// Reads that find the writer busy before the reader gives its processor away.
constexpr unsigned spinsBeforeYield = 64;

// The counters are atomic one by one (a torn one is caught by the sequence). Acquire loads and
// release stores keep them between the two sequence accesses of their side.
inline uint64_t loadCounter(const SharedData& sd, std::size_t offset)
{
    return SharedDataAtomic::load<uint64_t>(sd, offset, __ATOMIC_ACQUIRE);
}

inline void storeCounter(SharedData& sd, std::size_t offset, uint64_t value)
{
    SharedDataAtomic::store<uint64_t>(sd, offset, value, __ATOMIC_RELEASE);
}

inline SharedCounters loadCounters(const SharedData& sd)
{
    SharedCounters counters;
    counters.networkPacketsOK = loadCounter(sd, offsetof(SharedData, networkPacketsOK));
    counters.networkPacketsError = loadCounter(sd, offsetof(SharedData, networkPacketsError));
    counters.framesAcquired = loadCounter(sd, offsetof(SharedData, framesAcquired));
    counters.framesDropped = loadCounter(sd, offsetof(SharedData, framesDropped));
    counters.framesUnderrun = loadCounter(sd, offsetof(SharedData, framesUnderrun));
    return counters;
}

inline void storeCounters(SharedData& sd, const SharedCounters& counters)
{
    storeCounter(sd, offsetof(SharedData, networkPacketsOK), counters.networkPacketsOK);
    storeCounter(sd, offsetof(SharedData, networkPacketsError), counters.networkPacketsError);
    storeCounter(sd, offsetof(SharedData, framesAcquired), counters.framesAcquired);
    storeCounter(sd, offsetof(SharedData, framesDropped), counters.framesDropped);
    storeCounter(sd, offsetof(SharedData, framesUnderrun), counters.framesUnderrun);
}

inline uint32_t sequence(const SharedData& sd, int order)
{
    return SharedDataAtomic::load<uint32_t>(sd, offsetof(SharedData, countersSequence), order);
}

inline void setSequence(SharedData& sd, uint32_t value, int order)
{
    SharedDataAtomic::store<uint32_t>(sd, offsetof(SharedData, countersSequence), value, order);
}
} // namespace SharedCountersAccess

namespace SharedFields {
// The counters of one write: never halves of two, never counters of different writes. A writer
// that stays in the middle of a write for longer than limit (held, or gone) gives no counters:
// the read ends instead of spinning for it.
inline std::optional<SharedCounters> readCounters(const SharedData& sd, std::chrono::steady_clock::duration limit)
{
    using namespace SharedCountersAccess;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (unsigned attempt = 1;; ++attempt) {
        const uint32_t before = sequence(sd, __ATOMIC_ACQUIRE);
        if (before % 2 == 0) {
            const SharedCounters counters = loadCounters(sd);
            if (sequence(sd, __ATOMIC_RELAXED) == before) {
                return counters;
            }
        }
        if (attempt % spinsBeforeYield == 0) {
            if (std::chrono::steady_clock::now() > end) {
                return std::nullopt;
            }
            std::this_thread::yield();
        }
    }
}

inline void writeCounters(SharedData& sd, const SharedCounters& counters)
{
    using namespace SharedCountersAccess;
    const uint32_t before = sequence(sd, __ATOMIC_RELAXED);
    setSequence(sd, before + 1, __ATOMIC_RELAXED);
    storeCounters(sd, counters);
    setSequence(sd, before + 2, __ATOMIC_RELEASE);
}

// A new block: the sequence and the five counters at 0, before anything else uses the block.
inline void resetCounters(SharedData& sd)
{
    SharedCountersAccess::setSequence(sd, 0, __ATOMIC_RELAXED);
    writeCounters(sd, SharedCounters{});
}
} // namespace SharedFields

static_assert(SharedDataAtomic::withinOneLine(offsetof(SharedData, countersSequence), sizeof(uint32_t)));
