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

// A listener is called on the transport's handler threads, the events of one object one after
// the other, and may call into the transport from inside its call: register and unregister
// listeners (itself and others), start, stop, close and destroy objects, its sender included.
//
// Unregistering: unregisterEvent returns once the registration's listener is neither called nor
// about to be called by it, with two exceptions, both for a call made from inside a listener: it
// does not wait for a call of that registration on the calling thread (a listener unregistering
// itself), nor for a call on a thread that waits, through unregistrations or destructions made
// from inside listeners, for the calling thread (two listeners unregistering each other at the
// same moment). Only then may the unregistered listener still be running when it returns.
//
// Destroying: a destruction returns once no listener of the object runs on another thread, so a
// listener's sender lives for the whole call unless the listener destroys it itself. The one
// wait a destruction leaves out is one that would never end: two objects destroyed from each
// other's listeners at the same moment (an unregistration caught in such a crossing gives way
// instead). The listener whose destruction call came first then finds its own sender destroyed
// by the other one when its call returns. Hence the rule: a listener that destroys an object
// from inside its call does not use its sender after that call. The transport itself touches
// nothing of a destroyed sender.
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
