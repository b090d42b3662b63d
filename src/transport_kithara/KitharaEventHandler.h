// Serves one runtime event: a real-time thread waits on the event and calls the callback each
// time it fires, until the handler is ended.
//
// A listener may stop or close the handler's owner from inside an event, so a handler can be
// ended from its own thread, in the middle of its callback. Its thread therefore works on a
// state of its own that outlives the handler object, and never on the object itself.
//
// A handler never swallows a wake-up: the kernel side signals the event once per item it hands
// over, and an item whose signal is lost may wait for the next one (a full image pipe gets no
// next one). A wake-up that the handler takes after it was stopped, or that its callback refuses
// because the handler's acquisition has ended, is handed on to the event, where the handler
// that replaced it (or the next one) takes it.
#pragma once

#include <ks.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace QVI {

class KitharaEventHandler {
public:
    // A callback returns whether the wake-up was its own to serve; false (its acquisition has
    // ended) hands the wake-up on and ends the loop.
    using Callback = std::function<bool()>;
    // Whether the thread waits on the event from the start, or only once serve() is called: a
    // handler that is to replace another one is made held, so that it takes no wake-up before
    // the one it replaces has been stopped, and none at all if the replacement fails.
    enum class Start { serving, held };

    // Throws the transport's exception of the runtime's error when the runtime refuses the thread.
    KitharaEventHandler(uint32_t event, uint32_t flags, uint32_t sharedMemHandle, Callback callback,
                        std::function<void()> onError = {}, Start start = Start::serving);
    // Ends the loop and joins the thread. Destroyed from its own thread (inside its callback),
    // it cannot wait for itself, and from another handler's thread it does not wait for a
    // callback that may be waiting for that thread: the thread then leaves its loop once the
    // callback returns and is released to the runtime, which joins it when it has ended.
    ~KitharaEventHandler();
    KitharaEventHandler(const KitharaEventHandler&) = delete;
    KitharaEventHandler& operator=(const KitharaEventHandler&) = delete;

    // Lets a held thread start waiting on the event.
    void serve();
    // Lets the thread leave its loop after the callback that is running, without waiting.
    void stop();
    // Whether the calling thread is this handler's own, that is, one of its callbacks runs.
    bool isCallingThread() const;
    // Whether the thread has left its loop; joining it then waits for nothing else.
    bool hasLeftLoop() const;
    // Whether the calling thread is the thread of any handler: a listener runs on it.
    static bool onHandlerThread();

    // How long one wait lasts before the thread looks at its stop flag again. The thread is
    // stopped by the flag, not by signalling the event: a stop signal left on the event would
    // reach the next handler of that event as a false event.
    static constexpr uint32_t waitSliceMs = 10;

private:
    struct State;
    static KSError threadEntry(void* argument);
    static void run(State& state);
    // Calls the callback once; false when it refused the wake-up.
    static bool callBack(State& state);

    std::shared_ptr<State> m_state;
    KSHandle m_thread = KS_INVALID_HANDLE;
};

// Handlers that their owners have ended, kept until a thread may join them.
//
// Ending only stops a handler: its thread leaves its loop once its callback returns. A listener
// may end handlers from inside an event, that is, on a handler's thread, and the callbacks of
// other handlers may be running listeners that wait for the lock that this listener holds, or
// that are ending handlers themselves; joining there could wait for itself or for a thread
// that waits for it. So the handlers are joined by a thread that runs no callback: the next
// control call made outside every event, or the owner's destruction.
class EndedEventHandlers {
public:
    EndedEventHandlers() = default;
    ~EndedEventHandlers();
    EndedEventHandlers(const EndedEventHandlers&) = delete;
    EndedEventHandlers& operator=(const EndedEventHandlers&) = delete;

    // Stops the handler and keeps it for the owner (nothing happens for an empty pointer).
    void end(const void* owner, std::unique_ptr<KitharaEventHandler> handler);
    // Joins the kept handlers. On a handler's thread only the ones that have left their loop are
    // joined; every other thread joins them all.
    void reap();
    // Joins the owner's handlers as the owner goes, so that its threads end with it, except one
    // whose thread is the calling one (and, on a handler's thread, ones still in a callback,
    // which are released instead). Their callbacks no longer reach the owner by then (it waits
    // for them through its DeliveryGate); handlers that another call took to join are that
    // call's to join.
    void joinOwned(const void* owner);

private:
    struct Kept {
        const void* owner;
        std::unique_ptr<KitharaEventHandler> handler;
    };
    // Takes the kept handlers for which the condition holds; the caller joins them unlocked.
    template <typename Condition>
    std::vector<std::unique_ptr<KitharaEventHandler>> take(Condition condition);

    std::mutex m_mutex;
    std::vector<Kept> m_kept;
};

} // namespace QVI
