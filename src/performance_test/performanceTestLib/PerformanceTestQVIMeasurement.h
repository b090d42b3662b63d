// One measurement of the SDK source at the line or frame time set on the camera.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ConsoleWriter.h"
#include "Measurement.h"
#include "qvi.h"

namespace QV::PerformanceTest::QVIAPI {

// Prints one log line.
using LogCallback = std::function<void(const std::string&)>;

// The image check is armed by checkOptions when they name a ramp test pattern
// ("--checkImageConsistency") and hold "--pixelFormat".
bool imageCheckArmed(const std::map<std::string, std::string>& checkOptions);

// Acquires on a data stream of bufferCount buffers for duration + 1 seconds (less when a key
// is waiting, which sets keyPressed), counting and optionally checking every image on an event
// thread, then fetches one image on a second stream for the image geometry. result is expected
// zeroed, times preset. Returns 0, or the status of the first SDK call that failed (logged);
// every handle opened here is released on every path. The event thread prints through console,
// which may still hold its texts on return; log is expected to print through it too.
qviErr runMeasurement(uint64_t device, bool useFilterDriver, uint32_t bufferCount, uint64_t duration,
                      std::map<std::string, std::string> checkOptions, MeasurementResult& result,
                      MeasurementTimes& times, LogCallback log, bool& keyPressed, ConsoleWriter& console);

} // namespace QV::PerformanceTest::QVIAPI
