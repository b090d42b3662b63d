// One measurement of the SDK source: the measurement pass and the image-info pass.
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"

#include "EventThread.h"
#include "StreamEventGuard.h"
#include "text/FixedText.h"

#include <conio.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <string>

namespace QV::PerformanceTest::QVIAPI {

namespace {

constexpr const char* packetSizeFeature = "GevSCPSPacketSize";
constexpr const char* filterDriverFeature = "EnableFilterDriver";
constexpr const char* filterDriverVersionFeature = "FilterDriverVersion";
constexpr uint32_t imageInfoTimeoutMs = 10000;
constexpr int imageInfoAttempts = 10;
constexpr double ticksPerSecond = 1e7;

// Wall-clock time in 100-nanosecond ticks since 1970.
int64_t wallClockTicks()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A stream without a filter driver is no failure.
qviErr enableFilterDriver(uint64_t stream, bool enable, const LogCallback& log)
{
    const qviErr status = qviSetFeatureBool(stream, filterDriverFeature, enable, QVI_MODULE_STREAM);
    if (status == QVI_ERR_NOT_FOUND) {
        return QVI_ERR_SUCCESS;
    }
    if (status != QVI_ERR_SUCCESS) {
        log("Cannot enable filter driver");
    }
    return status;
}

qviErr stopAcquisition(uint64_t device, const LogCallback& log)
{
    const qviErr status = qviStopAcquisition(device);
    if (status != QVI_ERR_SUCCESS) {
        log("Cannot stop acquisition");
    }
    return status;
}

// The end of a pass once its event is gone: the stream closed, then the acquisition aborted,
// whose failure is only logged.
qviErr closeStreamAndAbort(StreamEventGuard& handles, uint64_t device, const LogCallback& log)
{
    if (const qviErr s = handles.close(); s != QVI_ERR_SUCCESS) {
        log("Cannot close data stream");
        return s;
    }
    if (qviAbortAcquisition(device) != QVI_ERR_SUCCESS) {
        log("Cannot abort acquisition");
    }
    return QVI_ERR_SUCCESS;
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
    if (qviGetFeatureString(stream, filterDriverVersionFeature, buffer, &size, QVI_MODULE_STREAM) == QVI_ERR_SUCCESS) {
        result.streamParameters["Filter Driver"] =
            fmt::format("{} ({})", fieldText(buffer), filterDriverVersionFeature);
    }
}

// Waits whole seconds of the clock until duration + 1 have passed or a key is waiting (not
// read); true for the key.
bool waitForDuration(uint64_t duration, const SweepClock& clock)
{
    for (uint64_t seconds = 1;; ++seconds) {
        clock.wait(std::chrono::seconds(1));
        if (_kbhit() != 0) {
            return true;
        }
        if (seconds > duration) {
            return false;
        }
    }
}

// Acquires with the event thread counting; returns after the stream is closed again.
qviErr measurementPass(const MeasurementRequest& request, MeasurementOutcome& outcome, const LogCallback& log,
                       Console::ConsoleWriter& console)
{
    MeasurementResult& result = outcome.result;
    StreamEventGuard handles;
    if (const qviErr s = handles.openStream(request.device, request.bufferCount); s != QVI_ERR_SUCCESS) {
        log("Cannot create data stream");
        return s;
    }
    result.streamParameters["Number of Buffers"] = std::to_string(request.bufferCount);
    if (const qviErr s = raisePacketSize(request.device, result, log); s != QVI_ERR_SUCCESS) {
        return s;
    }
    if (const qviErr s = enableFilterDriver(handles.stream(), request.useFilterDriver, log); s != QVI_ERR_SUCCESS) {
        return s;
    }
    readFilterDriverVersion(handles.stream(), result);

    if (const qviErr s = handles.registerNewImageEvent(); s != QVI_ERR_SUCCESS) {
        log("Cannot register for event");
        return s;
    }
    if (request.check.armed) {
        log("Applying Gradient Check");
    }

    // The worker reads the stream handle at its first image; the stream stays open until after
    // the join.
    uint64_t stream = handles.stream();
    // Destroyed before the guard, so the worker is joined before the event goes away.
    EventThread eventThread(handles.event(), &result.firstFrameStat, &stream, request.check.armed, request.check.mode,
                            console);
    const int64_t t0 = wallClockTicks();
    const auto steadyStart = request.clock.now();
    if (const qviErr s = qviStartAcquisition(request.device, QVI_ACQUISITION_CONTINUOUS); s != QVI_ERR_SUCCESS) {
        log("Cannot start acquisition");
        eventThread.stop();
        return s;
    }
    outcome.keyPressed = waitForDuration(request.duration, request.clock);
    eventThread.stop();
    if (const qviErr s = stopAcquisition(request.device, log); s != QVI_ERR_SUCCESS) {
        return s;
    }
    const int64_t t1 = wallClockTicks();
    // The duration from the steady clock: a wall-clock adjustment must not bend the rate.
    const std::chrono::duration<double> elapsed = request.clock.now() - steadyStart;
    outcome.times.startTime = t0 / static_cast<int64_t>(ticksPerSecond);
    outcome.times.stopTime = t1 / static_cast<int64_t>(ticksPerSecond);
    outcome.times.duration = elapsed.count();

    if (const qviErr s = handles.releaseEvent(); s != QVI_ERR_SUCCESS) {
        log("Cannot unregister for event");
        return s;
    }
    log("");
    log("Getting Statistics");
    if (const qviErr s = qviGetAcquisitionStatistics(handles.stream(), &result.stat); s != QVI_ERR_SUCCESS) {
        log("Cannot get statistics");
        return s;
    }
    result.imagesReceived = eventThread.getImagesReceived();
    result.defectStat = eventThread.getDefectStatistics();
    return closeStreamAndAbort(handles, request.device, log);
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
    StreamEventGuard handles;
    if (const qviErr s = handles.openStream(device, bufferCount); s != QVI_ERR_SUCCESS) {
        log("Cannot Open Data Stream");
        return s;
    }
    // The image-info pass always runs with the filter driver, whatever the measurement used.
    if (const qviErr s = enableFilterDriver(handles.stream(), true, log); s != QVI_ERR_SUCCESS) {
        return s;
    }
    if (const qviErr s = handles.registerNewImageEvent(); s != QVI_ERR_SUCCESS) {
        log("Cannot register for Event");
        return s;
    }
    if (const qviErr s = qviStartAcquisition(device, QVI_ACQUISITION_SINGLE_FRAME); s != QVI_ERR_SUCCESS) {
        log("Cannot start acquisition");
        return s;
    }
    const qviErr fetched = fetchImageInfo(handles.event(), result, log);
    if (const qviErr s = stopAcquisition(device, log); s != QVI_ERR_SUCCESS) {
        return s;
    }
    if (const qviErr s = handles.releaseEvent(); s != QVI_ERR_SUCCESS) {
        log("Cannot unregister for Event");
        return s;
    }
    if (const qviErr s = closeStreamAndAbort(handles, device, log); s != QVI_ERR_SUCCESS) {
        return s;
    }
    return fetched;
}

} // namespace

MeasurementOutcome runMeasurement(const MeasurementRequest& request, const LogCallback& log,
                                  Console::ConsoleWriter& console)
{
    MeasurementOutcome outcome;
    outcome.status = measurementPass(request, outcome, log, console);
    if (outcome.status == QVI_ERR_SUCCESS) {
        outcome.status = imageInfoPass(request.device, request.bufferCount, outcome.result, log);
    }
    return outcome;
}

} // namespace QV::PerformanceTest::QVIAPI
