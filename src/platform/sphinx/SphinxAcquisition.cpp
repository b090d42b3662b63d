/*
 * Shuts an acquisition down in a fixed order: refuse new fetches, stop the generator, close the
 * pool, then wait for the fetch count to reach zero. FetchInFlight keeps that count by entering on
 * construction and leaving on destruction. A refused entry leaves it empty, and its destructor
 * then does not touch the count.
 */
#include "SphinxAcquisition.h"

namespace SphinxSim {

Acquisition::Acquisition(std::size_t bufferCount, const CamSim::FrameSetup& setup, std::vector<UserBuffer> user)
    : userBuffers(std::move(user)), packetsPerFrame(setup.packetsPerFrame()), pool(bufferCount, setup.payloadSize),
      generator(pool, counters, setup, -1)
{
}

Acquisition::~Acquisition()
{
    stop();
}

void Acquisition::stop()
{
    {
        std::lock_guard lock(m_fetchMutex);
        m_stopping = true;
    }
    generator.stop();
    pool.close();
    // A fetch woken by the close returns at once; one that holds an image finishes its copy.
    std::unique_lock lock(m_fetchMutex);
    m_fetchesEnded.wait(lock, [this] { return m_fetches == 0; });
}

bool Acquisition::enterFetch()
{
    std::lock_guard lock(m_fetchMutex);
    if (m_stopping) {
        return false;
    }
    ++m_fetches;
    return true;
}

void Acquisition::leaveFetch()
{
    {
        std::lock_guard lock(m_fetchMutex);
        --m_fetches;
    }
    // FetchInFlight's shared_ptr keeps this object alive here even if stop() has already seen
    // zero.
    m_fetchesEnded.notify_all();
}

FetchInFlight::FetchInFlight(std::shared_ptr<Acquisition> acquisition)
{
    if (acquisition && acquisition->enterFetch()) {
        m_acquisition = std::move(acquisition);
    }
}

FetchInFlight::~FetchInFlight()
{
    if (m_acquisition) {
        m_acquisition->leaveFetch();
    }
}

} // namespace SphinxSim
