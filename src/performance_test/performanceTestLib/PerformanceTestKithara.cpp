/*
 * Runs one line-time sweep on a camera of the real-time transport and hands back the log's name.
 * runKitharaTest opens backend, interface and device in that order, has the shared
 * legacyParameters adjusted, and starts the acquisition on its own thread while the calling thread
 * watches the keyboard. The two sides share legacyParameters.stopRequested, which is cleared
 * before the thread starts and set when its body ends. Lines from the acquisition go through one
 * ConsoleWriter, which is drained before std::cout is used directly again.
 */
#include "PerformanceTestKithara.h"

#include "KitharaAcquisition.h"
#include "LegacyAcquisitionThread.h"
#include "LegacyLogName.h"
#include "console/ConsoleInput.h"
#include "transport_kithara/CameraInterface.h"
#include "transport_kithara/Exceptions.h"
#include "transport_kithara/FeatureManagerInterface.h"
#include "transport_kithara/GEVBackend.h"

#include <conio.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>

namespace QV::PerformanceTest::Kithara {

namespace {

// The two arguments of the device's open: access mode 2 and a time-out of 200 ms, the values the
// SDK source opens a camera with (there in the other order). The real-time device does not use them.
constexpr uint32_t deviceOpenAccessMode = 2;
constexpr uint32_t deviceOpenTimeoutMs = 200;
// The exposure is kept at least this far below the shortest line time of the sweep, in the same
// unit as both.
constexpr double exposureMargin = 2.0;
constexpr int stopAndFailKey = 's';

// The objects of one run, released in order on every way out: device, interface, backend.
struct RunObjects {
    std::unique_ptr<QVI::GEVBackend> backend;
    std::shared_ptr<QVI::NetworkInterface> networkInterface;
    std::shared_ptr<QVI::CameraInterface> device;

    RunObjects() = default;
    RunObjects(const RunObjects&) = delete;
    RunObjects& operator=(const RunObjects&) = delete;
    ~RunObjects() { release(); }

    // May run twice: runSteps calls it at the end of a run and the destructor calls it again,
    // finding only null pointers. Each close has its own try block, so a device that fails to
    // close does not keep the interface from being closed.
    void release() noexcept
    {
        try {
            if (device && device->isOpen()) {
                device->close();
            }
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
        }
        device.reset();
        try {
            if (networkInterface && networkInterface->isOpen()) {
                networkInterface->close();
            }
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
        }
        networkInterface.reset();
        backend.reset();
    }
};

int runSteps(RunObjects& run, char* name, const SweepClock& clock, Console::ConsoleWriter& console)
{
    run.backend = QVI::createGEVBackendKithara(0, 1, "", 0);
    run.backend->init();
    if (selectCamera(*run.backend, run.networkInterface, run.device) != 0) {
        return -1;
    }
    run.device->open(deviceOpenAccessMode, deviceOpenTimeoutMs);
    const int prepared = prepareLegacyTest(run.device, legacyParameters);
    if (prepared != 0 && prepared != QVI_ERR_FUNCTION_NOT_AVAILABLE) {
        return -1;
    }
    // The thread of an earlier run left this at 1, so it has to be cleared before the next thread
    // starts.
    legacyParameters.stopRequested = 0;
    // The name is built from the time at which the sweep starts; snprintf cuts it to
    // legacyLogPathSize bytes including the terminator.
    std::snprintf(name, legacyLogPathSize, "%s", legacyLogFileName(std::time(nullptr)).c_str());

    // Empty unless the wait returned a key. An empty key never equals 's', so the run gives -1 for
    // 's' or a non-zero loop result, and 0 for another key, or no key, with a loop result of 0.
    std::optional<int> key;
    int loopResult = 0;
    {
        QVI::CameraInterface* const device = run.device.get();
        // The thread gets a raw device pointer; run.device keeps the object alive until after the
        // join. The clock is copied, the console is shared.
        LegacyAcquisitionThread thread(legacyParameters.stopRequested, [device, &console, clock] {
            return kitharaAcquisitionThread(device, console, clock);
        });
        key = waitForKeyOrEnd(thread, pollInterval, clock);
        // In order after what the acquisition handed over before the key was seen.
        console.print("-------------- Stopping Test ----------------\n");
        // The result is read only after the join, when the thread can no longer change it.
        thread.join();
        loopResult = thread.result();
    }
    // The run's lines are out before anything is printed directly again.
    console.drain();
    if (key) {
        // The rest of a key that sends several bytes would end the next run at once.
        flushConsoleInput();
    }
    run.release();
    // A failed sweep has printed its error; the run fails as a failed set-up does.
    return key == stopAndFailKey || loopResult != 0 ? -1 : 0;
}

} // namespace

void KitharaSrc::ProcessIntern(std::string& result)
{
    char name[legacyLogPathSize] = {};
    const int status = runKitharaTest(name, m_clock);
    // A failed status throws here, so result is assigned only after a completed run and otherwise
    // keeps its old content.
    checkErrorThrow(status, "");
    result = name;
}

int runKitharaTest(char* name, const SweepClock& clock)
{
    // Outlives the run's objects: the device's events may print until it is closed.
    Console::ConsoleWriter console;
    RunObjects run;
    // The transport's error is printed here; the run itself fails with -1, whatever the cause.
    try {
        return runSteps(run, name, clock, console);
    } catch (const std::exception& e) {
        // Lines still queued by the acquisition come out before the error message. The run's
        // objects are closed after that, when run goes out of scope.
        console.drain();
        std::cout << e.what() << std::endl;
        return -1;
    }
}

int selectCamera(QVI::GEVBackend& backend, std::shared_ptr<QVI::NetworkInterface>& interfaceOut,
                 std::shared_ptr<QVI::CameraInterface>& deviceOut)
{
    std::cout << std::endl;
    backend.discoverAdapters();
    std::vector<QVI::NetworkAdapterInfo> chosen;
    selectAdapters(backend.getAdapterInfos(), chosen);
    // Interface and device stay local until a camera is chosen, so a failed choice leaves both
    // outputs untouched and drops what was opened here.
    std::shared_ptr<QVI::NetworkInterface> networkInterface;
    backend.openInterface(networkInterface, chosen);
    networkInterface->open();
    networkInterface->discoverDevices();
    std::shared_ptr<QVI::CameraInterface> device;
    const int result = chooseCamera(networkInterface->getDevices(), device);
    if (result != 0) {
        return result;
    }
    interfaceOut = networkInterface;
    deviceOut = device;
    return 0;
}

int chooseCamera(const std::vector<std::shared_ptr<QVI::CameraInterface>>& devices,
                 std::shared_ptr<QVI::CameraInterface>& deviceOut)
{
    if (devices.empty()) {
        std::cout << "No acquisition device found!" << std::endl;
        return QVI_ERR_NOT_FOUND;
    }
    std::cout << std::endl << "The following cameras have been found:" << std::endl;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::cout << i << ": " << devices[i]->getDisplayName() << std::endl;
    }
    int32_t index = 0;
    if (devices.size() > 1) {
        index = Console::inputInt("Select camera: ", "");
    }
    // With three devices the answers 0 to 2 are taken; -1 and 3 both end in QVI_ERR_NOT_FOUND.
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        std::cout << "Device not available!" << std::endl;
        return QVI_ERR_NOT_FOUND;
    }
    deviceOut = devices[static_cast<std::size_t>(index)];
    return 0;
}

int selectAdapters(const std::vector<QVI::NetworkAdapterInfo>& adapters, std::vector<QVI::NetworkAdapterInfo>& chosen)
{
    if (adapters.size() == 1) {
        chosen.push_back(adapters.front());
        return 0;
    }
    std::cout << std::endl;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        std::cout << i << ": " << adapters[i].name << std::endl;
    }
    const char* const prompt = "Select an adapter to open (finish with -1): ";
    // Any negative answer ends the choice, not only -1, and chosen may still be empty then. A
    // refused answer leads back to the question, since continue still runs the loop's next input.
    for (int32_t answer = Console::inputIntDefault(prompt, -1); answer >= 0;
         answer = Console::inputIntDefault(prompt, -1)) {
        const auto index = static_cast<std::size_t>(answer);
        if (index >= adapters.size()) {
            std::cout << "Device not available!" << std::endl;
            continue;
        }
        bool already = false;
        for (const auto& record : chosen) {
            // Adapters are told apart by name alone, so a second one with the same name counts as
            // already chosen.
            already = already || record.name == adapters[index].name;
        }
        if (already) {
            std::cout << "Device already chosen!" << std::endl;
            continue;
        }
        chosen.push_back(adapters[index]);
    }
    return 0;
}

int prepareLegacyTest(const std::shared_ptr<QVI::CameraInterface>& device, LegacyParameters& parameters)
{
    // The swap has to come before the exposure limit, which relies on startLineTime being the
    // shortest. Start 50, stop 20 and exposure 30 become start 20, stop 50 and exposure 18;
    // limited before the swap, the exposure would have stayed at 30, longer than the shortest
    // line.
    if (parameters.startLineTime > parameters.stopLineTime) {
        std::swap(parameters.startLineTime, parameters.stopLineTime);
    }
    if (parameters.exposureTime > parameters.startLineTime - exposureMargin) {
        parameters.exposureTime = parameters.startLineTime - exposureMargin;
    }
    maximizePacketSize(*device);
    return 0;
}

int kitharaAcquisitionThread(QVI::CameraInterface* device, Console::ConsoleWriter& console, const SweepClock& clock)
{
    // Stays -1 when an exception leaves the loop, which makes runSteps report a failed run.
    int result = -1;
    try {
        result = runKitharaAcquisitionGuarded(device, &legacyParameters, console, clock);
    } catch (const std::exception& e) {
        console.print(std::string(e.what()) + "\n");
    } catch (...) {
        // Nothing may leave the thread.
    }
    legacyParameters.stopRequested = 1;
    return result;
}

int runKitharaAcquisitionGuarded(QVI::CameraInterface* device, LegacyParameters* parameters,
                                 Console::ConsoleWriter& console, const SweepClock& clock)
{
    return kitharaAcquisitionLoop(device, parameters, console, clock);
}

} // namespace QV::PerformanceTest::Kithara
