// Waiting for what another thread brings about, never for a fixed time: a condition polled until
// a deadline that only turns a fault into a failure, and a thread that has reached its blocking
// wait, for stand-ins that count no waiters.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace TestSupport {

// Polls the condition until it holds; false when the limit passed first.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The thread marks the point just before its blocking call; the test then waits until the
// kernel reports the thread asleep. A thread that the scheduler has merely not run yet is
// runnable, not asleep, so a loaded machine cannot fake the wait.
class BlockedThread {
public:
    // Called by the thread itself, right before the call that blocks.
    void aboutToWait() { m_id = gettid(); }

    bool waitUntilBlocked(std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        return eventually([this] { return blocked(); }, limit);
    }

private:
    // The state is the field after the parenthesised name in /proc/self/task/<id>/stat.
    bool blocked() const
    {
        const pid_t id = m_id.load();
        if (id == 0) {
            return false;
        }
        std::ifstream file("/proc/self/task/" + std::to_string(id) + "/stat");
        const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const auto nameEnd = stat.rfind(')');
        return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] == 'S';
    }

    std::atomic<pid_t> m_id{0};
};

} // namespace TestSupport
