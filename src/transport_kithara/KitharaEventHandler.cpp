#include "KitharaEventHandler.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace QVI {

namespace {
constexpr uint32_t handlerPriority = 31;
} // namespace

// What the handler's thread works on; shared by the handler and its thread.
struct KitharaEventHandler::State {
    State(uint32_t event, uint32_t flags, uint32_t sharedMemHandle, std::function<void()> callback,
          std::function<void()> onError)
        : m_event(event), m_flags(flags), m_sharedMemHandle(sharedMemHandle), m_callback(std::move(callback)),
          m_onError(std::move(onError))
    {
    }

    std::atomic<bool> m_active{true};
    const uint32_t m_event;
    const uint32_t m_flags;
    const uint32_t m_sharedMemHandle; // the block the event belongs to; kept, not used
    const std::function<void()> m_callback;
    // Kept for the owner's error path; without structured exception handling on this platform
    // nothing ends the loop abnormally, so it is never called.
    const std::function<void()> m_onError;
    // Set when the handler was destroyed from its own thread: nobody joins the thread then.
    std::atomic<bool> m_released{false};
};

namespace {
// The state that the calling thread serves, if it is a handler's thread.
thread_local const void* t_servedState = nullptr;
} // namespace

KitharaEventHandler::KitharaEventHandler(uint32_t event, uint32_t flags, uint32_t sharedMemHandle,
                                         std::function<void()> callback, std::function<void()> onError)
    : m_state(std::make_shared<State>(event, flags, sharedMemHandle, std::move(callback), std::move(onError)))
{
    // The thread owns its own reference to the state.
    auto argument = std::make_unique<std::shared_ptr<State>>(m_state);
    const KSError error = kernelCreateThread(&KitharaEventHandler::threadEntry, argument.get(), 0, &m_thread);
    if (error != KS_OK) {
        throw std::runtime_error("Failed to start event handler thread! Error code (KSError): "
                                 + std::to_string(static_cast<int32_t>(error)));
    }
    argument.release();
}

KitharaEventHandler::~KitharaEventHandler()
{
    stop();
    if (isCallingThread()) {
        m_state->m_released.store(true);
        return;
    }
    // Joins the thread, also one that has not yet reached its loop.
    kernelEndThread(m_thread);
}

void KitharaEventHandler::stop()
{
    m_state->m_active.store(false);
}

bool KitharaEventHandler::isCallingThread() const
{
    return t_servedState == m_state.get();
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
    if (state->m_released.load()) {
        kernelEndThread();
    }
    return 0xFFFFFFFFu;
}

void KitharaEventHandler::run(State& state)
{
    t_servedState = &state;
    while (state.m_active.load()) {
        const KSError waited = kernelWaitForEvent(state.m_event, state.m_flags, waitSliceMs);
        if (waited != KS_OK && waited != KSERROR_TIMEOUT) {
            // A refused wait returns at once; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(waitSliceMs));
        }
        if (waited != KS_OK || !state.m_active.load()) {
            continue;
        }
        try {
            state.m_callback();
        } catch (const std::exception& e) {
            // An escaping exception would end the process; report it and serve the next event.
            std::cout << "Error: event handler callback failed: " << e.what() << std::endl;
        }
    }
    t_servedState = nullptr;
}

// --- EndedEventHandlers ------------------------------------------------------------------------

void EndedEventHandlers::end(std::vector<std::unique_ptr<KitharaEventHandler>> handlers)
{
    for (const auto& handler : handlers) {
        if (handler) {
            handler->stop();
        }
    }
    std::vector<std::unique_ptr<KitharaEventHandler>> joinable;
    {
        std::lock_guard lock(m_mutex);
        for (auto& handler : handlers) {
            if (handler) {
                m_kept.push_back(std::move(handler));
            }
        }
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            if ((*it)->isCallingThread()) {
                ++it;
            } else {
                joinable.push_back(std::move(*it));
                it = m_kept.erase(it);
            }
        }
    }
    // Each waits for its thread as it goes, outside the lock.
    joinable.clear();
}

void EndedEventHandlers::end(std::unique_ptr<KitharaEventHandler> handler)
{
    std::vector<std::unique_ptr<KitharaEventHandler>> handlers;
    handlers.push_back(std::move(handler));
    end(std::move(handlers));
}

} // namespace QVI
