// The line-time sweep of the SDK source: its parameters, the timing features of each step and
// the record that each measured step leaves.
#include "PerformanceTestQVI.h"
#include "Report.h"
#include "performanceTestLib/ImageConsistency.h"
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"
#include "text/IntegerText.h"

#include <fmt/format.h>

#include <cstdint>
#include <iostream>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace QV::PerformanceTest::QVIAPI {

namespace {

// The number of an option as std::stoi reads it; absent gives nothing. An unreadable
// value raises with the option's message at the caller's location.
std::optional<int32_t> optionNumber(const OptionMap& options, const std::string& key, std::string_view message,
                                    std::source_location location = std::source_location::current())
{
    const auto it = options.find(key);
    if (it == options.end()) {
        return std::nullopt;
    }
    const std::optional<int32_t> number = parseInt32(it->second);
    if (!number) {
        Source::checkErrorThrow(1, message, location);
    }
    return number;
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
    exposureTime = QVISrc::acceptMinimumExposure(exposure, parameter.minimumFlt, location);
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

// A log line of the measuring thread, in order after what the event thread handed over and
// written before the sweep goes on: no direct output and no prompt can overtake it.
void logLine(Console::ConsoleWriter& console, const std::string& text)
{
    console.print(text + "\n\n");
    console.drain();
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
    // Only a given option text reads as the unknown mode.
    if (m_imageCheckOptions.armed && m_imageCheckOptions.mode == checkModeUnknown) {
        checkErrorThrow(1, fmt::format("Error Invalid Image Consistency Check Option {}",
                                       m_options.at(m_keyCheckImageConsistencyOption)));
    }
}

double QVISrc::acceptMinimumExposure(double exposure, double minimum, std::source_location location)
{
    if (exposure > minimum) {
        checkErrorThrow(1, "Unable to Set Minimum Exposure Time", location);
    }
    return exposure;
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
    printLine(
        fmt::format("Run Measurements for {}, using {}", fieldText(m_deviceInfo.name), fieldText(m_deviceInfo.tlName)));
    printLine(fmt::format("Full GenTL Path {}", fieldText(m_deviceInfo.producerPath)));
    const AcquisitionParams params = getAcquisitionParams();
    validateImageCheckOption();
    double previousTime = 0.0;
    int stepNumber = 1;
    // Written to by the measuring thread and the event threads of every step; written out
    // before the sweep ends, however it ends.
    Console::ConsoleWriter console;
    // Written as a comparison that is false for NaN, so a NaN start or stop runs no step.
    for (double time = params.startTime; params.stopTime >= time; time += params.stepWidth) {
        if (!measureStep(params, stepNumber++, time, previousTime, console)) {
            break;
        }
    }
    result = m_reportFilePath;
}

bool QVISrc::measureStep(const AcquisitionParams& params, int stepNumber, double& time, double& previousTime,
                         Console::ConsoleWriter& console, std::source_location location)
{
    logLine(console, fmt::format("-------- Measurement ({}) --------", stepNumber));
    logLine(console, fmt::format("Setup of Measurement for Time {}", time));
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
    logLine(console, fmt::format("Run Measurement for Line/Frame Time {}, set by {}, using Exposure Time {}",
                                 lineOrFrameTime, usedFeature, exposureTime));

    const LogCallback log = [&console](const std::string& text) { logLine(console, text); };
    const MeasurementRequest request{.device = m_deviceHandle,
                                     .useFilterDriver = params.useFilterDriver,
                                     .bufferCount = params.bufferCount,
                                     .duration = static_cast<uint64_t>(params.testDuration),
                                     .check = m_imageCheckOptions,
                                     .clock = m_clock};
    const MeasurementOutcome outcome = runMeasurement(request, log, console);
    // The step's images are on the console before its error line, its prompt or its summary.
    console.drain();
    checkErrorThrow(outcome.status, "Error Starting Acquisition", location);
    if (outcome.keyPressed && operatorSkipsAll()) {
        return false;
    }

    const MeasurementResult& measured = outcome.result;
    const MeasurementTimes& times = outcome.times;
    const uint64_t bitsPerImage = getBitsPerImage(measured.imgInfo);
    const double gbitRate = times.duration > 0.0
                                ? measured.imagesReceived * 1e-9 * static_cast<double>(bitsPerImage) / times.duration
                                : 0.0;
    m_measurements.push_back(Measurement{.startTime = times.startTime,
                                         .stopTime = times.stopTime,
                                         .duration = times.duration,
                                         .lineOrFrameTime = lineOrFrameTime,
                                         .timeFeature = usedFeature,
                                         .exposureTime = exposureTime,
                                         .gbitRate = gbitRate,
                                         .imagesReceived = measured.imagesReceived,
                                         .stat = measured.stat,
                                         .defectStat = measured.defectStat,
                                         .imgInfo = measured.imgInfo,
                                         .firstFrameStat = measured.firstFrameStat,
                                         .streamParameters = measured.streamParameters});
    logLine(console,
            fmt::format("Frames {}, Dropped {}, Underrun {}, Packets OK {}, Packets with Errors {}, Corrupt "
                        "Images {}, First Frame Packets with Errors {}, GBit Rate {} [s]",
                        measured.imagesReceived, measured.stat.framesDropped, measured.stat.framesUnderrun,
                        measured.stat.networkPacketsOK, measured.stat.networkPacketsError,
                        measured.defectStat.defectFrameCount, measured.firstFrameStat.networkPacketsError, gbitRate));
    logLine(console, measured.streamParameters.empty()
                         ? std::string("No Options")
                         : fmt::format("Other Options: {}", formatOptions(measured.streamParameters)));
    return true;
}

} // namespace QV::PerformanceTest::QVIAPI
