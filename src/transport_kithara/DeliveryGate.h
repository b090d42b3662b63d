// What the event callbacks of one object (a data stream or a device) pass through before they
// touch the object.
//
// The object may be destroyed from anywhere while its handler threads run: by another thread,
// by a listener of another module, by a listener of its own event, or while a control call
// joins its handlers. Its handlers therefore hold the gate, not the object: a callback works on
// the object only with a pass, and the destructor detaches the gate and then waits until no
// callback on another thread holds a pass, the listeners it calls included, so that no listener
// is left with a sender that is gone. A callback whose listener destroyed the object (its own
// thread, which the destructor does not wait for) sees the gate detached as soon as the listener
// returns and lets go of the object at once.
//
// The one wait a destruction does not make is the one that would close a circle of waits
// (DeliveryWait): the pass holder's listener is itself waiting, through other destructions, for
// the destroying thread, as when two objects are destroyed from each other's listeners at the
// same moment. That callback touches nothing of the object after its listener returns.
//
// One pass at a time: the object's events come one after the other. A callback waiting for the
// pass gives up when its acquisition has ended or the object is detached, so nothing that ends
// an acquisition or destroys the object waits for a callback that waits for the pass.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace QVI {

class DeliveryGate {
public:
    // Held by a callback while it works on the object; empty when the callback must not.
    class Pass {
    public:
        Pass() = default;
        explicit Pass(DeliveryGate& gate) : m_gate(&gate) {}
        ~Pass();
        Pass(Pass&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;

        explicit operator bool() const { return m_gate != nullptr; }

    private:
        DeliveryGate* m_gate = nullptr;
    };

    DeliveryGate() = default;
    DeliveryGate(const DeliveryGate&) = delete;
    DeliveryGate& operator=(const DeliveryGate&) = delete;

    // The acquisition whose events are delivered; 0 ends delivery without starting another.
    void setAcquisition(uint64_t acquisition);
    // Waits for the pass; an empty pass when the acquisition is not the current one any more or
    // the object is detached.
    Pass enter(uint64_t acquisition);
    // Whether a callback of the acquisition may still deliver: the acquisition runs and the
    // object is not detached.
    bool isCurrent(uint64_t acquisition) const;
    // Whether the object is gone or going: a callback lets go of it then, and control calls
    // made on it meanwhile start nothing.
    bool isDetached() const;

    // First step of the object's destruction: no callback enters any more.
    void detach();
    // Waits until no callback on another thread holds the pass, unless that would close a circle
    // of waits (above). Called once detached.
    void waitForCallbacks();

private:
    void leave();
    bool heldBy(std::thread::id thread) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_acquisition = 0;
    bool m_detached = false;
    bool m_held = false;
    std::thread::id m_holder;
};

} // namespace QVI
