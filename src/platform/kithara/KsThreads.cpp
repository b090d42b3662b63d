/*
 * Starts threads under handles chosen by the caller and sees that ended ones are joined. A thread
 * marks its record finished under m_mutex as its last use of the registry's list, then notifies
 * m_ended, on which join and joinAll wait. Whoever finds a finished record moves the std::thread
 * out under the lock and joins it after unlocking, so other callers are not held up while it
 * exits.
 */
#include "KsThreads.h"

namespace KsSim {

namespace {
thread_local KSHandle t_currentThread = KS_INVALID_HANDLE;
}

KSHandle ThreadRegistry::currentHandle()
{
    return t_currentThread;
}

KSError ThreadRegistry::create(KSThreadProc proc, void* args, KSHandle handle)
{
    auto record = std::make_shared<Record>();
    record->handle = handle;
    std::list<std::thread> toJoin;
    {
        // Held until the record is listed, so even a thread that ends at once cannot be marked
        // finished before join can find it.
        std::lock_guard lock(m_mutex);
        reapFinishedLocked(toJoin);
        try {
            record->thread = std::thread([this, record, proc, args] {
                t_currentThread = record->handle;
                proc(args);
                {
                    std::lock_guard endLock(m_mutex);
                    record->finished = true;
                }
                m_ended.notify_all();
            });
        } catch (const std::system_error&) {
            return KSERROR_OUT_OF_MEMORY;
        }
        m_threads.push_back(record);
    }
    for (auto& thread : toJoin) {
        thread.join();
    }
    return KS_OK;
}

void ThreadRegistry::reapFinishedLocked(std::list<std::thread>& toJoin)
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        // A thread calling into the registry is not finished yet, so it never ends up joining
        // itself here.
        if ((*it)->finished) {
            toJoin.push_back(std::move((*it)->thread));
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

KSError ThreadRegistry::join(KSHandle handle)
{
    if (handle == t_currentThread) {
        return KSERROR_INVALID_PARAMETER; // a thread cannot wait for itself
    }
    std::thread thread;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_threads.begin();
        for (; it != m_threads.end() && (*it)->handle != handle; ++it) {
        }
        if (it == m_threads.end()) {
            return KSERROR_INVALID_HANDLE;
        }
        // A copy of the pointer, not the iterator: the wait releases the lock, and a reap may
        // erase the list entry meanwhile.
        const auto record = *it;
        m_ended.wait(lock, [&record] { return record->finished; });
        thread = std::move(record->thread);
        m_threads.remove(record);
    }
    // Another call may have joined it meanwhile, as one that had ended.
    if (thread.joinable()) {
        thread.join();
    }
    return KS_OK;
}

void ThreadRegistry::joinAll(std::chrono::milliseconds grace)
{
    std::list<std::thread> toJoin;
    {
        std::unique_lock lock(m_mutex);
        const auto othersEnded = [this] {
            for (const auto& record : m_threads) {
                // The caller cannot end while it waits here, so counting it would always use up
                // the whole grace.
                if (!record->finished && record->handle != t_currentThread) {
                    return false;
                }
            }
            return true;
        };
        m_ended.wait_for(lock, grace, othersEnded);
        reapFinishedLocked(toJoin);
    }
    for (auto& thread : toJoin) {
        thread.join();
    }
}

std::size_t ThreadRegistry::count()
{
    std::list<std::thread> toJoin;
    std::size_t running = 0;
    {
        std::lock_guard lock(m_mutex);
        reapFinishedLocked(toJoin);
        running = m_threads.size();
    }
    for (auto& thread : toJoin) {
        thread.join();
    }
    return running;
}

} // namespace KsSim
