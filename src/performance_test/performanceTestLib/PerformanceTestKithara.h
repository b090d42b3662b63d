// The real-time legacy source: lets the operator choose the network adapters and the camera,
// sweeps the line time through the real-time transport on an acquisition thread while the main
// thread watches the keyboard, and hands back the name of the run's log file.
#pragma once

#include "KitharaAcquisition.h"
#include "console/ConsoleWriter.h"
#include "performanceTestLib/LegacyParameters.h"
#include "performanceTestLib/Source.h"
#include "performanceTestLib/SweepClock.h"
#include "transport_kithara/NetworkInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QVI {
class GEVBackend;
} // namespace QVI

namespace QV::PerformanceTest::Kithara {

class KitharaSrc : public Source {
public:
    // The pause before each sweep value, the polls and the time of each value's acquisition
    // come from the clock.
    explicit KitharaSrc(SweepClock clock = {}) : m_clock(std::move(clock)) {}

protected:
    // Runs one measurement; result becomes the log file name. Throws Exception with the run's
    // result when it fails.
    void ProcessIntern(std::string& result) override;

private:
    SweepClock m_clock;
};

// One complete run; name (legacyLogPathSize bytes) receives the log's file name. 0 after a
// completed run; -1 when it was ended with the key "s", or its set-up or its acquisition loop
// failed (a transport exception's message is printed first).
int runKitharaTest(char* name, const SweepClock& clock = {});

// Adapters, interface and camera; 0 with both outputs set, or -104 with neither set.
int selectCamera(QVI::GEVBackend& backend, std::shared_ptr<QVI::NetworkInterface>& interfaceOut,
                 std::shared_ptr<QVI::CameraInterface>& deviceOut);
// Lists the devices and lets the operator choose one (no question for a single device);
// 0 with the device set, or -104.
int chooseCamera(const std::vector<std::shared_ptr<QVI::CameraInterface>>& devices,
                 std::shared_ptr<QVI::CameraInterface>& deviceOut);
// Lets the operator choose adapters (no question for a single one); always 0.
int selectAdapters(const std::vector<QVI::NetworkAdapterInfo>& adapters, std::vector<QVI::NetworkAdapterInfo>& chosen);

// Orders the sweep's line times, limits the exposure and maximises the packet size.
int prepareLegacyTest(const std::shared_ptr<QVI::CameraInterface>& device, LegacyParameters& parameters);

// Body of the acquisition thread; sets stopRequested when it ends, however it ends. Returns
// the loop's result, or -1 after printing the message of an exception that left the loop.
// Everything it prints goes through console.
int kitharaAcquisitionThread(QVI::CameraInterface* device, Console::ConsoleWriter& console,
                             const SweepClock& clock = {});
// The acquisition loop; memory faults have no portable guard and are not caught.
int runKitharaAcquisitionGuarded(QVI::CameraInterface* device, LegacyParameters* parameters,
                                 Console::ConsoleWriter& console, const SweepClock& clock = {});

} // namespace QV::PerformanceTest::Kithara
