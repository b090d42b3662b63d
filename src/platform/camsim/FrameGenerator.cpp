#include "camsim/FrameGenerator.h"

#include <algorithm>
#include <cstring>

namespace CamSim {

FaultInjector::FaultInjector(const FaultConfig& faults) : m_faults(faults), m_random(faults.seed) {}

bool FaultInjector::dropFrame(uint64_t frameId) const
{
    return m_faults.dropEvery != 0 && frameId % m_faults.dropEvery == 0;
}

uint64_t FaultInjector::damagePackets(const FrameSetup& setup, uint8_t* data)
{
    if (m_faults.packetErrorRate <= 0.0) {
        return 0;
    }
    std::bernoulli_distribution errored(m_faults.packetErrorRate);
    const std::size_t perPacket = setup.packetPayload();
    const uint64_t packets = setup.packetsPerFrame();
    uint64_t errors = 0;
    for (uint64_t p = 0; p < packets; ++p) {
        if (errored(m_random)) {
            const std::size_t begin = p * perPacket;
            const std::size_t end = std::min(begin + perPacket, setup.payloadSize);
            std::memset(data + begin, 0, end - begin);
            ++errors;
        }
    }
    return errors;
}

bool FaultInjector::corruptSample(const FrameSetup& setup, uint64_t frameId, uint8_t* data)
{
    if (m_faults.corruptEvery == 0 || frameId % m_faults.corruptEvery != 0 || setup.width < 2 || setup.height < 1) {
        return false;
    }
    // An inner sample of an inner line where the frame has them, so every check sees it; a
    // narrower or lower frame takes any sample, which still breaks the ramp of its line.
    const uint64_t channels = setup.format.channels;
    const uint64_t bytesPerSample = setup.format.bitsPerSample / 8;
    const bool innerLine = setup.height >= 3;
    const bool innerSample = setup.width >= 3;
    std::uniform_int_distribution<uint64_t> line(innerLine ? 1 : 0, innerLine ? setup.height - 2 : setup.height - 1);
    std::uniform_int_distribution<uint64_t> sample(innerSample ? channels : 0,
                                                   (innerSample ? setup.width - 1 : setup.width) * channels - 1);
    const std::size_t at = line(m_random) * setup.linePitch + sample(m_random) * bytesPerSample;
    data[at + bytesPerSample - 1] ^= 0x80; // the most significant byte, so it never stays in order
    return true;
}

FrameGenerator::FrameGenerator(BufferPool& pool, StreamCounters& counters, FrameSetup setup, int64_t frameCount,
                               DueHook onDue)
    : m_pool(pool), m_counters(counters), m_setup(std::move(setup)), m_frameCount(frameCount), m_faults(m_setup.faults),
      m_onDue(std::move(onDue)), m_thread([this] { run(); })
{
}

FrameGenerator::~FrameGenerator()
{
    stop();
}

void FrameGenerator::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopRequested) {
            m_stoppedAt = std::chrono::steady_clock::now();
        }
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool FrameGenerator::sleepUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    if (std::chrono::steady_clock::now() >= deadline) {
        return !m_stopRequested; // due already: no wait, no system call
    }
    return !m_wake.wait_until(lock, deadline, [this] { return m_stopRequested; });
}

std::chrono::steady_clock::time_point FrameGenerator::produce(std::size_t index, uint64_t frameId,
                                                              std::chrono::steady_clock::time_point start,
                                                              std::chrono::steady_clock::time_point earliest)
{
    uint8_t* data = m_pool.data(index);
    m_painter.paint(m_setup, frameId, data);
    m_faults.corruptSample(m_setup, frameId, data);
    const uint64_t errors = m_faults.damagePackets(m_setup, data);
    const uint64_t packets = m_setup.packetsPerFrame();
    // A frame begun late in its period and made quickly waits for the period since the frame
    // before to pass, as it would on the wire; a stop sends it at once, the receiver is leaving.
    // The camera sends on its own clock: the time it means to send at, not the moment this thread
    // woke from the wait, else every wake-up's lateness would push all later frames back until
    // one of them fell out of its period and was dropped.
    const auto sent = std::max(std::chrono::steady_clock::now(), earliest);
    sleepUntil(sent);
    FrameInfo info;
    info.frameId = frameId;
    info.timestampNs =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sent - start).count());
    info.dataSize = m_setup.payloadSize;
    info.packetsError = errors;
    info.width = m_setup.width;
    info.height = m_setup.height;
    info.linePitch = m_setup.linePitch;
    info.channels = m_setup.format.channels;
    info.pixelFormat = m_setup.format.code;
    m_counters.packetsOk += static_cast<int64_t>(packets - errors);
    m_counters.packetsError += static_cast<int64_t>(errors);
    m_counters.framesAcquired += 1;
    m_pool.deliver(index, info);
    return sent;
}

int64_t FrameGenerator::dropMissed(std::chrono::steady_clock::time_point due)
{
    const auto period = m_setup.period;
    const auto late = std::chrono::steady_clock::now() - due;
    if (period.count() <= 0 || late < period) {
        return 0;
    }
    const int64_t missed = late / period;
    m_counters.framesDropped += missed;
    return missed;
}

void FrameGenerator::countUnmade(std::chrono::steady_clock::time_point due)
{
    std::chrono::steady_clock::time_point stoppedAt;
    {
        std::lock_guard lock(m_mutex);
        stoppedAt = m_stoppedAt;
    }
    const auto period = m_setup.period;
    // A frame due less than a period before the stop would not have been finished by then.
    if (period.count() <= 0 || stoppedAt < due + period) {
        return;
    }
    m_counters.framesDropped += (stoppedAt - due - period) / period + 1;
}

void FrameGenerator::run()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto period = m_setup.period;
    Clock::time_point due = start;
    Clock::time_point earliestSend = start;
    int64_t delivered = 0;
    for (uint64_t frameId = 1;; ++frameId, due += period) {
        if (!sleepUntil(due)) {
            countUnmade(due);
            break;
        }
        if (m_onDue) {
            m_onDue(frameId);
        }
        // A generator that woke after the period of its frame had passed (a loaded machine) did
        // not make that frame nor the ones after it whose periods passed too: they are dropped,
        // their ids skipped, and the schedule goes on with the frame whose period is running.
        const int64_t missed = dropMissed(due);
        frameId += static_cast<uint64_t>(missed);
        due += missed * period;
        if (m_faults.dropFrame(frameId)) {
            m_counters.framesDropped += 1;
            continue;
        }
        const auto index = m_pool.takeFree();
        if (!index) {
            m_counters.framesUnderrun += 1;
            continue;
        }
        earliestSend = produce(*index, frameId, start, earliestSend) + period;
        if (m_frameCount >= 0 && ++delivered >= m_frameCount) {
            break;
        }
    }
    m_finished = true;
}

} // namespace CamSim
