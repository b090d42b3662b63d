// State of the SphinxLib stand-in: the cameras of the last discovery, the open cameras by
// camera number, and the test controls. Thread-safe.
#pragma once

#include "SphinxCamera.h"

#include <SphinxLib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SphinxSim {

struct DiscoveredCamera {
    SphinxDiscoveryRecord record{};
    std::shared_ptr<CamSim::Camera> camera;
};

struct OpenCamera {
    DiscoveredCamera device;
    std::shared_ptr<SphinxCamera> camera;
};

class SphinxLibrary {
public:
    static SphinxLibrary& instance();

    // Reads the camera set named by QV_SIM_CAMERAS (the default camera when unset). A camera
    // open now keeps answering at its address, with its own record and settings.
    SphinxStatus discover(SphinxDiscoveryList& list);

    // One control open per camera: an address already open under another number is refused.
    SphinxStatus open(uint8_t camera, const SphinxCameraConnection& connection, SphinxLogCallback log,
                      void* logContext);
    SphinxStatus close(uint8_t camera);
    // The open camera of that number, or none.
    std::shared_ptr<SphinxCamera> camera(uint8_t camera) const;

    // A status set for the call makes it fail; 0 when none is set. Every call asks this first,
    // so it also counts the calls by name.
    SphinxStatus callStatus(const std::string& call);
    std::size_t callCount(const std::string& call) const;
    void setCallStatus(const std::string& call, SphinxStatus status);
    void clearCallStatuses();
    std::chrono::milliseconds imageTimeout() const;
    void setImageTimeout(std::chrono::milliseconds timeout);
    void reset();
    std::size_t openCameraCount() const;

private:
    SphinxLibrary() = default;

    // Call with the mutex held.
    const OpenCamera* openAt(uint32_t ipAddress) const;

    mutable std::mutex m_mutex;
    std::vector<DiscoveredCamera> m_discovered;
    std::map<uint8_t, OpenCamera> m_open;
    std::map<std::string, SphinxStatus> m_callStatus;
    std::map<std::string, std::size_t> m_callCount;
    std::chrono::milliseconds m_imageTimeout{1000};
};

// The simulated network: every camera sits behind one adapter.
constexpr const char* simulatedAdapterName = "Mirel Simulated GigE Adapter";
// Link-local addresses in host order, as cameras without DHCP take them.
constexpr uint32_t simulatedAdapterIp = 0xA9FE0001;   // 169.254.0.1
constexpr uint32_t simulatedAdapterMask = 0xFFFF0000; // 255.255.0.0

} // namespace SphinxSim
