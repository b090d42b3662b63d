// One measurement of the SDK source at the line or frame time set on the camera.
#pragma once

#include "console/ConsoleWriter.h"
#include "performanceTestLib/ImageCheckSetup.h"
#include "performanceTestLib/Measurement.h"
#include "performanceTestLib/SweepClock.h"

#include <qvi.h>

#include <cstdint>
#include <functional>
#include <string>

namespace QV::PerformanceTest::QVIAPI {

// Prints one log line.
using LogCallback = std::function<void(const std::string&)>;

// What one measurement is asked to do.
struct MeasurementRequest {
    uint64_t device = 0;
    bool useFilterDriver = true;
    uint32_t bufferCount = 0;
    uint64_t duration = 0; // whole seconds; the acquisition waits one more
    ImageCheckSetup check; // the source's, as its Init left it
    SweepClock clock;      // one wait of a second per period, with a look at the keyboard after each
};

// What one measurement yields. result and times hold what was measured only when status is 0.
struct MeasurementOutcome {
    qviErr status = QVI_ERR_SUCCESS;
    MeasurementResult result{};
    MeasurementTimes times{};
    bool keyPressed = false; // a key was waiting (not read) and ended the wait early
};

// Acquires on a data stream of bufferCount buffers for duration + 1 seconds (less when a key
// is waiting), counting and, when the check is armed, checking every image on an event thread, then fetches
// one image on a second stream for the image geometry. The outcome's status is 0, or that of
// the first SDK call that failed (logged); every handle opened here is released on every path.
// The event thread prints through console, which may still hold its texts on return; log is
// expected to print through it too.
MeasurementOutcome runMeasurement(const MeasurementRequest& request, const LogCallback& log,
                                  Console::ConsoleWriter& console);

} // namespace QV::PerformanceTest::QVIAPI
