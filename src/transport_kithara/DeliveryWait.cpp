#include "DeliveryWait.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace QVI {

// Every wait in progress, by its waiting thread (a thread waits for one thing at a time). The
// mutex is taken before the mutex that a wait's StillAwaited or wake takes, never after it.
struct DeliveryWait::Record {
    std::mutex mutex;
    std::map<std::thread::id, DeliveryWait*> waits;

    // The waits along a chain from `from` to `to`: from waits for a thread that waits ... for to.
    // Empty when there is none.
    std::vector<DeliveryWait*> chain(std::thread::id from, std::thread::id to, std::set<std::thread::id>& seen)
    {
        const auto found = waits.find(from);
        if (found == waits.end() || !seen.insert(from).second) {
            return {};
        }
        DeliveryWait* wait = found->second;
        for (const std::thread::id next : wait->m_awaited) {
            if (!wait->awaitsNow(next)) {
                continue;
            }
            if (next == to) {
                return {wait};
            }
            std::vector<DeliveryWait*> rest = chain(next, to, seen);
            if (!rest.empty()) {
                rest.insert(rest.begin(), wait);
                return rest;
            }
        }
        return {};
    }
};

DeliveryWait::Record& DeliveryWait::record()
{
    // Never destroyed: handler threads released at exit may still unregister or destroy.
    static Record* const instance = new Record;
    return *instance;
}

DeliveryWait::DeliveryWait(Kind kind, const std::vector<std::thread::id>& threads, StillAwaited stillAwaited,
                           std::function<void()> wake)
    : m_kind(kind), m_waiter(std::this_thread::get_id()), m_stillAwaited(std::move(stillAwaited)),
      m_wake(std::move(wake))
{
    std::lock_guard lock(record().mutex);
    for (const std::thread::id thread : threads) {
        const bool known = std::find(m_awaited.begin(), m_awaited.end(), thread) != m_awaited.end();
        if (thread != m_waiter && !known && mayAwait(thread)) {
            m_awaited.push_back(thread);
        }
    }
    record().waits[m_waiter] = this;
}

DeliveryWait::~DeliveryWait()
{
    std::lock_guard lock(record().mutex);
    record().waits.erase(m_waiter);
}

bool DeliveryWait::mayAwait(std::thread::id thread)
{
    for (;;) {
        std::set<std::thread::id> seen;
        const std::vector<DeliveryWait*> circle = record().chain(thread, m_waiter, seen);
        if (circle.empty()) {
            return true;
        }
        if (m_kind == Kind::unregistration) {
            return false;
        }
        const auto yielding = std::find_if(circle.begin(), circle.end(), [](const DeliveryWait* wait) {
            return wait->m_kind == Kind::unregistration;
        });
        if (yielding == circle.end()) {
            return false;
        }
        (*yielding)->giveUp();
    }
}

bool DeliveryWait::awaitsNow(std::thread::id thread) const
{
    return !m_givenUp.load() && m_stillAwaited(thread);
}

void DeliveryWait::giveUp()
{
    m_givenUp.store(true);
    if (m_wake) {
        m_wake();
    }
}

bool DeliveryWait::waitsFor(std::thread::id waiter, std::thread::id thread)
{
    std::lock_guard lock(record().mutex);
    const auto found = record().waits.find(waiter);
    if (found == record().waits.end()) {
        return false;
    }
    const DeliveryWait& wait = *found->second;
    const bool awaited = std::find(wait.m_awaited.begin(), wait.m_awaited.end(), thread) != wait.m_awaited.end();
    return awaited && wait.awaitsNow(thread);
}

} // namespace QVI
