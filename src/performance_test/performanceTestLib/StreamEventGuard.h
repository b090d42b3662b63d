// One data stream of an open camera and the new-image event registered on it, owned together.
#pragma once

#include <qvi.h>

#include <cstdint>
#include <mutex>

namespace QV::PerformanceTest::QVIAPI {

// The SDK calls that the guard makes; a test puts calls with chosen answers in their place.
struct StreamEventCalls {
    qviErr (*createDataStream)(uint64_t, uint32_t, uint64_t*, uint32_t, uint32_t) = qviCreateDataStream;
    qviErr (*registerEvent)(uint64_t, int32_t, uint64_t*, int32_t) = qviRegisterEvent;
    qviErr (*unregisterEvent)(uint64_t) = qviUnregisterEvent;
    qviErr (*closeDataStream)(uint64_t) = qviCloseDataStream;
};

// The normal path releases each handle itself, so that it can report the status; whatever is
// still held when the guard goes is released then, the event before its stream. Each handle is
// released once and given up whatever the release answers. Two threads may call at once.
class StreamEventGuard {
public:
    StreamEventGuard() = default;
    explicit StreamEventGuard(const StreamEventCalls& calls) : m_calls(calls) {}
    // Releases what is still held; the statuses are no longer anyone's to report.
    ~StreamEventGuard();
    StreamEventGuard(const StreamEventGuard&) = delete;
    StreamEventGuard& operator=(const StreamEventGuard&) = delete;

    // Creates the device's data stream with bufferCount buffers. QVI_ERR_RESOURCE_IN_USE while
    // the guard holds a stream, which is then left as it is.
    qviErr openStream(uint64_t device, uint32_t bufferCount);
    // Registers for the stream's new-image events. QVI_ERR_RESOURCE_IN_USE while the guard holds
    // a registration.
    qviErr registerNewImageEvent();

    // The handles; 0 while not held.
    uint64_t stream() const;
    uint64_t event() const;

    // Unregisters the event now; success when none is held.
    qviErr releaseEvent();
    // Unregisters the event, then closes the stream, trying both. The status of the first
    // release that failed; success when none failed or nothing was held.
    qviErr close();

private:
    qviErr releaseEventLocked();

    const StreamEventCalls m_calls{};
    mutable std::mutex m_mutex;
    uint64_t m_stream = 0;
    uint64_t m_event = 0;
};

} // namespace QV::PerformanceTest::QVIAPI
