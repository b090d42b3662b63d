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
}

KitharaEventHandler::KitharaEventHandler(uint32_t event, uint32_t flags, uint32_t sharedMemHandle,
                                         std::function<void()> callback, std::function<void()> onError)
    : m_event(event), m_flags(flags), m_sharedMemHandle(sharedMemHandle), m_callback(std::move(callback)),
      m_onError(std::move(onError))
{
    const KSError error = kernelCreateThread(&KitharaEventHandler::threadEntry, this, 0, &m_thread);
    if (error != KS_OK) {
        throw std::runtime_error("Failed to start event handler thread! Error code (KSError): "
                                 + std::to_string(static_cast<int32_t>(error)));
    }
}

KitharaEventHandler::~KitharaEventHandler()
{
    m_active.store(false);
    // Joins the thread, also one that has not yet reached its loop.
    kernelEndThread(m_thread);
}

KSError KitharaEventHandler::threadEntry(void* argument)
{
    kernelSetThreadPriority(handlerPriority);
    if (argument == nullptr) {
        kernelEndThread();
        return 0;
    }
    static_cast<KitharaEventHandler*>(argument)->run();
    return 0xFFFFFFFFu;
}

void KitharaEventHandler::run()
{
    m_running.store(true);
    while (m_active.load()) {
        const KSError waited = kernelWaitForEvent(m_event, m_flags, waitSliceMs);
        if (waited != KS_OK && waited != KSERROR_TIMEOUT) {
            // A refused wait returns at once; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(waitSliceMs));
        }
        if (waited != KS_OK || !m_active.load()) {
            continue;
        }
        try {
            m_callback();
        } catch (const std::exception& e) {
            // An escaping exception would end the process; report it and serve the next event.
            std::cout << "Error: event handler callback failed: " << e.what() << std::endl;
        }
    }
    m_running.store(false);
}

} // namespace QVI
