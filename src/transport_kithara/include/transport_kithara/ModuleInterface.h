// What every module of the transport (backend, interface, device, stream) offers: level, name,
// native handle, feature manager, and events with per-type listeners and event data.
#pragma once

#include "transport_kithara/FeatureManagerInterface.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace QVI {

constexpr uint32_t QVI_BACKEND_MODULE = 1;
constexpr uint32_t QVI_INTERFACE_MODULE = 2;
constexpr uint32_t QVI_DEVICE_MODULE = 3;
constexpr uint32_t QVI_STREAM_MODULE = 5;

constexpr int32_t QVI_EVT_NEWIMAGEDATA = 0;
constexpr int32_t QVI_EVT_DEVICEERROR = 1;
constexpr int32_t QVI_EVT_STREAMEVENT = 2;

class ModuleInterface;

class IEventListener {
public:
    virtual ~IEventListener() = default;
    virtual void onEvent(int32_t type, ModuleInterface* sender, void* context) = 0;
};

class ModuleInterface {
public:
    virtual ~ModuleInterface() = default;
    virtual void registerEvent(int32_t type, std::shared_ptr<IEventListener> listener, void* context) = 0;
    virtual void unregisterEvent(int32_t type, std::shared_ptr<IEventListener> listener) = 0;
    virtual void getEventData(int32_t type, void** dataOut) = 0;
    virtual uint32_t getModuleLevel() = 0;
    virtual std::string getName() = 0;
    virtual std::shared_ptr<FeatureManagerInterface> getFeatureManager() = 0;
    virtual uint64_t nativeHandle() = 0;
};

// The slot through which the data of one event type travels. The producer writes it right
// before it fires; listeners read it while they are called. Two producers of one type (the
// stream's drop and error handlers) may write concurrently, so readers should use read(),
// which copies the payload under the slot's mutex.
struct EventData {
    explicit EventData(int32_t eventType) : type(eventType) {}
    EventData(const EventData&) = delete;
    EventData& operator=(const EventData&) = delete;

    // Copies the payload when its tag and size are those of Payload (Payload::typeTag).
    template <typename Payload>
    bool read(Payload& out) const
    {
        std::lock_guard lock(mutex);
        if (typeTag != Payload::typeTag || size != sizeof(Payload) || !data) {
            return false;
        }
        std::memcpy(&out, data.get(), sizeof(Payload));
        return true;
    }

    int32_t type;
    uint64_t typeTag = 0;
    std::unique_ptr<std::byte[]> data;
    uint64_t size = 0;
    mutable std::mutex mutex;
};

} // namespace QVI
