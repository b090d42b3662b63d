/*
 * Sets image size, pixel format and exposure on a camera, opens a data stream on it and acquires
 * once per sweep value until the range is used up or a stop is requested. kitharaAcquisitionLoop
 * drives the sequence: the camera's name picks the feature set, the range and the swept feature,
 * and a StreamSession holds the stream and its listener. The parameter record works both ways:
 * stopRequested is read from it again and again, while packetSize and, if need be, startLineTime
 * are written back. Feature errors that throw pass through the session's destructor, so the stream
 * is closed on that path too.
 */
#include "KitharaAcquisition.h"

#include "KitharaEventFetcher.h"
#include "text/FixedText.h"
#include "transport_kithara/CameraInterface.h"
#include "transport_kithara/DataStreamFactory.h"
#include "transport_kithara/DataStreamInterface.h"
#include "transport_kithara/FeatureManagerInterface.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

namespace QV::PerformanceTest::Kithara {

namespace {

constexpr uint32_t streamBufferCount = 15;
constexpr int64_t mikWidth = 128;
constexpr int64_t mikHeight = 8;
constexpr double startExposureTime = 4.0;
constexpr double heartbeatTimeoutOff = 9999999999.0;
// Cameras that are neither swept by the record nor by frame rate get one fixed value.
constexpr double fixedSweepValue = 1500.0;
// One step past the fixed value is 1650, above the last value of 1500, so the sweep makes a single
// pass.
constexpr double fixedSweepStep = 150.0;
// The pause after configuring a sweep value, before its acquisition starts.
constexpr std::chrono::seconds settleTime{1};

// Both ends are included: 10 to 20 with a step of 5 gives 10, 15 and 20. A first above last gives
// no pass at all.
struct SweepRange {
    double first;
    double last;
    double step;
};

// Asked from the device on each use; the returned pointer keeps the manager alive until the
// calling statement ends.
std::shared_ptr<QVI::FeatureManagerInterface> features(QVI::CameraInterface& device)
{
    return device.getFeatureManager();
}

// The stream with the listener registered on it and on the device. Unregisters, stops what is
// still acquiring and closes the stream on every way out of the loop.
class StreamSession {
public:
    // Registers nothing yet; that is left to open(). The device and the console are held by
    // reference and must outlive the session.
    StreamSession(QVI::CameraInterface& device, std::shared_ptr<QVI::DataStreamInterface> stream,
                  std::shared_ptr<QVI::IEventListener> listener, Console::ConsoleWriter& console)
        : m_device(device), m_stream(std::move(stream)), m_listener(std::move(listener)), m_console(console)
    {
    }
    ~StreamSession() { tearDown(); }
    // A copy would unregister the listener and close the stream a second time.
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // May throw halfway. The session already exists by then, so its destructor cleans up from
    // whatever point was reached.
    void open()
    {
        m_stream->open();
        m_stream->registerEvent(QVI::QVI_EVT_NEWIMAGEDATA, m_listener, &m_device);
        m_stream->registerEvent(QVI::QVI_EVT_STREAMEVENT, m_listener, &m_device);
        m_device.registerEvent(QVI::QVI_EVT_DEVICEERROR, m_listener, &m_device);
    }

    // False after "Error starting acquisition.".
    bool start()
    {
        try {
            // The stream starts before the device, so it is already acquiring when the device
            // begins to send; stop() goes the other way round.
            m_stream->startAcquisition();
            // Set before the device call, not after it: if the device throws while starting,
            // tearDown() still sends it a stop.
            m_deviceAcquiring = true;
            m_device.startAcquisition(-1);
        } catch (const std::exception&) {
            m_console.print("Error starting acquisition.");
            return false;
        }
        return true;
    }

    // False after "Error stopping acquisition.".
    bool stop()
    {
        try {
            m_device.stopAcquisition();
            // Cleared only once the device has stopped. If its stop throws, the flag stays set and
            // tearDown() tries again; if only the stream's stop throws, the device is not stopped
            // twice.
            m_deviceAcquiring = false;
            m_stream->stopAcquisition();
        } catch (const std::exception&) {
            m_console.print("Error stopping acquisition.");
            return false;
        }
        return true;
    }

private:
    // Stop and close have separate handlers, so a device that fails to stop does not keep the
    // listener registered or the stream open.
    void tearDown() noexcept
    {
        try {
            if (m_deviceAcquiring) {
                m_device.stopAcquisition();
            }
        } catch (const std::exception&) {
            // Printed by the transport; closing the stream still ends its handlers.
        }
        m_device.unregisterEvent(QVI::QVI_EVT_DEVICEERROR, m_listener);
        m_stream->unregisterEvent(QVI::QVI_EVT_STREAMEVENT, m_listener);
        m_stream->unregisterEvent(QVI::QVI_EVT_NEWIMAGEDATA, m_listener);
        try {
            m_stream->close();
        } catch (const std::exception&) {
            // Printed by the transport.
        }
    }

    QVI::CameraInterface& m_device;
    std::shared_ptr<QVI::DataStreamInterface> m_stream;
    std::shared_ptr<QVI::IEventListener> m_listener;
    Console::ConsoleWriter& m_console;
    bool m_deviceAcquiring = false;
};

void setImageFeatures(QVI::CameraInterface& device, const std::string& name, const LegacyParameters& p)
{
    // The fixed size wins for these cameras: width, height and rgb10 of the record are not looked
    // at.
    if (isMikVendor(name)) {
        features(device)->setInt("Width", mikWidth);
        features(device)->setInt("Height", mikHeight);
        features(device)->setBool("PixelFormat", true);
        return;
    }
    // Zero means not set: the camera keeps the width it has, and likewise the height below.
    if (p.width != 0) {
        features(device)->setInt("Width", p.width);
    }
    if (p.height != 0) {
        features(device)->setInt("Height", p.height);
    }
    features(device)->setString("PixelFormat", p.rgb10 ? "RGB10p32" : "RGB8");
}

// Reads the feature again after raising it, so that the printed and recorded size is the one the
// camera reports, not the one requested.
void maximizeStreamPacketSize(QVI::CameraInterface& device, LegacyParameters& p, Console::ConsoleWriter& console)
{
    maximizePacketSize(device);
    QVI::FeatureParameters parameters{};
    features(device)->getFeatureParameters("GevSCPSPacketSize", parameters);
    console.print(fmt::format("Packet size: {}.\n", parameters.valueInt));
    p.packetSize = static_cast<uint64_t>(parameters.valueInt);
}

SweepRange sweepRange(QVI::CameraInterface& device, const std::string& name, LegacyParameters& p,
                      Console::ConsoleWriter& console)
{
    if (!containsNoCase(name, "quarvel")) {
        console.print("\n");
        return {fixedSweepValue, fixedSweepValue, fixedSweepStep};
    }
    // The heartbeat is an integer feature in milliseconds.
    features(device)->setInt("GevHeartbeatTimeout", static_cast<int64_t>(heartbeatTimeoutOff));
    double minimum = 0.0;
    // A non-zero result means the minimum was not read, and the start stays as given. With a start
    // of 4 and a minimum of 5.5 the sweep begins at 5.5, and the caller's record is changed to
    // match.
    if (features(device)->getFloat("AcquisitionLineTimeMin", &minimum) == 0 && minimum > p.startLineTime) {
        p.startLineTime = minimum;
    }
    return {p.startLineTime, p.stopLineTime, p.lineTimeStep};
}

// Frame rate of the frame-rate family, else the line time.
void applySweepValue(QVI::CameraInterface& device, const std::string& name, double value,
                     Console::ConsoleWriter& console)
{
    double readBack = 0.0;
    if (isMikVendor(name)) {
        // A float feature: the whole number of the value is written.
        features(device)->setFloat("AcquisitionFrameRate", std::trunc(value));
        // A failed read is printed as 0, not as whatever the call left in the variable.
        if (features(device)->getFloat("AcquisitionFrameRate", &readBack) != 0) {
            readBack = 0.0;
        }
        console.print(fmt::format("Using {} frame rate\n", static_cast<int64_t>(readBack)));
        return;
    }
    features(device)->setFloat("AcquisitionLineTime", value);
    if (features(device)->getFloat("AcquisitionLineTime", &readBack) != 0) {
        readBack = 0.0;
    }
    console.print(fmt::format("Using {} us line time\n", readBack));
}

// Acquires until the step's duration has passed or a stop is requested.
void waitForStepEnd(const LegacyParameters& p, SweepClock::TimePoint started, const SweepClock& clock,
                    Console::ConsoleWriter& console)
{
    // A stop requested during the settling pause ends the step here, without a single poll.
    if (p.stopRequested != 0) {
        return;
    }
    for (;;) {
        const auto elapsed = clock.now() - started;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        // Strictly greater, so an iterationTime of 10 ends at the first poll past 10 seconds. The
        // result is kept because one more wait follows before the return.
        const bool elapsedAll = seconds > static_cast<double>(p.iterationTime);
        if (elapsedAll) {
            console.print(fmt::format("\nTest duration = {}\nTest time elapsed, stopping loop!\n", p.iterationTime));
        }
        clock.wait(pollInterval);
        if (elapsedAll || p.stopRequested != 0) {
            return;
        }
    }
}

// False when an acquisition could not be started or stopped.
bool sweep(QVI::CameraInterface& device, const std::string& name, LegacyParameters& p, StreamSession& session,
           const SweepRange& range, const SweepClock& clock, Console::ConsoleWriter& console)
{
    // A step that does not advance would repeat the first value until a key is pressed.
    const bool singleValue = !(range.step > 0.0);
    // A stop request ends the sweep only here, after the running step has been stopped in order.
    // The range is tested for a single value too: if the start lies above the end, nothing is
    // acquired and the sweep still returns true.
    for (double value = range.first; value <= range.last && p.stopRequested == 0; value += range.step) {
        applySweepValue(device, name, value, console);
        clock.wait(settleTime);
        // Taken before the start call, so the time spent starting counts towards the step.
        const SweepClock::TimePoint started = clock.now();
        if (!session.start()) {
            return false;
        }
        waitForStepEnd(p, started, clock, console);
        if (!session.stop()) {
            return false;
        }
        console.print("Acquisition is stopped!\n");
        if (singleValue) {
            break;
        }
    }
    return true;
}

} // namespace

// For 'k', 107 - 97 + 65 gives 75, which is 'K'. Anything outside a to z comes back as it is.
char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// An empty haystack contains nothing, not even an empty needle; a non-empty one does contain the
// empty needle.
bool containsNoCase(const std::string& haystack, const std::string& needle)
{
    if (haystack.empty() || haystack.size() < needle.size()) {
        return false;
    }
    const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return asciiUpper(a) == asciiUpper(b); });
    return found != haystack.end() || needle.empty();
}

// A match anywhere in the name counts, so "XMIK-2" passes as well as "mik".
bool isMikVendor(const std::string& name)
{
    return containsNoCase(name, "mik");
}

void maximizePacketSize(QVI::CameraInterface& device)
{
    QVI::FeatureParameters parameters{};
    features(device)->getFeatureParameters("GevSCPSPacketSize", parameters);
    // Both sides are brought to signed 64 bits before comparing. A size already at the maximum is
    // not written again.
    if (static_cast<int64_t>(parameters.valueInt) < static_cast<int64_t>(parameters.maximumInt)) {
        features(device)->setInt("GevSCPSPacketSize", parameters.maximumInt);
    }
}

int kitharaAcquisitionLoop(QVI::CameraInterface* device, LegacyParameters* parameters, Console::ConsoleWriter& console,
                           const SweepClock& clock)
{
    auto* streams = dynamic_cast<QVI::DataStreamFactory*>(device);
    // A null device makes the cast above yield null, so this test covers it before its first use.
    if (streams == nullptr || parameters == nullptr) {
        return -1;
    }
    LegacyParameters& p = *parameters;
    auto listener = std::make_shared<Util::EventFetcher>(console);

    const std::string name = QV::fieldText(device->getDisplayName(), QVI::DeviceInfoField::length);

    setImageFeatures(*device, name, p);
    features(*device)->setFloat("ExposureTime", startExposureTime);
    int64_t width = 0;
    int64_t height = 0;
    std::string pixelFormat;
    // Read back after the writes, so the values printed below are the camera's own and may differ
    // from the record.
    features(*device)->getInt("Width", &width);
    features(*device)->getInt("Height", &height);
    features(*device)->getString("PixelFormat", pixelFormat);

    std::shared_ptr<QVI::DataStreamInterface> stream = streams->createDataStream(0, streamBufferCount, 0);
    if (!stream) {
        return -1;
    }
    // Created before open() is tried, so every return and exception from here on goes through its
    // tear-down.
    StreamSession session(*device, stream, listener, console);
    try {
        session.open();
    } catch (const std::exception&) {
        return -1;
    }

    maximizeStreamPacketSize(*device, p, console);
    console.print(fmt::format("Width: {}\nHeight: {}\nPixelFormat: {}\n", width, height, pixelFormat));
    const SweepRange range = sweepRange(*device, name, p, console);
    return sweep(*device, name, p, session, range, clock, console) ? 0 : -1;
}

} // namespace QV::PerformanceTest::Kithara
