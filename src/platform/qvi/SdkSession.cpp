/*
 * Keeps the state of the simulated SDK in one process-wide session: the last discovery result and
 * the tables of open devices, streams and event registrations, looked up by handle. One mutex
 * guards all of it, and most calls pass through whenInitialised, which takes the lock and refuses
 * to work before init. The usual order is init, discover, openDevice, createStream and
 * registerEvent, since each later step needs a result of an earlier one. Tables hand out shared
 * pointers, so an object in use survives its removal. Streams are taken out of the tables under
 * the lock but closed after it is released.
 */
#include "SdkSession.h"

#include "text/FixedText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace QviSim {

namespace {

// Hands out what a handle names in a table (through pick); a handle that names nothing is
// QVI_ERR_INVALID_HANDLE.
template <typename Table, typename Out, typename Pick = std::identity>
qviErr lookup(const Table& table, uint64_t handle, Out& out, Pick pick = {})
{
    const auto it = table.find(handle);
    if (it == table.end()) {
        return QVI_ERR_INVALID_HANDLE;
    }
    // Reached only for a known handle, so out keeps its old value on a miss. std::invoke lets pick
    // be a lambda or a pointer to a member.
    out = std::invoke(pick, it->second);
    return QVI_ERR_SUCCESS;
}

} // namespace

SdkSession& SdkSession::instance()
{
    // Built on first use; the language makes this initialisation safe when several threads arrive
    // at once.
    static SdkSession session;
    return session;
}

// The body runs with m_mutex held, which makes its checks and its changes to the tables one step
// for other threads. The methods ending in Locked rely on being called from such a body.
template <typename Body>
qviErr SdkSession::whenInitialised(Body&& body)
{
    std::lock_guard lock(m_mutex);
    if (!m_initialised) {
        return QVI_ERR_NOT_INITIALIZED;
    }
    return body();
}

qviErr SdkSession::init()
{
    std::lock_guard lock(m_mutex);
    // Calls are not counted: after several of them a single close() still ends the session.
    m_initialised = true;
    return QVI_ERR_SUCCESS;
}

void SdkSession::close()
{
    // Declared outside the locked block so that the streams live on after the tables are emptied
    // and can be closed below.
    std::map<uint64_t, std::shared_ptr<SdkStream>> streams;
    {
        std::lock_guard lock(m_mutex);
        // Cleared under the same lock that empties the tables, so no call can add a device or
        // stream between the two.
        m_initialised = false;
        m_discovered.clear();
        m_events.clear();
        m_devices.clear();
        m_waitsReturned.clear();
        streams.swap(m_streams);
    }
    // Joined outside the lock: a thread waiting for an image wakes up with QVI_ERR_ABORTED.
    for (auto& [handle, stream] : streams) {
        stream->close();
    }
}

qviErr SdkSession::discover(qviDeviceList* list, uint32_t capacity)
{
    // Checked before the lock is taken, so a null list is reported as such even when the session
    // is not initialised.
    if (list == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    return whenInitialised([&] { return discoverLocked(list, capacity); });
}

qviErr SdkSession::discoverLocked(qviDeviceList* list, uint32_t capacity)
{
    // The old result goes first, so the caller's count and the session agree on zero devices until
    // the new search is complete.
    list->count = 0;
    m_discovered.clear();
    const char* path = std::getenv("GENICAM_GENTL64_PATH");
    Discovery discovery = discoverDevices(path == nullptr ? "" : path);
    // A producer that cannot be loaded is reported and left out, as a GenTL consumer does;
    // the cameras of the others are still found.
    for (const std::string& reason : discovery.skipped) {
        std::fprintf(stderr, "%s\n", reason.c_str());
    }
    m_discovered = std::move(discovery.devices);
    // The caller's capacity, the fixed size of the list and the number found all apply: with room
    // for 4 and 6 cameras found, 4 are returned.
    const std::size_t limit = std::min<std::size_t>({capacity, QVI_MAX_DEVICES, m_discovered.size()});
    for (std::size_t i = 0; i < limit; ++i) {
        qviDeviceListEntry& entry = list->devices[i];
        entry.producerIndex = m_discovered[i].producerIndex;
        entry.deviceIndex = m_discovered[i].deviceIndex;
        QV::copyText(entry.deviceId, m_discovered[i].info.deviceId);
    }
    list->count = static_cast<uint32_t>(limit);
    // Cut to what the caller was told about, so that deviceInfo accepts exactly the indexes below
    // list->count, and openDevice finds no device that was not listed.
    m_discovered.resize(limit);
    return QVI_ERR_SUCCESS;
}

// The index refers to the latest discovery; another discover() call may give it a different
// meaning.
qviErr SdkSession::deviceInfo(uint32_t index, qviDeviceInfo* info)
{
    if (info == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    return whenInitialised([&] {
        if (index >= m_discovered.size()) {
            return QVI_ERR_INVALID_PARAMETER;
        }
        *info = m_discovered[index].info;
        return QVI_ERR_SUCCESS;
    });
}

qviErr SdkSession::openDevice(const qviDeviceInfo* info, const char* address, uint64_t* handle)
{
    if (info == nullptr || handle == nullptr) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    return whenInitialised([&] { return openDeviceLocked(*info, address, *handle); });
}

qviErr SdkSession::openDeviceLocked(const qviDeviceInfo& info, const char* address, uint64_t& handle)
{
    // Points into m_discovered, so it is valid just while the lock is held and the list is not
    // replaced.
    const DiscoveredDevice* found = nullptr;
    for (const auto& device : m_discovered) {
        // A device is identified by its id together with its producer file; the address narrows
        // the match if one is given. Comparing at most the field size keeps the search within the
        // caller's arrays.
        if (std::strncmp(device.info.deviceId, info.deviceId, sizeof info.deviceId) == 0 &&
            std::strncmp(device.info.producerPath, info.producerPath, sizeof info.producerPath) == 0 &&
            (address == nullptr || std::strcmp(device.info.address, address) == 0)) {
            found = &device;
        }
    }
    if (found == nullptr) {
        return QVI_ERR_NOT_FOUND;
    }
    for (const auto& [h, device] : m_devices) {
        // The same id from another producer file is a different device and may be open at the same
        // time.
        if (device->deviceId == found->info.deviceId && device->producerPath == found->info.producerPath) {
            return QVI_ERR_RESOURCE_IN_USE; // opened exclusively
        }
    }
    auto device = std::make_shared<SdkDevice>();
    device->handle = newHandle();
    device->deviceId = found->info.deviceId;
    device->producerPath = found->info.producerPath;
    device->camera = std::make_shared<CamSim::Camera>(found->config);
    m_devices[device->handle] = device;
    // Written last, so a failed call leaves the caller's handle as it was.
    handle = device->handle;
    return QVI_ERR_SUCCESS;
}

// Removes a stream from all three places that refer to it: the stream table, its event
// registrations and its device. The caller receives the pointer and must close the stream once the
// lock is released. An unknown handle gives null and changes nothing.
std::shared_ptr<SdkStream> SdkSession::detachStreamLocked(uint64_t handle)
{
    auto it = m_streams.find(handle);
    if (it == m_streams.end()) {
        return nullptr;
    }
    std::shared_ptr<SdkStream> stream = it->second;
    m_streams.erase(it);
    // Registrations own a share of the stream; one left behind would keep it alive and still let
    // eventStream find it.
    std::erase_if(m_events, [handle](const auto& item) { return item.second.stream->handle() == handle; });
    for (auto& [h, device] : m_devices) {
        if (device->stream == stream) {
            device->stream.reset();
        }
    }
    return stream;
}

qviErr SdkSession::closeDevice(uint64_t handle)
{
    // Filled inside the locked body and used after it; it stays null if the call failed or the
    // device had no stream.
    std::shared_ptr<SdkStream> stream;
    const qviErr status = whenInitialised([&] {
        std::shared_ptr<SdkDevice> device;
        // Works as a test for failure because QVI_ERR_SUCCESS is zero.
        if (const qviErr found = lookup(m_devices, handle, device)) {
            return found;
        }
        if (device->stream) {
            stream = detachStreamLocked(device->stream->handle());
        }
        m_devices.erase(handle);
        return QVI_ERR_SUCCESS;
    });
    // Joined outside the lock, as in close().
    if (stream) {
        stream->close();
    }
    return status;
}

// The module chooses the table in which the handle is looked up. The caller gets a shared pointer
// and can go on using the features without holding the session lock.
qviErr SdkSession::features(uint64_t handle, int32_t module, std::shared_ptr<CamSim::FeatureProvider>& provider)
{
    // Handle 0 names no module at all, so none of its features exists: callers that restore
    // settings without an open camera see "not found" rather than a handle fault.
    if (handle == 0) {
        return QVI_ERR_NOT_FOUND;
    }
    return whenInitialised([&] {
        if (module == QVI_MODULE_DEVICE) {
            return lookup(m_devices, handle, provider, [](const auto& device) { return device->camera; });
        }
        if (module == QVI_MODULE_STREAM) {
            // Shares ownership with the stream, so the table outlives a concurrent close.
            return lookup(m_streams, handle, provider, [](const std::shared_ptr<SdkStream>& stream) {
                // The pointer leads to the feature table inside the stream, while its reference
                // count is that of the stream itself.
                return std::shared_ptr<CamSim::FeatureProvider>(stream, &stream->features());
            });
        }
        return QVI_ERR_INVALID_PARAMETER;
    });
}

qviErr SdkSession::createStream(uint64_t deviceHandle, uint32_t streamIndex, uint32_t bufferCount, uint64_t* handle)
{
    // Each device offers one stream, with index 0, and a stream without buffers is refused before
    // any lookup.
    if (handle == nullptr || streamIndex != 0 || bufferCount == 0) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    return whenInitialised([&] {
        std::shared_ptr<SdkDevice> device;
        if (const qviErr status = lookup(m_devices, deviceHandle, device)) {
            return status;
        }
        if (device->stream) {
            return QVI_ERR_RESOURCE_IN_USE; // one stream per device
        }
        try {
            auto stream = std::make_shared<SdkStream>(newHandle(), device->camera, bufferCount);
            // Entered in the device as well as in the table; detachStreamLocked undoes both, after
            // which the device can have a new stream.
            device->stream = stream;
            m_streams[stream->handle()] = stream;
            *handle = stream->handle();
        } catch (const std::bad_alloc&) {
            return QVI_ERR_OUT_OF_MEMORY;
        }
        return QVI_ERR_SUCCESS;
    });
}

qviErr SdkSession::closeStream(uint64_t handle)
{
    std::shared_ptr<SdkStream> stream;
    const qviErr status = whenInitialised([&] {
        // Of two threads closing the same stream, one gets the pointer and closes it; the other
        // finds nothing and reports an invalid handle.
        stream = detachStreamLocked(handle);
        return stream ? QVI_ERR_SUCCESS : QVI_ERR_INVALID_HANDLE;
    });
    if (stream) {
        stream->close();
    }
    return status;
}

// The caller shares ownership of the result, so it can wait on the stream without holding the
// session lock and blocking other calls.
qviErr SdkSession::stream(uint64_t handle, std::shared_ptr<SdkStream>& stream)
{
    return whenInitialised([&] { return lookup(m_streams, handle, stream); });
}

qviErr SdkSession::deviceStream(uint64_t deviceHandle, std::shared_ptr<SdkStream>& stream)
{
    return whenInitialised([&] {
        std::shared_ptr<SdkDevice> device;
        if (const qviErr status = lookup(m_devices, deviceHandle, device)) {
            return status;
        }
        if (!device->stream) {
            // The device handle is good but has no stream yet, which is told apart from an unknown
            // handle.
            return QVI_ERR_INVALID_STATE;
        }
        stream = device->stream;
        return QVI_ERR_SUCCESS;
    });
}

qviErr SdkSession::registerEvent(uint64_t streamHandle, int32_t kind, uint64_t* handle)
{
    if (handle == nullptr || kind != QVI_EVENT_NEW_IMAGE_DATA) {
        return QVI_ERR_INVALID_PARAMETER;
    }
    return whenInitialised([&] {
        std::shared_ptr<SdkStream> stream;
        if (const qviErr status = lookup(m_streams, streamHandle, stream)) {
            return status;
        }
        // Every call makes a new registration with its own handle, even for a stream that already
        // has one.
        EventRegistration registration{newHandle(), stream};
        m_events[registration.handle] = registration;
        *handle = registration.handle;
        return QVI_ERR_SUCCESS;
    });
}

qviErr SdkSession::unregisterEvent(uint64_t handle)
{
    // erase returns the number of entries removed, so a second call for the same handle reports an
    // invalid one. The count of returned waits stays until close().
    return whenInitialised([&] { return m_events.erase(handle) == 1 ? QVI_ERR_SUCCESS : QVI_ERR_INVALID_HANDLE; });
}

qviErr SdkSession::eventStream(uint64_t handle, std::shared_ptr<SdkStream>& stream)
{
    return whenInitialised([&] { return lookup(m_events, handle, stream, &EventRegistration::stream); });
}

// Does not ask whether the session is initialised, so a wait that close() has woken is counted as
// well. A handle seen for the first time starts at zero.
void SdkSession::waitReturned(uint64_t eventHandle)
{
    std::lock_guard lock(m_mutex);
    ++m_waitsReturned[eventHandle];
}

// Returns a snapshot; devices may be opened or closed as soon as the lock is released.
std::vector<uint64_t> SdkSession::openDevices() const
{
    std::lock_guard lock(m_mutex);
    std::vector<uint64_t> handles;
    for (const auto& [handle, device] : m_devices) {
        handles.push_back(handle);
    }
    return handles;
}

uint64_t SdkSession::waitsReturned(uint64_t eventHandle) const
{
    std::lock_guard lock(m_mutex);
    // Searched with find, as indexing would add an entry for each handle merely asked about. A
    // handle with no finished wait gives zero.
    const auto count = m_waitsReturned.find(eventHandle);
    return count == m_waitsReturned.end() ? 0 : count->second;
}

} // namespace QviSim
