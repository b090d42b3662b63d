// State of the SDK stand-in between qviInit and qviClose: the last discovery and the handle
// tables of open devices, streams and event registrations. Thread-safe.
#pragma once

#include "ProducerDiscovery.h"
#include "SdkStream.h"
#include "camsim/Camera.h"

#include <qvi.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QviSim {

struct SdkDevice {
    uint64_t handle = 0;
    std::string deviceId;
    std::string producerPath;
    std::shared_ptr<CamSim::Camera> camera;
    std::shared_ptr<SdkStream> stream;
};

struct EventRegistration {
    uint64_t handle = 0;
    std::shared_ptr<SdkStream> stream;
};

class SdkSession {
public:
    static SdkSession& instance();

    qviErr init();
    // Ends everything: acquisitions stopped and joined, buffers freed, handles invalid.
    void close();

    qviErr discover(qviDeviceList* list, uint32_t capacity);
    qviErr deviceInfo(uint32_t index, qviDeviceInfo* info);
    qviErr openDevice(const qviDeviceInfo* info, const char* address, uint64_t* handle);
    qviErr closeDevice(uint64_t handle);

    // The features of a device (module 3) or a stream (module 5).
    qviErr features(uint64_t handle, int32_t module, std::shared_ptr<CamSim::FeatureProvider>& provider);

    qviErr createStream(uint64_t deviceHandle, uint32_t streamIndex, uint32_t bufferCount, uint64_t* handle);
    qviErr closeStream(uint64_t handle);
    qviErr stream(uint64_t handle, std::shared_ptr<SdkStream>& stream);
    // The stream of a device; QVI_ERR_INVALID_STATE when it has none.
    qviErr deviceStream(uint64_t deviceHandle, std::shared_ptr<SdkStream>& stream);

    qviErr registerEvent(uint64_t streamHandle, int32_t kind, uint64_t* handle);
    qviErr unregisterEvent(uint64_t handle);
    qviErr eventStream(uint64_t handle, std::shared_ptr<SdkStream>& stream);
    // Counts a wait for an image of the registration that has returned.
    void waitReturned(uint64_t eventHandle);

    // For the controls (qvi/QviSim.h).
    std::vector<uint64_t> openDevices() const;
    uint64_t waitsReturned(uint64_t eventHandle) const;

private:
    // Runs body under the lock once the SDK is started; QVI_ERR_NOT_INITIALIZED otherwise.
    template <typename Body>
    qviErr whenInitialised(Body&& body);
    qviErr discoverLocked(qviDeviceList* list, uint32_t capacity);
    qviErr openDeviceLocked(const qviDeviceInfo& info, const char* address, uint64_t& handle);
    uint64_t newHandle() { return m_nextHandle++; }
    // Takes a stream and its events out of the tables; the caller closes it unlocked.
    std::shared_ptr<SdkStream> detachStreamLocked(uint64_t handle);

    mutable std::mutex m_mutex;
    bool m_initialised = false;
    std::vector<DiscoveredDevice> m_discovered;
    std::map<uint64_t, std::shared_ptr<SdkDevice>> m_devices;
    std::map<uint64_t, uint64_t> m_waitsReturned; // by event handle
    std::map<uint64_t, std::shared_ptr<SdkStream>> m_streams;
    std::map<uint64_t, EventRegistration> m_events;
    // Handles are never reused, so a stale handle cannot reach a newer object.
    uint64_t m_nextHandle = 0x1000;
};

} // namespace QviSim
