// The runtime's real-time threads: std::threads that the runtime joins, by handle on request
// or once they have ended.
#pragma once

#include <ks.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace KsSim {

class ThreadRegistry {
public:
    KSError create(KSThreadProc proc, void* args, KSHandle handle);
    // Waits until the thread has ended and joins it; KSERROR_INVALID_HANDLE when unknown.
    KSError join(KSHandle handle);
    // Joins every thread that has ended; waits up to grace for the others to end. A thread
    // still running after that stays registered (joined by a later call); the calling thread
    // itself is never waited for.
    void joinAll(std::chrono::milliseconds grace);
    // Threads not yet joined; the ones that have ended are joined first.
    std::size_t count();

    // The runtime handle of the calling thread (0 for threads the runtime did not start).
    static KSHandle currentHandle();

private:
    struct Record {
        KSHandle handle = KS_INVALID_HANDLE;
        std::thread thread;
        bool finished = false;
    };
    void reapFinishedLocked(std::list<std::thread>& toJoin);

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::list<std::shared_ptr<Record>> m_threads;
};

} // namespace KsSim
