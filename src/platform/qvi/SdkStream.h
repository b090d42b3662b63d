// A data stream of the SDK stand-in: its buffers, image records, stream features, counters and
// the frame generator of the running acquisition.
#pragma once

#include "camsim/BufferPool.h"
#include "camsim/Camera.h"
#include "camsim/FrameGenerator.h"

#include <qvi.h>

#include <memory>
#include <mutex>
#include <vector>

namespace QviSim {

class SdkStream {
public:
    // Buffers of the camera's current PayloadSize; throws std::bad_alloc when they do not fit.
    SdkStream(uint64_t handle, std::shared_ptr<CamSim::Camera> camera, uint32_t bufferCount);
    ~SdkStream();
    SdkStream(const SdkStream&) = delete;
    SdkStream& operator=(const SdkStream&) = delete;

    uint64_t handle() const { return m_handle; }
    CamSim::SharedFeatureTable& features() { return m_features; }

    // mode -1: until stopped; n > 0: n images.
    qviErr start(int64_t mode);
    void stop();
    // Stops and gives queued images back; held images stay with their holder.
    void abort();
    // Stops and frees every buffer; waiters return.
    void close();

    qviErr waitImage(uint64_t eventHandle, uint32_t timeoutMs, qviImage** image);
    qviErr release(const qviImage* image);
    void statistics(qviAcquisitionStatistics& statistics) const;

private:
    void stopLocked();

    const uint64_t m_handle;
    std::shared_ptr<CamSim::Camera> m_camera;
    CamSim::SharedFeatureTable m_features;
    CamSim::BufferPool m_pool;
    std::vector<qviImage> m_images; // one record per buffer, valid while the stream lives
    CamSim::StreamCounters m_counters;
    std::mutex m_controlMutex;
    std::unique_ptr<CamSim::FrameGenerator> m_generator;
};

} // namespace QviSim
