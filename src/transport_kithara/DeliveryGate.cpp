#include "DeliveryGate.h"

namespace QVI {

DeliveryGate::Pass::~Pass()
{
    if (m_gate != nullptr) {
        m_gate->leave();
    }
}

void DeliveryGate::setAcquisition(uint64_t acquisition)
{
    {
        std::lock_guard lock(m_mutex);
        m_acquisition = acquisition;
    }
    m_changed.notify_all();
}

DeliveryGate::Pass DeliveryGate::enter(uint64_t acquisition)
{
    std::unique_lock lock(m_mutex);
    const auto wanted = [this, acquisition] { return !m_detached && acquisition != 0 && acquisition == m_acquisition; };
    m_changed.wait(lock, [this, &wanted] { return !m_held || !wanted(); });
    if (!wanted()) {
        return Pass();
    }
    m_held = true;
    m_holder = std::this_thread::get_id();
    return Pass(*this);
}

void DeliveryGate::leave()
{
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_listening = false;
        m_holder = std::thread::id();
    }
    m_changed.notify_all();
}

bool DeliveryGate::isCurrent(uint64_t acquisition) const
{
    std::lock_guard lock(m_mutex);
    return !m_detached && acquisition != 0 && acquisition == m_acquisition;
}

bool DeliveryGate::isDetached() const
{
    std::lock_guard lock(m_mutex);
    return m_detached;
}

void DeliveryGate::detach()
{
    {
        std::lock_guard lock(m_mutex);
        m_detached = true;
    }
    m_changed.notify_all();
}

void DeliveryGate::waitForCallbacks(bool fromDelivery)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this, fromDelivery] {
        return !m_held || m_holder == std::this_thread::get_id() || (fromDelivery && m_listening);
    });
}

bool DeliveryGate::beginListener()
{
    std::lock_guard lock(m_mutex);
    if (m_detached) {
        return false;
    }
    m_listening = true;
    return true;
}

void DeliveryGate::endListener()
{
    {
        std::lock_guard lock(m_mutex);
        m_listening = false;
    }
    m_changed.notify_all();
}

} // namespace QVI
