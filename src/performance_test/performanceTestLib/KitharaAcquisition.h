// The acquisition loop of the real-time legacy path: configures the camera, opens a data
// stream with an event listener and sweeps the line time (or a frame rate) on the settings of
// the legacy parameter record.
#pragma once

#include "console/ConsoleWriter.h"
#include "performanceTestLib/LegacyParameters.h"
#include "performanceTestLib/SweepClock.h"

#include <chrono>
#include <string>

namespace QVI {
class CameraInterface;
}

namespace QV::PerformanceTest::Kithara {

// The interval of the polls of the stop flag while acquiring and of the keyboard while the
// sweep runs.
inline constexpr std::chrono::milliseconds pollInterval{1};

// The letter in upper case, ASCII letters only: names and keys compare the same whatever the
// locale (toupper leaves 'i' alone under a Turkish one).
char asciiUpper(char c);
// Whether needle occurs in haystack, compared without regard to (ASCII) case.
bool containsNoCase(const std::string& haystack, const std::string& needle);
// Cameras of the vendor that is swept by frame rate.
bool isMikVendor(const std::string& name);

// Raises the camera's packet size to the largest it allows, when it is below that.
void maximizePacketSize(QVI::CameraInterface& device);

// Runs the sweep on the device; 0 after the sweep, -1 when the device makes no data streams of
// a given buffer count (QVI::DataStreamFactory), its data stream cannot be made or opened, the
// listener cannot be registered, or an acquisition cannot be started or stopped (the rest of the
// sweep is skipped). Feature failures that throw leave the loop with their exception, after an
// orderly tear-down. Every line of the loop and of its listener goes through console, which must
// outlive the device's events.
int kitharaAcquisitionLoop(QVI::CameraInterface* device, LegacyParameters* parameters, Console::ConsoleWriter& console,
                           const SweepClock& clock = {});

} // namespace QV::PerformanceTest::Kithara
