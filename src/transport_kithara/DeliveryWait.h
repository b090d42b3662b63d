// A thread's wait for other threads to leave the listener calls they are in, entered in one
// process-wide record of who waits for whom.
//
// An unregistration waits for the calls of its registration on other threads, a destruction for
// the listener calls on its object. Both may be made from inside a listener's call, so the
// thread waited for may itself be waiting, through such waits, for the waiting one: two
// listeners that unregister each other, or that destroy each other's senders, from inside their
// calls at the same moment. Such a wait would close a circle and never end. Where a new wait
// would close one:
// - an unregistration does not wait for that thread (it returns while that call still runs);
// - a destruction makes an unregistration in the circle give its wait up instead, so that the
//   destruction still waits for the listener calls on its object; only a circle of destructions
//   alone makes the destruction return without waiting for that thread (the rule for listeners
//   in ModuleInterface.h).
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace QVI {

class DeliveryWait {
public:
    enum class Kind { unregistration, destruction };
    // Whether the waiting thread still waits for that thread, which it does until the thread has
    // left the call waited for.
    using StillAwaited = std::function<bool(std::thread::id)>;

    // Enters the calling thread's wait for the threads given, except itself and those that it
    // must not wait for (above). wake is called when a destruction makes this wait give up.
    DeliveryWait(Kind kind, const std::vector<std::thread::id>& threads, StillAwaited stillAwaited,
                 std::function<void()> wake = {});
    ~DeliveryWait();
    DeliveryWait(const DeliveryWait&) = delete;
    DeliveryWait& operator=(const DeliveryWait&) = delete;

    // The threads the calling thread may wait for.
    const std::vector<std::thread::id>& awaited() const { return m_awaited; }
    // Whether a destruction made this wait give up: it waits for nobody any more.
    bool givenUp() const { return m_givenUp.load(); }

    // Whether the waiter waits now for the thread: what the record holds of the waits in
    // progress, for whoever needs to see a wait happen (the tests of these waits).
    static bool waitsFor(std::thread::id waiter, std::thread::id thread);

private:
    struct Record;
    static Record& record();
    // Whether the calling thread may wait for the thread; gives up unregistrations on the way.
    bool mayAwait(std::thread::id thread);
    bool awaitsNow(std::thread::id thread) const;
    void giveUp();

    const Kind m_kind;
    const std::thread::id m_waiter;
    const StillAwaited m_stillAwaited;
    const std::function<void()> m_wake;
    std::vector<std::thread::id> m_awaited;
    std::atomic<bool> m_givenUp{false};
};

} // namespace QVI
