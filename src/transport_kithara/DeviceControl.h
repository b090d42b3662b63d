// What a device shares with the data streams made on it.
//
// Open, start, stop, close and destruction of the device and of each of its streams may be
// called at once from several threads: the owner's, and handler threads on which listeners
// stop or close from inside an event. One control mutex serialises them all, so each call sees
// the state that the one before it left and acts once. A call holds the mutex only while it
// changes state: the handlers it ends are joined afterwards, unlocked, because a listener inside
// their callbacks may be waiting for that mutex. What keeps the device and its streams alive
// for their callbacks is not this mutex but each object's DeliveryGate.
#pragma once

#include "KitharaEventHandler.h"

#include <mutex>
#include <vector>

namespace QVI {

class DataStreamKithara;

class DeviceControl {
public:
    // One control call: holds the control mutex while it lives, then joins the handlers that
    // were ended, unless it runs on a handler's thread (see EndedEventHandlers).
    class Call {
    public:
        explicit Call(DeviceControl& control) : m_control(control), m_lock(control.m_mutex) {}
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        DeviceControl& m_control;
        std::unique_lock<std::mutex> m_lock;
    };

    DeviceControl() = default;
    DeviceControl(const DeviceControl&) = delete;
    DeviceControl& operator=(const DeviceControl&) = delete;

    EndedEventHandlers& endedHandlers() { return m_ended; }

    // The streams made on the device; used under the control mutex only.
    void add(DataStreamKithara* stream) { m_streams.push_back(stream); }
    void remove(DataStreamKithara* stream);
    const std::vector<DataStreamKithara*>& streams() const { return m_streams; }

private:
    std::mutex m_mutex;
    EndedEventHandlers m_ended;
    std::vector<DataStreamKithara*> m_streams;
};

} // namespace QVI
