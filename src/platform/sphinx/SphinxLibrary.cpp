/*
 * Keeps the process-wide registry of discovered and open cameras, along with test controls that
 * force call results, count calls and set the image timeout. A discover call turns the configured
 * cameras into address records; open looks up a connection's address among them and creates a
 * SphinxCamera under the caller's number, and camera hands it out for later calls. One mutex
 * guards all this state, but log callbacks and the closing of cameras run after it is released.
 * The free functions at the end forward to the single instance.
 */
#include "SphinxLibrary.h"

#include "camsim/CameraSetSource.h"
#include "sphinx/SphinxSim.h"
#include "text/FixedText.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <arpa/inet.h>

namespace SphinxSim {

using namespace SphinxLib;

namespace {

SphinxDiscoveryRecord makeRecord(const CamSim::CameraConfig& config, std::size_t index)
{
    SphinxDiscoveryRecord record{};
    // The address follows from the position in the configuration alone: the last byte runs from 10
    // to 209, then the third byte goes up by one. Index 0 ends in 1 and 10, index 205 in 2 and 15.
    const uint32_t host = 0xA9FE0000U | static_cast<uint32_t>(((1 + index / 200) << 8) | (10 + index % 200));
    // Records carry addresses in network byte order, and lookups compare them in that form without
    // converting.
    record.ipAddress = htonl(host);
    QV::copyText(record.cameraText1, config.vendor);
    QV::copyText(record.cameraText2, config.name);
    QV::copyText(record.cameraText3, config.firmwareVersion);
    record.adapterIp = htonl(simulatedAdapterIp);
    record.adapterMask = htonl(simulatedAdapterMask);
    QV::copyText(record.adapterName, simulatedAdapterName);
    QV::copyText(record.serialNumber, config.identifier);
    return record;
}

} // namespace

// Created on first use; the language guarantees that concurrent first calls construct it only
// once.
SphinxLibrary& SphinxLibrary::instance()
{
    static SphinxLibrary library;
    return library;
}

SphinxStatus SphinxLibrary::discover(SphinxDiscoveryList& list)
{
    std::vector<CamSim::CameraConfig> configs;
    try {
        configs = CamSim::camerasFromEnvironment();
    } catch (const std::exception& e) {
        // The operator must learn why no camera answers.
        std::fprintf(stderr, "SphinxLib: %s\n", e.what());
        // Returns before list or m_discovered is touched, so the result of the previous discovery
        // stays usable.
        return STATUS_XML_FILE_ERROR;
    }
    std::vector<DiscoveredCamera> found;
    // Cameras beyond sphinxMaxDiscoveryRecords are left out, which keeps the writes to
    // list.records within that limit.
    for (std::size_t i = 0; i < configs.size() && i < sphinxMaxDiscoveryRecords; ++i) {
        found.push_back({makeRecord(configs[i], i), std::make_shared<CamSim::Camera>(configs[i])});
    }
    std::lock_guard lock(m_mutex);
    for (DiscoveredCamera& camera : found) {
        if (const OpenCamera* open = openAt(camera.record.ipAddress)) {
            // An open camera keeps its existing record and Camera object, so a new discovery does
            // not replace the device in use. Cameras that are not open get a new object each time.
            camera = open->device;
        }
    }
    list.count = static_cast<uint8_t>(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        list.records[i] = found[i].record;
    }
    m_discovered = std::move(found);
    return STATUS_SUCCESS;
}

// Call with m_mutex held. The pointer refers into m_open, so it must not be used after the lock is
// released or the entry erased.
const OpenCamera* SphinxLibrary::openAt(uint32_t ipAddress) const
{
    for (const auto& [number, open] : m_open) {
        if (open.device.record.ipAddress == ipAddress) {
            return &open;
        }
    }
    return nullptr;
}

// Needs an earlier discover call that found the address. The camera number is chosen by the
// caller, must not be 0, and stays taken until close or reset.
SphinxStatus SphinxLibrary::open(uint8_t camera, const SphinxCameraConnection& connection, SphinxLogCallback log,
                                 void* logContext)
{
    if (camera == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    std::string text;
    {
        std::lock_guard lock(m_mutex);
        if (m_open.count(camera) != 0) {
            return STATUS_CAMERA_ALWAYS_INIT;
        }
        if (openAt(connection.ipAddress) != nullptr) {
            return STATUS_ACCESS_DENIED; // the camera grants its control channel to one open only
        }
        const auto found = std::find_if(m_discovered.begin(), m_discovered.end(), [&](const DiscoveredCamera& d) {
            return d.record.ipAddress == connection.ipAddress;
        });
        if (found == m_discovered.end()) {
            return STATUS_TIMEOUT; // nobody answers at that address
        }
        if (connection.adapterIp != found->record.adapterIp) {
            return STATUS_CANNOT_GET_ADAPTER_INFO;
        }
        std::string model;
        found->camera->getString("DeviceModelName", model);
        text = fmt::format("SphinxLib: camera {} ({}) connected", camera, model);
        // Copies the discovered entry, so a later discovery can replace m_discovered without
        // affecting this camera.
        OpenCamera opened{*found, std::make_shared<SphinxCamera>(camera, found->camera, connection.adapterIp)};
        m_open.emplace(camera, std::move(opened));
    }
    if (log != nullptr) {
        // Called without the lock, so the callback may itself call into the library.
        log(logContext, text.c_str());
    }
    return STATUS_SUCCESS;
}

SphinxStatus SphinxLibrary::close(uint8_t camera)
{
    std::shared_ptr<SphinxCamera> closing;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_open.find(camera);
        if (found == m_open.end()) {
            return STATUS_CAMERA_NOT_INIT;
        }
        // Taking the entry out under the lock means that of two concurrent closes only one gets
        // the camera; the other reports STATUS_CAMERA_NOT_INIT.
        closing = std::move(found->second.camera);
        m_open.erase(found);
    }
    // Joins the acquisition outside the library lock, so other cameras go on meanwhile.
    closing->close();
    return STATUS_SUCCESS;
}

// Returns null for a number that is not open. The shared pointer keeps the object alive for a call
// in progress even if another thread closes the camera meanwhile.
std::shared_ptr<SphinxCamera> SphinxLibrary::camera(uint8_t camera) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_open.find(camera);
    return found == m_open.end() ? nullptr : found->second.camera;
}

// Counts the call and returns the status forced for it, or success if none is set. The call is
// counted even when it is made to fail.
SphinxStatus SphinxLibrary::callStatus(const std::string& call)
{
    std::lock_guard lock(m_mutex);
    ++m_callCount[call];
    const auto found = m_callStatus.find(call);
    return found == m_callStatus.end() ? SphinxStatus{STATUS_SUCCESS} : found->second;
}

std::size_t SphinxLibrary::callCount(const std::string& call) const
{
    std::lock_guard lock(m_mutex);
    // A lookup with find adds no entry, so asking about a call that never happened gives 0 and
    // leaves the map unchanged.
    const auto found = m_callCount.find(call);
    return found == m_callCount.end() ? 0 : found->second;
}

void SphinxLibrary::setCallStatus(const std::string& call, SphinxStatus status)
{
    std::lock_guard lock(m_mutex);
    // Success is the default, so setting it removes the forced status instead of storing one.
    if (status == STATUS_SUCCESS) {
        m_callStatus.erase(call);
    } else {
        m_callStatus[call] = status;
    }
}

// The call counts are kept; only reset clears them.
void SphinxLibrary::clearCallStatuses()
{
    std::lock_guard lock(m_mutex);
    m_callStatus.clear();
}

std::chrono::milliseconds SphinxLibrary::imageTimeout() const
{
    std::lock_guard lock(m_mutex);
    return m_imageTimeout;
}

void SphinxLibrary::setImageTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(m_mutex);
    m_imageTimeout = timeout;
}

// Returns to the starting state: nothing discovered or open, no forced statuses or counts, and an
// image timeout of one second.
void SphinxLibrary::reset()
{
    std::map<uint8_t, OpenCamera> open;
    {
        std::lock_guard lock(m_mutex);
        // Moves the open cameras out under the lock, so they are no longer found by number while
        // they are closed below without it.
        open.swap(m_open);
        m_discovered.clear();
        m_callStatus.clear();
        m_callCount.clear();
        m_imageTimeout = std::chrono::milliseconds(1000);
    }
    for (auto& [number, camera] : open) {
        camera.camera->close();
    }
}

std::size_t SphinxLibrary::openCameraCount() const
{
    std::lock_guard lock(m_mutex);
    return m_open.size();
}

// This and the functions below let tests steer the library without access to the SphinxLibrary
// class.
void setCallStatus(const std::string& call, SphinxStatus status)
{
    SphinxLibrary::instance().setCallStatus(call, status);
}
void clearCallStatuses()
{
    SphinxLibrary::instance().clearCallStatuses();
}
void setImageTimeout(std::chrono::milliseconds timeout)
{
    SphinxLibrary::instance().setImageTimeout(timeout);
}
void reset()
{
    SphinxLibrary::instance().reset();
}
std::size_t callCount(const std::string& call)
{
    return SphinxLibrary::instance().callCount(call);
}

std::size_t openCameraCount()
{
    return SphinxLibrary::instance().openCameraCount();
}

} // namespace SphinxSim
