// The module part of every class of the transport: level, name, native handle, feature manager,
// and events with per-type listeners and event data.
#pragma once

#include "DeliveryGate.h"
#include "FeatureManager.h"
#include "transport_kithara/ModuleInterface.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace QVI {

class Module : public ModuleInterface {
public:
    Module(uint32_t level, std::string name);
    ~Module() override;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    void registerEvent(int32_t type, std::shared_ptr<IEventListener> listener, void* context) override;
    void unregisterEvent(int32_t type, std::shared_ptr<IEventListener> listener) override;
    void getEventData(int32_t type, void** dataOut) override;
    uint32_t getModuleLevel() override { return m_level; }
    std::string getName() override;
    std::shared_ptr<FeatureManagerInterface> getFeatureManager() override;
    uint64_t nativeHandle() override;

    void setNativeHandle(uint64_t handle);
    void setEventData(int32_t type, uint64_t tag, const void* payload, uint64_t size);
    template <typename Payload>
    void setEventData(int32_t type, const Payload& payload)
    {
        setEventData(type, Payload::typeTag, &payload, sizeof(Payload));
    }
    void fireEvent(int32_t type, ModuleInterface* sender);
    // Calls the next listener only while the sender is not detached: a listener may destroy the
    // sender, and the listeners after it must not be handed a sender that is gone. Once the
    // first listener has been called nothing of the module is touched, so a destruction that
    // does not wait for a running listener (DeliveryWait) leaves the delivery nothing to touch.
    void fireEvent(int32_t type, ModuleInterface* sender, DeliveryGate& gate);

private:
    // One listener's registration, shared by the listener map and the deliveries that call it,
    // so that unregisterEvent can wait until no delivery calls it any more.
    struct Registration;
    using Listeners = std::map<std::shared_ptr<IEventListener>, std::shared_ptr<Registration>>;

    void deliver(int32_t type, ModuleInterface* sender, DeliveryGate* gate);

    EventData& slotLocked(int32_t type);

    uint32_t m_level;
    std::mutex m_mutex;
    std::map<int32_t, Listeners> m_listeners;
    std::map<int32_t, std::unique_ptr<EventData>> m_eventData;
    std::string m_name;
    std::atomic<uint64_t> m_nativeHandle{0};
    std::shared_ptr<FeatureManagerKithara> m_featureManager;
};

// Implements the ModuleInterface part of Interface once, for every class family of the transport,
// by forwarding each call to a Module of its own.
template <typename Interface>
class ModuleForwarder : public Interface {
public:
    void registerEvent(int32_t type, std::shared_ptr<IEventListener> listener, void* context) override
    {
        m_module.registerEvent(type, std::move(listener), context);
    }
    void unregisterEvent(int32_t type, std::shared_ptr<IEventListener> listener) override
    {
        m_module.unregisterEvent(type, std::move(listener));
    }
    void getEventData(int32_t type, void** dataOut) override { m_module.getEventData(type, dataOut); }
    uint32_t getModuleLevel() override { return m_module.getModuleLevel(); }
    std::string getName() override { return m_module.getName(); }
    std::shared_ptr<FeatureManagerInterface> getFeatureManager() override { return m_module.getFeatureManager(); }
    uint64_t nativeHandle() override { return m_module.nativeHandle(); }

protected:
    ModuleForwarder(uint32_t level, std::string name) : m_module(level, std::move(name)) {}

    Module m_module;
};

} // namespace QVI
