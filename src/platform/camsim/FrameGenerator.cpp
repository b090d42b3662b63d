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

FrameGenerator::FrameGenerator(BufferPool& pool, StreamCounters& counters, FrameSetup setup, int64_t frameCount)
    : m_pool(pool), m_counters(counters), m_setup(std::move(setup)), m_frameCount(frameCount), m_faults(m_setup.faults),
      m_thread([this] { run(); })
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

void FrameGenerator::produce(std::size_t index, uint64_t frameId, std::chrono::steady_clock::time_point start)
{
    uint8_t* data = m_pool.data(index);
    m_painter.paint(m_setup, frameId, data);
    m_faults.corruptSample(m_setup, frameId, data);
    const uint64_t errors = m_faults.damagePackets(m_setup, data);
    const uint64_t packets = m_setup.packetsPerFrame();
    FrameInfo info;
    info.frameId = frameId;
    info.timestampNs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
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
    int64_t delivered = 0;
    for (uint64_t frameId = 1;; ++frameId) {
        if (!sleepUntil(due)) {
            countUnmade(due);
            break;
        }
        // The schedule is kept even when the generator wakes late (a loaded machine): the
        // frames it owes are made back to back, so the camera delivers the rate it is set to,
        // ids stay contiguous and its own lateness is neither a dropped frame nor a lost one.
        due += period;
        if (m_faults.dropFrame(frameId)) {
            m_counters.framesDropped += 1;
            continue;
        }
        const auto index = m_pool.takeFree();
        if (!index) {
            m_counters.framesUnderrun += 1;
            continue;
        }
        produce(*index, frameId, start);
        if (m_frameCount >= 0 && ++delivered >= m_frameCount) {
            break;
        }
    }
    m_finished = true;
}

} // namespace CamSim
