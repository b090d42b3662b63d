/*
 * Forwards two queries, on open devices and on finished waits, to the shared SdkSession.
 */
#include "qvi/QviSim.h"

#include "SdkSession.h"

namespace QviSim {

std::vector<uint64_t> openDevices()
{
    return SdkSession::instance().openDevices();
}

uint64_t waitsReturned(uint64_t eventHandle)
{
    return SdkSession::instance().waitsReturned(eventHandle);
}

} // namespace QviSim
