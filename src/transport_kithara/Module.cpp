#include "transport_kithara/Module.h"

#include "transport_kithara/Exceptions.h"

#include <exception>
#include <iostream>
#include <utility>

namespace QVI {

Module::Module(uint32_t level, std::string name)
    : m_level(level), m_name(std::move(name)), m_featureManager(std::make_shared<FeatureManagerKithara>())
{
}

Module::~Module()
{
    std::lock_guard lock(m_mutex);
    if (!m_listeners.empty()) {
        std::cout << "Module: There are registered listeners remaining on destruction (module type: " << m_level << ")"
                  << std::endl;
    }
    for (auto& entry : m_eventData) {
        // A writer still inside the slot must finish before the slot goes.
        std::lock_guard slotLock(entry.second->mutex);
    }
}

EventData& Module::slotLocked(int32_t type)
{
    auto& slot = m_eventData[type];
    if (!slot) {
        slot = std::make_unique<EventData>(type);
    }
    return *slot;
}

void Module::registerEvent(int32_t type, std::shared_ptr<IEventListener> listener, void* context)
{
    std::lock_guard lock(m_mutex);
    if (type == QVI_EVT_NEWIMAGEDATA && getModuleLevel() != QVI_STREAM_MODULE) {
        throw InvalidParameterException("QVI_EVT_NEWIMAGEDATA event can only be registered on Data Stream module!");
    }
    slotLocked(type);
    auto found = m_listeners.find(type);
    if (found != m_listeners.end() && found->second.contains(listener)) {
        throw InvalidParameterException("Event type already registered!");
    }
    m_listeners[type].emplace(listener, Registration{listener, context});
}

void Module::unregisterEvent(int32_t type, std::shared_ptr<IEventListener> listener)
{
    std::lock_guard lock(m_mutex);
    auto found = m_listeners.find(type);
    if (found == m_listeners.end()) {
        return;
    }
    found->second.erase(listener);
    if (found->second.empty()) {
        m_listeners.erase(found);
    }
}

void Module::getEventData(int32_t type, void** dataOut)
{
    if (dataOut == nullptr || (m_level != QVI_STREAM_MODULE && type == QVI_EVT_NEWIMAGEDATA)) {
        throw InvalidParameterException(
            "Invalid parameter: !dataOut || (m_level != QVI_STREAM_MODULE && type == QVI_EVT_NEWIMAGEDATA)");
    }
    std::lock_guard lock(m_mutex);
    auto found = m_eventData.find(type);
    if (found == m_eventData.end()) {
        throw NotFoundException("No event data for requested type available!");
    }
    *dataOut = found->second.get();
}

std::string Module::getName()
{
    return m_name;
}

std::shared_ptr<FeatureManagerInterface> Module::getFeatureManager()
{
    return m_featureManager;
}

uint64_t Module::nativeHandle()
{
    return m_nativeHandle.load();
}

void Module::setNativeHandle(uint64_t handle)
{
    m_nativeHandle.store(handle);
    m_featureManager->setDevice(static_cast<uint32_t>(handle));
}

void Module::setEventData(int32_t type, uint64_t tag, const void* payload, uint64_t size)
{
    std::lock_guard lock(m_mutex);
    EventData& slot = slotLocked(type);
    std::lock_guard slotLock(slot.mutex);
    auto block = std::make_unique<std::byte[]>(size);
    if (size != 0) {
        std::memcpy(block.get(), payload, size);
    }
    slot.data = std::move(block);
    slot.typeTag = tag;
    slot.size = size;
}

void Module::fireEvent(int32_t type, ModuleInterface* sender)
{
    fireEvent(type, sender, [] { return true; });
}

void Module::fireEvent(int32_t type, ModuleInterface* sender, const std::function<bool()>& goOn)
{
    Listeners listeners;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_listeners.find(type);
        if (found != m_listeners.end()) {
            listeners = found->second;
        }
    }
    for (const auto& [key, registration] : listeners) {
        if (!goOn()) {
            return;
        }
        try {
            registration.listener->onEvent(type, sender, registration.context);
        } catch (const std::exception&) {
            // One failing listener must not keep the event from the others.
        }
    }
}

} // namespace QVI
