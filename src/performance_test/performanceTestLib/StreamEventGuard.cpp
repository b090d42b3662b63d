#include "StreamEventGuard.h"

namespace QV::PerformanceTest::QVIAPI {

namespace {

// The device's first data stream; a camera has only the one.
constexpr uint32_t streamIndex = 0;
// No creation flags: buffers of PayloadSize bytes, allocated by the SDK.
constexpr uint32_t streamFlags = 0;
// The SDK's queue depth of an event registration.
constexpr int32_t eventQueueDepth = 3;

} // namespace

StreamEventGuard::~StreamEventGuard()
{
    (void)close();
}

qviErr StreamEventGuard::openStream(uint64_t device, uint32_t bufferCount)
{
    const std::lock_guard lock(m_mutex);
    if (m_stream != 0) {
        return QVI_ERR_RESOURCE_IN_USE;
    }
    // Whatever handle the SDK writes is the guard's, also when it reports a failure.
    return m_calls.createDataStream(device, streamIndex, &m_stream, bufferCount, streamFlags);
}

qviErr StreamEventGuard::registerNewImageEvent()
{
    const std::lock_guard lock(m_mutex);
    if (m_event != 0) {
        return QVI_ERR_RESOURCE_IN_USE;
    }
    return m_calls.registerEvent(m_stream, QVI_EVENT_NEW_IMAGE_DATA, &m_event, eventQueueDepth);
}

uint64_t StreamEventGuard::stream() const
{
    const std::lock_guard lock(m_mutex);
    return m_stream;
}

uint64_t StreamEventGuard::event() const
{
    const std::lock_guard lock(m_mutex);
    return m_event;
}

qviErr StreamEventGuard::releaseEvent()
{
    const std::lock_guard lock(m_mutex);
    return releaseEventLocked();
}

qviErr StreamEventGuard::close()
{
    const std::lock_guard lock(m_mutex);
    const qviErr eventStatus = releaseEventLocked();
    qviErr streamStatus = QVI_ERR_SUCCESS;
    if (m_stream != 0) {
        streamStatus = m_calls.closeDataStream(m_stream);
        m_stream = 0;
    }
    return eventStatus != QVI_ERR_SUCCESS ? eventStatus : streamStatus;
}

qviErr StreamEventGuard::releaseEventLocked()
{
    if (m_event == 0) {
        return QVI_ERR_SUCCESS;
    }
    const qviErr status = m_calls.unregisterEvent(m_event);
    m_event = 0;
    return status;
}

} // namespace QV::PerformanceTest::QVIAPI
