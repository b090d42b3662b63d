// Serves one runtime event: a real-time thread waits on the event and calls the callback each
// time it fires, until the handler is destroyed. The destructor joins the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ks.h"

namespace QVI {

class KitharaEventHandler {
public:
    // Throws std::runtime_error when the runtime refuses the thread.
    KitharaEventHandler(uint32_t event, uint32_t flags, uint32_t sharedMemHandle,
                        std::function<void()> callback, std::function<void()> onError = {});
    ~KitharaEventHandler();
    KitharaEventHandler(const KitharaEventHandler&) = delete;
    KitharaEventHandler& operator=(const KitharaEventHandler&) = delete;

    uint32_t event() const { return m_event; }
    uint32_t sharedMemHandle() const { return m_sharedMemHandle; }

    // How long one wait lasts before the thread looks at its stop flag again. The thread is
    // stopped by the flag, not by signalling the event: a stop signal left on the event would
    // reach the next handler of that event as a false event.
    static constexpr uint32_t waitSliceMs = 10;

private:
    static KSError threadEntry(void* argument);
    void run();

    std::atomic<bool> m_active{true};
    uint32_t m_event;
    uint32_t m_flags;
    uint32_t m_sharedMemHandle;
    std::function<void()> m_callback;
    std::atomic<bool> m_running{false};
    // Kept for the owner's error path; without structured exception handling on this platform
    // nothing ends the loop abnormally, so it is never called.
    std::function<void()> m_onError;
    KSHandle m_thread = KS_INVALID_HANDLE;
};

} // namespace QVI
