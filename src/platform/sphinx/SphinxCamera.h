// One camera opened with GEVInit in the SphinxLib stand-in: its connection state (GenICam
// description, message and stream channel, filter driver, buffers) and its running
// acquisition. Thread-safe: image fetches wait without holding the camera's lock, so a stop
// or close from another thread wakes them; the stop returns once every fetch has ended.
#pragma once

#include "SphinxAcquisition.h"
#include "camsim/Camera.h"

#include <SphinxLib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SphinxSim {

class SphinxCamera {
public:
    SphinxCamera(uint8_t number, std::shared_ptr<CamSim::Camera> camera, uint32_t adapterIp);
    ~SphinxCamera();
    SphinxCamera(const SphinxCamera&) = delete;
    SphinxCamera& operator=(const SphinxCamera&) = delete;

    // Stops the acquisition, closes channels and driver and forgets the user buffers.
    void close();

    SphinxStatus initXml();
    SphinxStatus openMessageChannel(SphinxMessageCallback callback);
    SphinxStatus openStreamChannel(uint32_t adapterIp, uint16_t port);
    SphinxStatus closeStreamChannel();
    SphinxStatus enablePacketResend();
    SphinxStatus setChannelParameter(const SphinxChannelParameter& parameter);
    SphinxStatus setPacketsOutOfOrder(uint8_t packets);

    SphinxStatus getInteger(const std::string& name, int64_t& value) const;
    SphinxStatus setInteger(const std::string& name, int64_t value);
    SphinxStatus getFloat(const std::string& name, double& value) const;
    SphinxStatus setFloat(const std::string& name, double value);
    SphinxStatus getBoolean(const std::string& name, uint32_t& value) const;
    SphinxStatus getString(const std::string& name, char* text) const;
    SphinxStatus getParameter(const std::string& name, SphinxFeatureParameter& parameter) const;

    SphinxStatus setHeartbeatRate(uint32_t rateMs);
    SphinxStatus getHeartbeatRate(uint32_t& rateMs) const;
    SphinxStatus testPacket(uint64_t& result) const;
    SphinxStatus findMaxPacketSize(uint16_t& result, uint16_t minimum, uint16_t maximum, uint16_t increment);

    SphinxStatus initFilterDriver();
    SphinxStatus closeFilterDriver();
    SphinxStatus filterDriverVersion(uint8_t& major, uint8_t& minorAndSub) const;

    SphinxStatus setBufferCount(uint16_t count);
    SphinxStatus getBufferCount(uint16_t& count) const;
    SphinxStatus registerUserBuffer(uint16_t index, uint8_t* data, uint32_t size);
    SphinxStatus releaseUserBuffers();

    SphinxStatus startAcquisition();
    SphinxStatus stopAcquisition();
    SphinxStatus getImage(SphinxImageInfo& info, uint8_t* buffer, std::chrono::milliseconds timeout);
    SphinxStatus getUserBufferImage(SphinxImageInfo& info, uint8_t& index, std::chrono::milliseconds timeout);
    SphinxStatus requeueUserBuffer(uint8_t index);

private:
    SphinxStatus checkXml() const;
    // A feature of the read description file; call with the mutex held.
    SphinxStatus describeLocked(const std::string& name, CamSim::Feature& feature) const;
    void stopLocked();
    // The running acquisition, with this fetch in flight on it; empty when none runs.
    FetchInFlight beginFetch();
    // Waits for the next image; the pool buffer is then held.
    static SphinxStatus waitImage(Acquisition& acquisition, std::size_t& index, CamSim::FrameInfo& frame,
                                  std::chrono::milliseconds timeout);
    static void fillInfo(SphinxImageInfo& info, const CamSim::FrameInfo& frame, uint64_t packets);
    // A user buffer shorter than the payload would cut images short.
    SphinxStatus checkUserBuffers(std::size_t payloadSize, std::vector<UserBuffer>& user) const;

    const uint8_t m_number;
    const std::shared_ptr<CamSim::Camera> m_camera;
    const uint32_t m_adapterIp;
    CamSim::SharedFeatureTable m_streamFeatures;
    mutable std::mutex m_mutex;
    bool m_xmlLoaded = false;
    bool m_streamOpen = false;
    bool m_packetResend = false;
    bool m_filterDriver = false;
    uint8_t m_packetsOutOfOrder = 0;
    int64_t m_packetDelay = 0; // GevSCPD, a stream channel register of every GigE Vision camera
    SphinxChannelParameter m_channelParameter{};
    SphinxMessageCallback m_messageCallback = nullptr;
    uint16_t m_bufferCount = 16;
    std::map<uint16_t, UserBuffer> m_userBuffers;
    std::shared_ptr<Acquisition> m_acquisition;
};

// The status of a failed feature access.
SphinxStatus toSphinxStatus(CamSim::FeatureError error);

} // namespace SphinxSim
