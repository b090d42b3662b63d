/*
 * Runs a sweep on its own thread and lets the caller watch the console until a key or the sweep's
 * end. Joining raises the stop flag first, so destruction waits only for a sweep that has been
 * asked to stop.
 */
#include "LegacyAcquisitionThread.h"

#include <conio.h>

#include <utility>

namespace QV::PerformanceTest {

LegacyAcquisitionThread::LegacyAcquisitionThread(std::atomic<int32_t>& stopFlag, std::function<int32_t()> sweep)
    : m_stopFlag(stopFlag), m_thread([this, sweep = std::move(sweep)] {
          // Nothing may leave a thread: the process would end.
          try {
              m_result = sweep();
          } catch (...) {
              m_result = -1;
          }
          // Cleared after the result is stored, so whoever sees false here can rely on the result.
          m_running = false;
      })
{
}

LegacyAcquisitionThread::~LegacyAcquisitionThread()
{
    join();
}

void LegacyAcquisitionThread::join()
{
    m_stopFlag = 1;
    const std::lock_guard<std::mutex> lock(m_joinMutex);
    // A second caller finds the thread already joined and returns.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool LegacyAcquisitionThread::running() const
{
    return m_running;
}

int32_t LegacyAcquisitionThread::result() const
{
    return m_result;
}

std::optional<int> waitForKeyOrEnd(const LegacyAcquisitionThread& thread, std::chrono::milliseconds pollInterval,
                                   const SweepClock& clock)
{
    for (;;) {
        if (_kbhit() != 0) {
            return _getch();
        }
        if (!thread.running()) {
            return std::nullopt;
        }
        clock.wait(pollInterval);
    }
}

} // namespace QV::PerformanceTest
