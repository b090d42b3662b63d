// Waiting for what another thread brings about, never for a fixed time: a condition polled until
// a deadline that only turns a fault into a failure, a thread that has reached its blocking wait,
// for stand-ins that count no waiters, and a watchdog that turns a hang into a failure naming it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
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

// Turns a hang into a failure naming the case: a scope that has not ended by the deadline
// prints the case and aborts the process, as a hung run cannot be taken back.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds deadline = std::chrono::seconds(120))
        : m_thread([this, what = std::move(what), deadline] {
              std::unique_lock lock(m_mutex);
              if (!m_ended.wait_for(lock, deadline, [this] { return m_done; })) {
                  std::fprintf(stderr, "\nWatchdog: %s did not end within %lld s\n", what.c_str(),
                               static_cast<long long>(deadline.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread; // last: starts when the rest is ready
};

} // namespace TestSupport
