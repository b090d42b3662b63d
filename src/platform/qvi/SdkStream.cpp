/*
 * Runs the image acquisition of one device stream: a frame generator fills a fixed pool of
 * buffers, waitImage hands out a filled buffer through its image record, and release gives it back
 * to the pool. Starting, stopping, aborting and closing take the control mutex, so one of them at
 * a time replaces the generator. Waiting, releasing and reading statistics do not take it, so a
 * thread blocked in waitImage does not hold up a stop.
 */
#include "SdkStream.h"

#include <chrono>

namespace QviSim {

// m_camera is declared before m_features and m_pool, so their initialisers read the member; the
// parameter has been moved from by then.
SdkStream::SdkStream(uint64_t handle, std::shared_ptr<CamSim::Camera> camera, uint32_t bufferCount)
    : m_handle(handle), m_camera(std::move(camera)), m_features(m_camera->streamFeatures()),
      m_pool(bufferCount, m_camera->frameSetup().payloadSize), m_images(bufferCount)
{
    for (std::size_t i = 0; i < m_images.size(); ++i) {
        m_images[i].streamHandle = m_handle;
        m_images[i].bufferIndex = i;
        m_images[i].data = m_pool.data(i);
        m_images[i].payloadSize = m_pool.bufferBytes();
    }
}

SdkStream::~SdkStream()
{
    close();
}

qviErr SdkStream::start(int64_t mode)
{
    std::lock_guard lock(m_controlMutex);
    // A run of n images that has ended can be started again without a stop; stopLocked then clears
    // away the old generator.
    if (m_generator && !m_generator->finished()) {
        return QVI_ERR_INVALID_STATE;
    }
    stopLocked();
    const CamSim::FrameSetup setup = m_camera->frameSetup();
    // For example, a 3000-byte payload fails against 2000-byte buffers, while 1000 bytes fit.
    if (setup.payloadSize > m_pool.bufferBytes()) {
        // The geometry grew after the buffers were made.
        return QVI_ERR_WRONG_BUFFER_SIZE;
    }
    m_camera->setAcquiring(true);
    try {
        m_generator = std::make_unique<CamSim::FrameGenerator>(m_pool, m_counters, setup, mode);
    } catch (...) {
        // No generator thread: the camera does not acquire.
        m_camera->setAcquiring(false);
        throw;
    }
    return QVI_ERR_SUCCESS;
}

void SdkStream::stopLocked()
{
    if (m_generator) {
        m_generator->stop();
        m_generator.reset();
    }
    m_camera->setAcquiring(false);
}

void SdkStream::stop()
{
    std::lock_guard lock(m_controlMutex);
    stopLocked();
}

void SdkStream::abort()
{
    std::lock_guard lock(m_controlMutex);
    stopLocked();
    m_pool.discardQueued();
}

void SdkStream::close()
{
    std::lock_guard lock(m_controlMutex);
    stopLocked();
    m_pool.close();
}

qviErr SdkStream::waitImage(uint64_t eventHandle, uint32_t timeoutMs, qviImage** image)
{
    std::size_t index = 0;
    CamSim::FrameInfo info;
    // *image is written on Ok alone; a timeout or a closed pool leaves it untouched.
    switch (m_pool.waitFilled(std::chrono::milliseconds(timeoutMs), index, info)) {
    case CamSim::BufferPool::WaitResult::Timeout:
        return QVI_ERR_TIMEOUT;
    case CamSim::BufferPool::WaitResult::Closed:
        return QVI_ERR_ABORTED;
    case CamSim::BufferPool::WaitResult::Ok:
        break;
    }
    // The record belongs to the holder of the buffer until it is released.
    qviImage& record = m_images[index];
    record.eventHandle = eventHandle;
    record.dataSize = info.dataSize;
    record.timestamp = info.timestampNs;
    record.packetsError = info.packetsError;
    record.imageId = info.frameId;
    record.info = {info.width, info.height, info.linePitch, info.channels, info.pixelFormat};
    *image = &record;
    return QVI_ERR_SUCCESS;
}

qviErr SdkStream::release(const qviImage* image)
{
    for (std::size_t i = 0; i < m_images.size(); ++i) {
        // Matching by address rejects null and another stream's record without reading through the
        // pointer.
        if (image == &m_images[i]) {
            return m_pool.release(i) ? QVI_ERR_SUCCESS : QVI_ERR_INVALID_BUFFER;
        }
    }
    return QVI_ERR_INVALID_BUFFER;
}

void SdkStream::statistics(qviAcquisitionStatistics& statistics) const
{
    // Each counter is loaded on its own, so the five values need not belong to one instant.
    statistics.framesUnderrun = m_counters.framesUnderrun.load();
    statistics.framesDropped = m_counters.framesDropped.load();
    statistics.framesAcquired = m_counters.framesAcquired.load();
    statistics.networkPacketsOK = m_counters.packetsOk.load();
    statistics.networkPacketsError = m_counters.packetsError.load();
}

} // namespace QviSim
