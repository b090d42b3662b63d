/*
 * Admits one callback at a time to an object and lets the object's destruction wait for the one
 * inside. A single mutex guards the acquisition number, the detached flag and the holder's thread.
 * Ending an acquisition, detaching or returning the pass wakes all waiters, and each checks its
 * own condition again.
 */
#include "DeliveryGate.h"

#include "DeliveryWait.h"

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
    // Number 0 is refused explicitly, since it would otherwise match m_acquisition while no
    // acquisition runs.
    const auto wanted = [this, acquisition] { return !m_detached && acquisition != 0 && acquisition == m_acquisition; };
    // The wait also ends when the pass is no longer wanted, so the condition is tested again below
    // before the pass is taken.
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

void DeliveryGate::waitForCallbacks()
{
    std::thread::id holder;
    {
        std::lock_guard lock(m_mutex);
        if (!m_held || m_holder == std::this_thread::get_id()) {
            return;
        }
        // Copied so that the mutex is free before DeliveryWait is built: that takes its record's
        // mutex first and then this one through heldBy, and the reverse order could deadlock.
        holder = m_holder;
    }
    // Detached: no callback takes the pass any more, the holder only lets go of it.
    const DeliveryWait wait(DeliveryWait::Kind::destruction, {holder},
                            [this](std::thread::id thread) { return heldBy(thread); });
    if (wait.awaited().empty()) {
        return;
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_held; });
}

bool DeliveryGate::heldBy(std::thread::id thread) const
{
    std::lock_guard lock(m_mutex);
    return m_held && m_holder == thread;
}

} // namespace QVI
