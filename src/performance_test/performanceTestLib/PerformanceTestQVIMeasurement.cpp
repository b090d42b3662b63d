// The line-time sweep of the SDK source and the measurement of one step.
#include "PerformanceTestQVIMeasurement.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "EventThread.h"
#include "ImageConsistency.h"
#include "PerformanceTestQVI.h"
#include "ScopedHandle.h"
#include "conio.h"

namespace QV::PerformanceTest::QVIAPI {

namespace {

constexpr const char* packetSizeFeature = "GevSCPSPacketSize";
constexpr const char* filterDriverFeature = "EnableFilterDriver";
constexpr const char* filterDriverVersionFeature = "FilterDriverVersion";
constexpr uint32_t imageInfoTimeoutMs = 10000;
constexpr int imageInfoAttempts = 10;
// The SDK's queue depth of an event registration.
constexpr int32_t eventQueueDepth = 3;
constexpr double ticksPerSecond = 1e7;

template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Wall-clock time in 100-nanosecond ticks since 1970.
int64_t wallClockTicks()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Releases a handle on the normal path; the variable is cleared whatever the status, so the
// guard does not release it a second time.
qviErr releaseNow(uint64_t& handle, qviErr (*release)(uint64_t))
{
    const qviErr status = release(handle);
    handle = 0;
    return status;
}

// A stream without a filter driver is no failure.
qviErr enableFilterDriver(uint64_t stream, bool enable)
{
    const qviErr status = qviSetFeatureBool(stream, filterDriverFeature, enable, QVI_MODULE_STREAM);
    return status == QVI_ERR_NOT_FOUND ? QVI_ERR_SUCCESS : status;
}

// Raises the packet size to its maximum; a camera without the feature keeps its own.
qviErr raisePacketSize(uint64_t device, MeasurementResult& result, const LogCallback& log)
{
    qviFeatureParameter parameter{};
    if (qviGetFeatureParameter(device, packetSizeFeature, &parameter, QVI_MODULE_DEVICE) != QVI_ERR_SUCCESS) {
        return QVI_ERR_SUCCESS;
    }
    int64_t packetSize = 0;
    (void)qviGetFeatureInt(device, packetSizeFeature, &packetSize, QVI_MODULE_DEVICE);
    qviErr setStatus = QVI_ERR_SUCCESS;
    if (parameter.valueInt < parameter.maximumInt) {
        setStatus = qviSetFeatureInt(device, packetSizeFeature, parameter.maximumInt, QVI_MODULE_DEVICE);
    }
    parameter = {};
    const qviErr status = qviGetFeatureParameter(device, packetSizeFeature, &parameter, QVI_MODULE_DEVICE);
    if (status != QVI_ERR_SUCCESS) {
        return status;
    }
    if (parameter.valueInt < parameter.maximumInt) {
        // Measuring with small packets would record a step that was never acquired.
        log("Cannot raise packet size");
        return setStatus != QVI_ERR_SUCCESS ? setStatus : QVI_ERR_INVALID_VALUE;
    }
    result.streamParameters["Packet Size"] = fmt::format("{} ({})", packetSize, packetSizeFeature);
    return QVI_ERR_SUCCESS;
}

void readFilterDriverVersion(uint64_t stream, MeasurementResult& result)
{
    char buffer[QVI_STRING_BUFFER_SIZE]{};
    uint64_t size = sizeof buffer;
    if (qviGetFeatureString(stream, filterDriverVersionFeature, buffer, &size, QVI_MODULE_STREAM) ==
        QVI_ERR_SUCCESS) {
        result.streamParameters["Filter Driver"] = fmt::format("{} ({})", fieldText(buffer), filterDriverVersionFeature);
    }
}

struct CheckSetup {
    bool armed = false;
    std::string option;
};

} // namespace

bool imageCheckArmed(const std::map<std::string, std::string>& checkOptions)
{
    const auto method = checkOptions.find("--checkImageConsistency");
    return method != checkOptions.end() && checkOptions.contains("--pixelFormat") && isRampCheckMethod(method->second);
}

namespace {

// The check needs a ramp test pattern and the pixel format; each image is then checked with
// its own format, so the option's format is only required to be a number.
CheckSetup armCheck(const std::map<std::string, std::string>& checkOptions, const LogCallback& log)
{
    CheckSetup check;
    check.armed = imageCheckArmed(checkOptions);
    if (const auto option = checkOptions.find("--checkImageConsistencyOption"); option != checkOptions.end()) {
        check.option = option->second;
    }
    if (check.armed) {
        log("Applying Gradient Check");
        (void)std::stoi(checkOptions.at("--pixelFormat"));
    }
    return check;
}

// Sleeps whole seconds until duration + 1 have passed or a key is waiting (not read).
void waitForDuration(uint64_t duration, bool& keyPressed)
{
    int32_t seconds = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ++seconds;
        if (_kbhit() != 0) {
            keyPressed = true;
        }
        if (keyPressed || seconds > static_cast<int32_t>(duration)) {
            return;
        }
    }
}

struct MeasurementArgs {
    uint64_t device;
    bool useFilterDriver;
    uint32_t bufferCount;
    uint64_t duration;
};

// Acquires with the event thread counting; returns after the stream is closed again.
qviErr measurementPass(const MeasurementArgs& args, const std::map<std::string, std::string>& checkOptions,
                       MeasurementResult& result, MeasurementTimes& times, const LogCallback& log,
                       bool& keyPressed)
{
    uint64_t stream = 0;
    const ScopedHandle streamGuard(&stream, qviCloseDataStream);
    if (const qviErr s = qviCreateDataStream(args.device, 0, &stream, args.bufferCount, 0); s != QVI_ERR_SUCCESS) {
        log("Cannot create data stream");
        return s;
    }
    result.streamParameters["Number of Buffers"] = std::to_string(args.bufferCount);
    if (const qviErr s = raisePacketSize(args.device, result, log); s != QVI_ERR_SUCCESS) {
        return s;
    }
    if (const qviErr s = enableFilterDriver(stream, args.useFilterDriver); s != QVI_ERR_SUCCESS) {
        log("Cannot enable filter driver");
        return s;
    }
    readFilterDriverVersion(stream, result);

    uint64_t event = 0;
    const ScopedHandle eventGuard(&event, qviUnregisterEvent);
    if (const qviErr s = qviRegisterEvent(stream, QVI_EVENT_NEW_IMAGE_DATA, &event, eventQueueDepth);
        s != QVI_ERR_SUCCESS) {
        log("Cannot register for event");
        return s;
    }
    const CheckSetup check = armCheck(checkOptions, log);

    // Destroyed before the guards, so the worker is joined before the event goes away.
    EventThread eventThread(event, &result.firstFrameStat, &stream, check.armed, check.option);
    const int64_t t0 = wallClockTicks();
    const auto steadyStart = std::chrono::steady_clock::now();
    if (const qviErr s = qviStartAcquisition(args.device, QVI_ACQUISITION_CONTINUOUS); s != QVI_ERR_SUCCESS) {
        log("Cannot start acquisition");
        eventThread.stop();
        return s;
    }
    waitForDuration(args.duration, keyPressed);
    eventThread.stop();
    if (const qviErr s = qviStopAcquisition(args.device); s != QVI_ERR_SUCCESS) {
        log("Cannot stop acquisition");
        return s;
    }
    const int64_t t1 = wallClockTicks();
    // The duration from the steady clock: a wall-clock adjustment must not bend the rate.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - steadyStart;
    times.startTime = t0 / static_cast<int64_t>(ticksPerSecond);
    times.stopTime = t1 / static_cast<int64_t>(ticksPerSecond);
    times.duration = elapsed.count();

    if (const qviErr s = releaseNow(event, qviUnregisterEvent); s != QVI_ERR_SUCCESS) {
        log("Cannot unregister for event");
        return s;
    }
    log("");
    log("Getting Statistics");
    if (const qviErr s = qviGetAcquisitionStatistics(stream, &result.stat); s != QVI_ERR_SUCCESS) {
        log("Cannot get statistics");
        return s;
    }
    result.imagesReceived = eventThread.getImagesReceived();
    result.defectStat = eventThread.getDefectStatistics();
    if (const qviErr s = releaseNow(stream, qviCloseDataStream); s != QVI_ERR_SUCCESS) {
        log("Cannot close data stream");
        return s;
    }
    if (qviAbortAcquisition(args.device) != QVI_ERR_SUCCESS) {
        log("Cannot abort acquisition");
    }
    return QVI_ERR_SUCCESS;
}

// Takes one image for its geometry; the last failed fetch's status when none came.
qviErr fetchImageInfo(uint64_t event, MeasurementResult& result, const LogCallback& log)
{
    qviErr status = QVI_ERR_SUCCESS;
    for (int attempt = 0; attempt < imageInfoAttempts; ++attempt) {
        qviImage* image = nullptr;
        status = qviGetNextImage(event, &image, imageInfoTimeoutMs);
        if (status == QVI_ERR_SUCCESS && image != nullptr) {
            result.imgInfo = image->info;
            if (qviReleaseImage(image->streamHandle, image) != QVI_ERR_SUCCESS) {
                log("Failed releasing image!");
            }
            log("Image info received");
            return QVI_ERR_SUCCESS;
        }
        if (status == QVI_ERR_SUCCESS) {
            status = QVI_ERR_NO_IMAGE_DATA_AVAILABLE;
        }
        log("No Image received, try again");
    }
    log("Cannot get image info");
    return status;
}

qviErr imageInfoPass(uint64_t device, uint32_t bufferCount, MeasurementResult& result, const LogCallback& log)
{
    log("Getting Image Info");
    uint64_t stream = 0;
    const ScopedHandle streamGuard(&stream, qviCloseDataStream);
    if (const qviErr s = qviCreateDataStream(device, 0, &stream, bufferCount, 0); s != QVI_ERR_SUCCESS) {
        log("Cannot Open Data Stream");
        return s;
    }
    // The image-info pass always runs with the filter driver, whatever the measurement used.
    if (const qviErr s = enableFilterDriver(stream, true); s != QVI_ERR_SUCCESS) {
        log("Cannot enable filter driver");
        return s;
    }
    uint64_t event = 0;
    const ScopedHandle eventGuard(&event, qviUnregisterEvent);
    if (const qviErr s = qviRegisterEvent(stream, QVI_EVENT_NEW_IMAGE_DATA, &event, eventQueueDepth);
        s != QVI_ERR_SUCCESS) {
        log("Cannot register for Event");
        return s;
    }
    if (const qviErr s = qviStartAcquisition(device, QVI_ACQUISITION_SINGLE_FRAME); s != QVI_ERR_SUCCESS) {
        log("Cannot start acquisition");
        return s;
    }
    const qviErr fetched = fetchImageInfo(event, result, log);
    if (const qviErr s = qviStopAcquisition(device); s != QVI_ERR_SUCCESS) {
        log("Cannot stop acquisition");
        return s;
    }
    if (const qviErr s = releaseNow(event, qviUnregisterEvent); s != QVI_ERR_SUCCESS) {
        log("Cannot unregister for Event");
        return s;
    }
    if (const qviErr s = releaseNow(stream, qviCloseDataStream); s != QVI_ERR_SUCCESS) {
        log("Cannot close data stream");
        return s;
    }
    if (qviAbortAcquisition(device) != QVI_ERR_SUCCESS) {
        log("Cannot abort acquisition");
    }
    return fetched;
}

// The number of an option like std::stoi reads it; absent gives nothing. An unreadable
// value raises with the option's message at the caller's location.
std::optional<int32_t> optionNumber(const OptionMap& options, const std::string& key, std::string_view message,
                                    std::source_location location = std::source_location::current())
{
    const auto it = options.find(key);
    if (it == options.end()) {
        return std::nullopt;
    }
    try {
        return std::stoi(it->second);
    } catch (const std::logic_error&) {
        Source::checkErrorThrow(1, message, location);
    }
    return std::nullopt;
}

// Sets the exposure to its minimum; a camera without exposure leaves exposureTime alone.
void minimiseExposure(uint64_t device, double& exposureTime,
                      std::source_location location = std::source_location::current())
{
    qviFeatureParameter parameter{};
    const qviErr status = qviGetFeatureParameter(device, "ExposureTime", &parameter, QVI_MODULE_DEVICE);
    if (status == QVI_ERR_NOT_FOUND) {
        return;
    }
    Source::checkErrorThrow(status, "Unable to Get Exposure Time Feature", location);
    if (parameter.valueFlt > parameter.minimumFlt) {
        Source::checkErrorThrow(qviSetFeatureFloat(device, "ExposureTime", parameter.minimumFlt, QVI_MODULE_DEVICE),
                                "Cannot Set Exposure Time", location);
    }
    double exposure = 0.0;
    Source::checkErrorThrow(qviGetFeatureFloat(device, "ExposureTime", &exposure, QVI_MODULE_DEVICE),
                            "Cannot Get Exposure Time", location);
    if (exposure > parameter.minimumFlt) {
        Source::checkErrorThrow(1, "Unable to Set Minimum Exposure Time", location);
    }
    exposureTime = exposure;
}

struct TimingFeature {
    const char* name;
    bool isRate; // written as 1000000 / time in hertz
    const char* setMessage;
    const char* getMessage;
};

// Tried in this order; the first the camera has sets the time.
constexpr TimingFeature timingFeatures[] = {
    {"AcquisitionLineTime", false, "Error Setting Acquisition Line Time", "Error Getting Acquisition Line Time"},
    {"AcquisitionLineRate", true, "Error Setup of Acqusition Line Rate", "Error Getting Acquisition Line Rate"},
    {"ExposureTime", false, "Error Setup of Exposure Time", "Error Getting Exposure Time"},
    {"AcquisitionFrameRate", true, "Error Setup of Acqusition Frame Rate", "Error Getting Acquisition Frame Rate"},
};

// Writes the time through one feature; false when the camera lacks it.
bool setTimeFeature(uint64_t device, const TimingFeature& feature, double time, double& lineOrFrameTime,
                    std::source_location location)
{
    const double value = feature.isRate ? 1000000.0 / time : time;
    const qviErr status = qviSetFeatureFloat(device, feature.name, value, QVI_MODULE_DEVICE);
    if (status == QVI_ERR_NOT_FOUND) {
        return false;
    }
    Source::checkErrorThrow(status, feature.setMessage, location);
    // A feature that cannot be read back keeps the value written.
    double readBack = value;
    const qviErr read = qviGetFeatureFloat(device, feature.name, &readBack, QVI_MODULE_DEVICE);
    Source::checkErrorThrow(read == QVI_ERR_NOT_FOUND ? QVI_ERR_SUCCESS : read, feature.getMessage, location);
    if (!feature.isRate) {
        lineOrFrameTime = readBack;
    } else if (readBack > 0.0) {
        lineOrFrameTime = 1000000.0 / readBack;
    }
    return true;
}

// Two line ends after the prompt's answer; true when the operator ends the sweep with "E".
bool operatorSkipsAll()
{
    std::cout << "\n\nContinue (C) with Next Integration Time or Skip All (E): " << std::flush;
    std::string word;
    // At end of input no word arrives and the sweep goes on: nothing waits again.
    std::cin >> word;
    std::cout << '\n' << std::flush;
    return word == "E";
}

} // namespace

qviErr runMeasurement(uint64_t device, bool useFilterDriver, uint32_t bufferCount, uint64_t duration,
                      std::map<std::string, std::string> checkOptions, MeasurementResult& result,
                      MeasurementTimes& times, LogCallback log, bool& keyPressed)
{
    const MeasurementArgs args{device, useFilterDriver, bufferCount, duration};
    if (const qviErr s = measurementPass(args, checkOptions, result, times, log, keyPressed); s != QVI_ERR_SUCCESS) {
        return s;
    }
    return imageInfoPass(device, bufferCount, result, log);
}

QVISrc::AcquisitionParams QVISrc::getAcquisitionParams() const
{
    AcquisitionParams params;
    if (const auto v = optionNumber(m_options, m_keyUseFilterDriver, "Error Invalid Filter Activation")) {
        params.useFilterDriver = *v != 0;
    }
    if (const auto v = optionNumber(m_options, m_keyRingBufferCount, "Error Invalid Buffer Count")) {
        params.bufferCount = static_cast<uint32_t>(*v);
    }
    if (const auto v = optionNumber(m_options, m_keyStartLineTime, "Error Invalid Start")) {
        params.startTime = *v;
    }
    if (const auto v = optionNumber(m_options, m_keyStopLineTime, "Error Invalid Stop")) {
        params.stopTime = *v;
    }
    if (const auto v = optionNumber(m_options, m_keyLineTimeStepWidth, "Error Invalid Step")) {
        params.stepWidth = *v;
    }
    // A step that does not advance would sweep without end.
    if (params.stepWidth <= 0.0) {
        checkErrorThrow(1, "Error Invalid Step");
    }
    if (const auto v = optionNumber(m_options, m_keySingleTestDuration, "Error Invalid Test Duration")) {
        params.testDuration = *v;
    }
    if (params.testDuration < 0.0) {
        checkErrorThrow(1, "Error Invalid Test Duration");
    }
    return params;
}

void QVISrc::validateImageCheckOption() const
{
    if (!imageCheckArmed(m_imageCheckOptions)) {
        return;
    }
    const auto option = m_imageCheckOptions.find(m_keyCheckImageConsistencyOption);
    if (option != m_imageCheckOptions.end() && parseCheckOption(option->second) == checkModeUnknown) {
        checkErrorThrow(1, fmt::format("Error Invalid Image Consistency Check Option {}", option->second));
    }
}

void QVISrc::setupDeviceAcquisitionFeatures(double& time, double& lineOrFrameTime, double& exposureTime,
                                            std::string& usedFeature)
{
    const auto location = std::source_location::current();
    minimiseExposure(m_deviceHandle, exposureTime, location);
    if (exposureTime > 0.0 && exposureTime > time) {
        printLine(fmt::format("Proposed Measure Time {} to Small, Reset to Smallest Available Value {}.", time,
                              exposureTime));
        time = exposureTime;
    }
    lineOrFrameTime = time;
    usedFeature.clear();
    for (const auto& feature : timingFeatures) {
        if (setTimeFeature(m_deviceHandle, feature, time, lineOrFrameTime, location)) {
            usedFeature = feature.name;
            return;
        }
    }
}

void QVISrc::ProcessIntern(std::string& result)
{
    if (!m_initialised || m_discoveryList.count == 0) {
        return;
    }
    printLine(fmt::format("Run Measurements for {}, using {}", fieldText(m_deviceInfo.name),
                          fieldText(m_deviceInfo.tlName)));
    printLine(fmt::format("Full GenTL Path {}", fieldText(m_deviceInfo.producerPath)));
    const AcquisitionParams params = getAcquisitionParams();
    validateImageCheckOption();
    double previousTime = 0.0;
    int stepNumber = 1;
    // Written as a comparison that is false for NaN, so a NaN start or stop runs no step.
    for (double time = params.startTime; params.stopTime >= time; time += params.stepWidth) {
        if (!measureStep(params, stepNumber++, time, previousTime)) {
            break;
        }
    }
    result = m_reportFilePath;
}

bool QVISrc::measureStep(const AcquisitionParams& params, int stepNumber, double& time, double& previousTime,
                         std::source_location location)
{
    printLine(fmt::format("-------- Measurement ({}) --------", stepNumber));
    printLine(fmt::format("Setup of Measurement for Time {}", time));
    double lineOrFrameTime = 0.0;
    double exposureTime = 0.0;
    std::string usedFeature;
    setupDeviceAcquisitionFeatures(time, lineOrFrameTime, exposureTime, usedFeature);
    // A camera that answers a new proposal with the time already measured is measured once.
    if (lineOrFrameTime == previousTime) {
        printWarning("Measurement Skipped");
        return true;
    }
    previousTime = lineOrFrameTime;
    printLine(fmt::format("Run Measurement for Line/Frame Time {}, set by {}, using Exposure Time {}",
                          lineOrFrameTime, usedFeature, exposureTime));

    const auto now = static_cast<int64_t>(std::time(nullptr));
    MeasurementTimes times{now, now, 0.0};
    MeasurementResult measured{};
    bool keyPressed = false;
    const LogCallback log = [](const std::string& text) { printLine(text); };
    const qviErr status = runMeasurement(m_deviceHandle, params.useFilterDriver, params.bufferCount,
                                         static_cast<uint64_t>(params.testDuration), m_imageCheckOptions,
                                         measured, times, log, keyPressed);
    checkErrorThrow(status, "Error Starting Acquisition", location);
    if (keyPressed && operatorSkipsAll()) {
        return false;
    }

    const uint64_t bitsPerImage = getBitsPerImage(measured.imgInfo);
    const double gbitRate =
        times.duration > 0.0
            ? measured.imagesReceived * 1e-9 * static_cast<double>(bitsPerImage) / times.duration
            : 0.0;
    m_measurements.push_back(Measurement{times.startTime, times.stopTime, times.duration, lineOrFrameTime,
                                         usedFeature, exposureTime, gbitRate, measured.imagesReceived,
                                         measured.stat, measured.defectStat, measured.imgInfo,
                                         measured.firstFrameStat, measured.streamParameters});
    printLine(fmt::format("Frames {}, Dropped {}, Underrun {}, Packets OK {}, Packets with Errors {}, Corrupt "
                          "Images {}, First Frame Packets with Errors {}, GBit Rate {} [s]",
                          measured.imagesReceived, measured.stat.framesDropped, measured.stat.framesUnderrun,
                          measured.stat.networkPacketsOK, measured.stat.networkPacketsError,
                          measured.defectStat.defectFrameCount, measured.firstFrameStat.networkPacketsError,
                          gbitRate));
    printLine(measured.streamParameters.empty()
                  ? std::string("No Options")
                  : fmt::format("Other Options: {}", formatOptions(measured.streamParameters)));
    return true;
}

} // namespace QV::PerformanceTest::QVIAPI
