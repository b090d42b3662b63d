#include "Module.h"

#include "DeliveryWait.h"
#include "TransportConsole.h"
#include "transport_kithara/Exceptions.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace QVI {

namespace {
// Whatever a listener throws ends its call only: it is reported and the next listener is called.
void callListener(IEventListener& listener, int32_t type, ModuleInterface* sender, void* context)
{
    try {
        listener.onEvent(type, sender, context);
    } catch (const std::exception& e) {
        printLine(std::string("Error: event listener failed: ") + e.what() + "\n");
    } catch (...) {
        printLine("Error: event listener failed: unknown exception\n");
    }
}
} // namespace

struct Module::Registration {
    Registration(std::shared_ptr<IEventListener> registered, void* registeredContext)
        : listener(std::move(registered)), context(registeredContext)
    {
    }

    // Marks a call on the calling thread; false once unregistered.
    bool enter()
    {
        std::lock_guard lock(mutex);
        if (removed) {
            return false;
        }
        callers.push_back(std::this_thread::get_id());
        return true;
    }

    void leave()
    {
        {
            std::lock_guard lock(mutex);
            callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
        }
        idle.notify_all();
    }

    // No call starts from now on; waits for the calls of other threads, except one that waits
    // for the calling thread (DeliveryWait). A call of this registration on the calling thread
    // cannot be waited for: it is the one unregistering.
    void remove()
    {
        std::vector<std::thread::id> others;
        {
            std::lock_guard lock(mutex);
            removed = true;
            for (const std::thread::id caller : callers) {
                if (caller != std::this_thread::get_id()) {
                    others.push_back(caller);
                }
            }
        }
        if (others.empty()) {
            return;
        }
        const DeliveryWait wait(
            DeliveryWait::Kind::unregistration, others, [this](std::thread::id thread) { return calling(thread); },
            [this] {
                {
                    std::lock_guard lock(mutex);
                }
                idle.notify_all();
            });
        std::unique_lock lock(mutex);
        idle.wait(lock, [this, &wait] {
            return wait.givenUp() || std::none_of(wait.awaited().begin(), wait.awaited().end(),
                                                  [this](std::thread::id thread) { return callingLocked(thread); });
        });
    }

    bool calling(std::thread::id thread)
    {
        std::lock_guard lock(mutex);
        return callingLocked(thread);
    }

    bool callingLocked(std::thread::id thread) const
    {
        return std::find(callers.begin(), callers.end(), thread) != callers.end();
    }

    const std::shared_ptr<IEventListener> listener;
    void* const context;
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> callers;
};

Module::Module(uint32_t level, std::string name)
    : m_level(level), m_name(std::move(name)), m_featureManager(std::make_shared<FeatureManagerKithara>())
{
}

Module::~Module()
{
    std::lock_guard lock(m_mutex);
    if (!m_listeners.empty()) {
        printLine("Module: There are registered listeners remaining on destruction (module type: " +
                  std::to_string(m_level) + ")\n");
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
    m_listeners[type].emplace(listener, std::make_shared<Registration>(listener, context));
}

// Returns once the listener is neither called nor about to be by this registration, except for
// a call on the calling thread and one that waits for the calling thread (DeliveryWait).
void Module::unregisterEvent(int32_t type, std::shared_ptr<IEventListener> listener)
{
    std::shared_ptr<Registration> removed;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_listeners.find(type);
        if (found == m_listeners.end()) {
            return;
        }
        const auto entry = found->second.find(listener);
        if (entry == found->second.end()) {
            return;
        }
        removed = std::move(entry->second);
        found->second.erase(entry);
        if (found->second.empty()) {
            m_listeners.erase(found);
        }
    }
    removed->remove();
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
    deliver(type, sender, nullptr);
}

void Module::fireEvent(int32_t type, ModuleInterface* sender, DeliveryGate& gate)
{
    deliver(type, sender, &gate);
}

// Works on a copy of the registrations, so listeners may register and unregister meanwhile;
// once the first listener has been called, only the copy and the gate are touched.
void Module::deliver(int32_t type, ModuleInterface* sender, DeliveryGate* gate)
{
    std::vector<std::shared_ptr<Registration>> registrations;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_listeners.find(type);
        if (found != m_listeners.end()) {
            for (const auto& entry : found->second) {
                registrations.push_back(entry.second);
            }
        }
    }
    for (const auto& registration : registrations) {
        if (!registration->enter()) {
            continue;
        }
        const bool handOver = gate == nullptr || !gate->isDetached();
        if (handOver) {
            callListener(*registration->listener, type, sender, registration->context);
        }
        registration->leave();
        if (!handOver) {
            return;
        }
    }
}

} // namespace QVI
