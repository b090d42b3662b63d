#include "KitharaEventHandler.h"

#include "HandlerThread.h"
#include "TransportConsole.h"
#include "transport_kithara/Exceptions.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace QVI {

namespace {
constexpr uint32_t handlerPriority = 31;
} // namespace

// What the handler's thread works on; shared by the handler and its thread.
struct KitharaEventHandler::State {
    State(uint32_t event, uint32_t flags, uint32_t sharedMemHandle, Callback callback, std::function<void()> onError,
          Start start)
        : m_event(event), m_flags(flags), m_sharedMemHandle(sharedMemHandle), m_callback(std::move(callback)),
          m_onError(std::move(onError)), m_serving(start == Start::serving)
    {
    }

    // Waits until the handler serves or is stopped; false when stopped.
    bool awaitServing()
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [this] { return m_serving || !m_active.load(); });
        return m_active.load();
    }

    void startServing()
    {
        {
            std::lock_guard lock(m_mutex);
            m_serving = true;
        }
        m_condition.notify_all();
    }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_active.store(false);
        }
        m_condition.notify_all();
    }

    std::atomic<bool> m_active{true};
    const uint32_t m_event;
    const uint32_t m_flags;
    const uint32_t m_sharedMemHandle; // the block the event belongs to; kept, not used
    const Callback m_callback;
    // Kept for the owner's error path; without structured exception handling on this platform
    // nothing ends the loop abnormally, so it is never called.
    const std::function<void()> m_onError;
    // Set when the handler was destroyed from its own thread: nobody joins the thread then.
    std::atomic<bool> m_released{false};
    // Set once the thread has left its loop: no callback of it runs any more.
    std::atomic<bool> m_leftLoop{false};
    // Set while the callback runs.
    std::atomic<bool> m_inCallback{false};
    // The start of a held handler (m_mutex, m_condition).
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_serving;
};

KitharaEventHandler::KitharaEventHandler(uint32_t event, uint32_t flags, uint32_t sharedMemHandle, Callback callback,
                                         std::function<void()> onError, Start start)
    : m_state(std::make_shared<State>(event, flags, sharedMemHandle, std::move(callback), std::move(onError), start))
{
    // The thread owns its own reference to the state.
    auto argument = std::make_unique<std::shared_ptr<State>>(m_state);
    const KSError error = kernelCreateThread(&KitharaEventHandler::threadEntry, argument.get(), 0, &m_thread);
    if (error != KS_OK) {
        throwOnError(toQviErr(error), "Failed to start event handler thread! Error code (KSError): " +
                                          std::to_string(static_cast<int32_t>(error)));
    }
    argument.release();
}

KitharaEventHandler::~KitharaEventHandler()
{
    stop();
    // A thread in its callback may be running a listener that waits for the calling handler
    // thread's own delivery: released, it ends by itself and the runtime joins it. One that
    // waits for its event leaves its loop within a wait slice.
    if (isCallingThread() || (onHandlerThread() && m_state->m_inCallback.load())) {
        m_state->m_released.store(true);
        return;
    }
    // Joins the thread, also one that has not yet reached its loop.
    kernelEndThread(m_thread);
}

void KitharaEventHandler::serve()
{
    m_state->startServing();
}

void KitharaEventHandler::stop()
{
    m_state->stop();
}

bool KitharaEventHandler::isCallingThread() const
{
    return HandlerThread::served() == m_state.get();
}

bool KitharaEventHandler::hasLeftLoop() const
{
    return m_state->m_leftLoop.load();
}

bool KitharaEventHandler::onHandlerThread()
{
    return HandlerThread::onHandlerThread();
}

KSError KitharaEventHandler::threadEntry(void* argument)
{
    kernelSetThreadPriority(handlerPriority);
    if (argument == nullptr) {
        kernelEndThread();
        return 0;
    }
    const std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(argument));
    const std::shared_ptr<State> state = *holder;
    run(*state);
    state->m_leftLoop.store(true);
    if (state->m_released.load()) {
        kernelEndThread();
    }
    return 0xFFFFFFFFu;
}

void KitharaEventHandler::run(State& state)
{
    HandlerThread::serve(&state);
    bool serving = state.awaitServing();
    while (serving && state.m_active.load()) {
        const KSError waited = kernelWaitForEvent(state.m_event, state.m_flags, waitSliceMs);
        if (waited != KS_OK && waited != KSERROR_TIMEOUT) {
            // A refused wait returns at once; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(waitSliceMs));
        }
        if (waited != KS_OK) {
            continue;
        }
        serving = state.m_active.load() && callBack(state);
        if (!serving) {
            kernelSetEvent(state.m_event);
        }
    }
    HandlerThread::serve(nullptr);
}

bool KitharaEventHandler::callBack(State& state)
{
    state.m_inCallback.store(true);
    bool served = true;
    try {
        served = state.m_callback();
    } catch (const std::exception& e) {
        // An escaping exception would end the process; report it and serve the next event.
        printLine(std::string("Error: event handler callback failed: ") + e.what() + "\n");
    } catch (...) {
        printLine("Error: event handler callback failed: unknown exception\n");
    }
    state.m_inCallback.store(false);
    return served;
}

// --- EndedEventHandlers ------------------------------------------------------------------------

EndedEventHandlers::~EndedEventHandlers()
{
    // Every owner has joined its own handlers; what is left had ended and is only released.
    reap();
}

template <typename Condition>
std::vector<std::unique_ptr<KitharaEventHandler>> EndedEventHandlers::take(Condition condition)
{
    std::vector<std::unique_ptr<KitharaEventHandler>> taken;
    std::lock_guard lock(m_mutex);
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (condition(*it)) {
            taken.push_back(std::move(it->handler));
            it = m_kept.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void EndedEventHandlers::end(const void* owner, std::unique_ptr<KitharaEventHandler> handler)
{
    if (!handler) {
        return;
    }
    handler->stop();
    std::lock_guard lock(m_mutex);
    m_kept.push_back(Kept{owner, std::move(handler)});
}

void EndedEventHandlers::reap()
{
    const bool inCallback = KitharaEventHandler::onHandlerThread();
    // Each waits for its thread as it goes, outside the lock.
    take([inCallback](const Kept& kept) { return !inCallback || kept.handler->hasLeftLoop(); }).clear();
}

void EndedEventHandlers::joinOwned(const void* owner)
{
    take([owner](const Kept& kept) { return kept.owner == owner && !kept.handler->isCallingThread(); }).clear();
}

} // namespace QVI
