// Serves one runtime event: a real-time thread waits on the event and calls the callback each
// time it fires, until the handler is ended.
//
// A listener may stop or close the handler's owner from inside an event, so a handler can be
// ended from its own thread, in the middle of its callback. Its thread therefore works on a
// state of its own that outlives the handler object, and never on the object itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ks.h"

namespace QVI {

class KitharaEventHandler {
public:
    // Throws std::runtime_error when the runtime refuses the thread.
    KitharaEventHandler(uint32_t event, uint32_t flags, uint32_t sharedMemHandle,
                        std::function<void()> callback, std::function<void()> onError = {});
    // Ends the loop and joins the thread. Destroyed from its own thread (inside its callback),
    // it cannot wait for itself: the thread then leaves its loop once the callback returns and
    // is released to the runtime, which joins it when it has ended.
    ~KitharaEventHandler();
    KitharaEventHandler(const KitharaEventHandler&) = delete;
    KitharaEventHandler& operator=(const KitharaEventHandler&) = delete;

    // Lets the thread leave its loop after the callback that is running, without waiting.
    void stop();
    // Whether the calling thread is this handler's own, that is, one of its callbacks runs.
    bool isCallingThread() const;


    // How long one wait lasts before the thread looks at its stop flag again. The thread is
    // stopped by the flag, not by signalling the event: a stop signal left on the event would
    // reach the next handler of that event as a false event.
    static constexpr uint32_t waitSliceMs = 10;

private:
    struct State;
    static KSError threadEntry(void* argument);
    static void run(State& state);

    std::shared_ptr<State> m_state;
    KSHandle m_thread = KS_INVALID_HANDLE;
};

// The handlers an owner has ended. A handler ended from its own thread (a listener stopped the
// owner from inside an event) is only stopped and kept here, because its callback still runs on
// the owner; the owner joins it later from another thread, at the latest when it is destroyed.
class EndedEventHandlers {
public:
    EndedEventHandlers() = default;
    ~EndedEventHandlers() { join(); }
    EndedEventHandlers(const EndedEventHandlers&) = delete;
    EndedEventHandlers& operator=(const EndedEventHandlers&) = delete;

    // Stops the handlers (all first, so that their threads end together), then joins them and
    // the ones kept before, except one whose thread is the calling one.
    void end(std::vector<std::unique_ptr<KitharaEventHandler>> handlers);
    void end(std::unique_ptr<KitharaEventHandler> handler);
    // Joins the kept handlers, except one whose thread is the calling one.
    void join() { end(std::unique_ptr<KitharaEventHandler>()); }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<KitharaEventHandler>> m_kept;
};

} // namespace QVI
