// A camera as the runtime sees it: the simulated camera, its identity record, its memory and
// registers, its one stream and its error receiver.
#pragma once

#include "camsim/Camera.h"
#include "camsim/FrameGenerator.h"

#include <ks.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KsSim {

// Frames of one camera: during an acquisition a generator fills the buffers and a thread of
// the stream hands each frame to the receiver and frees its buffer again.
class CameraStream {
public:
    CameraStream(uint32_t bufferCount, KSCameraFrameReceiver receiver, void* context);
    ~CameraStream();
    CameraStream(const CameraStream&) = delete;
    CameraStream& operator=(const CameraStream&) = delete;

    KSError start(CamSim::Camera& camera, int32_t frameCount);
    // Ends the acquisition: a stop hands over the frames still queued, an abort discards them.
    // The receiver cannot end its own delivery: called from it, the stop answers
    // KSERROR_NOT_AVAILABLE and changes nothing.
    KSError stop(bool abort);
    // Whether the calling thread is this stream's delivery thread, inside the receiver.
    bool isDelivering() const;
    KSCameraStreamStatistics statistics() const;

private:
    void deliver();

    const uint32_t m_bufferCount;
    const KSCameraFrameReceiver m_receiver;
    void* const m_context;
    CamSim::StreamCounters m_counters;
    std::unique_ptr<CamSim::BufferPool> m_pool;
    std::unique_ptr<CamSim::FrameGenerator> m_generator;
    CamSim::Camera* m_camera = nullptr; // the camera acquiring through this stream
    std::mutex m_control;               // start and stop
    std::atomic<bool> m_stopping{false};
    std::thread m_delivery;
};

class SimCamera {
public:
    SimCamera(const CamSim::CameraConfig& config, const std::string& cameraId);

    const KSCameraInfo& info() const { return m_info; }
    const std::string& id() const { return m_id; }
    CamSim::Camera& camera() { return *m_camera; }

    // Open state: one open at a time.
    KSError open(KSHandle handle);
    void close();
    KSHandle openHandle() const;

    KSError command(uint32_t command, uint32_t address, void* data, uint32_t* length, uint32_t flags);
    KSError readMemory(uint64_t address, void* buffer, uint32_t length);
    KSError writeMemory(uint64_t address, const void* buffer, uint32_t length);
    KSError configure(uint32_t command, const char* name, uint32_t index, void* data, uint32_t size);

    KSError attachStream(std::shared_ptr<CameraStream> stream);
    void detachStream(const std::shared_ptr<CameraStream>& stream);
    KSError startAcquisition(int32_t frameCount);
    KSError stopAcquisition(bool abort);

    void setErrorReceiver(KSCameraErrorReceiver receiver, void* context);
    KSError reportError(KSError code);

private:
    void fillMemory(const CamSim::CameraConfig& config);
    std::shared_ptr<CameraStream> currentStream();

    KSCameraInfo m_info{};
    std::string m_id;
    std::unique_ptr<CamSim::Camera> m_camera;
    mutable std::mutex m_mutex;
    KSHandle m_openHandle = KS_INVALID_HANDLE;
    std::vector<uint8_t> m_memory;
    KSCameraStreamConfig m_streamConfig{};
    std::shared_ptr<CameraStream> m_stream;
    KSCameraErrorReceiver m_errorReceiver = nullptr;
    void* m_errorContext = nullptr;
};

} // namespace KsSim
