#include "PerformanceTestSphinx.h"

#include "BmpWriter.h"
#include "LegacyAcquisitionThread.h"
#include "LegacyLog.h"
#include "LegacyLogName.h"
#include "SphinxDevice.h"
#include "SystemInformation.h"
#include "console/ConsoleWriter.h"

#include <conio.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace QV::PerformanceTest::Sphinx {

using namespace SphinxLib;

namespace {

// The rest after configuring and before each step's acquisition.
constexpr std::chrono::seconds settleTime{1};
// The interval of the console check while the sweep runs.
constexpr std::chrono::milliseconds keyPollInterval{100};

// Closes stream channel and camera when the run ends, however it ends.
class CameraCloser {
public:
    explicit CameraCloser(uint8_t camera) : m_camera(camera) {}
    ~CameraCloser()
    {
        sphinxCloseStreamChannel(m_camera);
        sphinxCloseCamera(m_camera);
    }
    CameraCloser(const CameraCloser&) = delete;
    CameraCloser& operator=(const CameraCloser&) = delete;

private:
    uint8_t m_camera;
};

// Hands the registered user buffers back to the library before their memory is freed.
class UserBufferRelease {
public:
    explicit UserBufferRelease(uint8_t camera) : m_camera(camera) {}
    ~UserBufferRelease()
    {
        if (m_registered) {
            sphinxReleaseUserBuffers(m_camera);
        }
    }
    UserBufferRelease(const UserBufferRelease&) = delete;
    UserBufferRelease& operator=(const UserBufferRelease&) = delete;

    void registering() { m_registered = true; }

private:
    uint8_t m_camera;
    bool m_registered = false;
};

// The image buffers of the sweep, allocated once and reused. User buffers stay registered with
// the library while the object lives and are released once on every way out of the sweep.
class ImageBuffers {
public:
    explicit ImageBuffers(const LegacyParameters& p) : m_release(p.cameraNo)
    {
        const uint8_t camera = p.cameraNo;
        // The library copies whole payloads into these buffers: never smaller than the camera's
        // current payload, even when the image format could not be read before.
        int64_t payload = 0;
        GEVGetFeatureInteger(camera, "PayloadSize", &payload);
        m_bytes = std::max<std::size_t>({p.payloadSize, static_cast<std::size_t>(std::max<int64_t>(payload, 0)), 1});
        const std::size_t count = p.userManagedBuffer ? std::max<std::size_t>(p.ringBufferCount, 1) : 1;
        if (p.userManagedBuffer) {
            m_release.registering();
        }
        for (std::size_t i = 0; i < count; ++i) {
            m_buffers.push_back(std::make_unique<uint8_t[]>(m_bytes));
            if (p.userManagedBuffer) {
                sphinxRegisterUserBuffer(camera, static_cast<uint16_t>(i), m_buffers.back().get(),
                                         static_cast<uint32_t>(m_bytes));
            }
        }
    }

    uint8_t* first() const { return m_buffers.front().get(); }
    std::size_t bytes() const { return m_bytes; }

private:
    std::vector<std::unique_ptr<uint8_t[]>> m_buffers;
    std::size_t m_bytes = 0;
    // Declared after the memory, so the library lets go of the buffers before they are freed.
    UserBufferRelease m_release;
};

// Stop, exposure, payload and packet size; returns the packets per frame.
int64_t prepareCamera(LegacyParameters& p)
{
    const uint8_t camera = p.cameraNo;
    GEVAcquisitionStop(camera);
    if (p.startLineTime > p.stopLineTime) {
        std::swap(p.startLineTime, p.stopLineTime);
    }
    if (p.exposureTime > p.startLineTime - 2.0) {
        p.exposureTime = p.startLineTime - 2.0;
    }
    sphinxSetFeatureFloat(camera, "ExposureTime", p.exposureTime);

    int64_t payload = 0;
    GEVGetFeatureInteger(camera, "PayloadSize", &payload);
    auto packetSize = static_cast<int64_t>(p.packetSize);
    GEVGetFeatureInteger(camera, "GevSCPSPacketSize", &packetSize);
    p.packetSize = static_cast<uint64_t>(packetSize);
    SphinxFeatureParameter parameter{};
    GEVGetFeatureParameter(camera, "GevSCPSPacketSize", &parameter);

    if (!p.useSwir) {
        uint64_t value = 0;
        if (const SphinxStatus status = GEVTestPacket(camera, &value)) {
            printSphinxError("GEVTestPacket", status);
        }
    }
    uint16_t result = 0;
    if (const SphinxStatus status = findMaxPacketSize(camera, parameter, result)) {
        printSphinxError("GEVTestFindMaxPacketSize", status);
    }
    std::printf("[INFO] - Find maximal packet size: %d.", result);
    packetSize = static_cast<int64_t>(p.packetSize);
    GEVGetFeatureInteger(camera, "GevSCPSPacketSize", &packetSize);
    p.packetSize = static_cast<uint64_t>(packetSize);
    return payload > 0 && packetSize > 0 ? payload / packetSize : 0;
}

void initFilterDriver(LegacyParameters& p)
{
    const uint8_t camera = p.cameraNo;
    if (!p.useFilterDriver) {
        std::printf("\nFilter Driver is NOT used.\n");
        return;
    }
    std::printf("Start to init Packet driver\n");
    const SphinxStatus status = GEVInitFilterDriver(camera);
    std::printf("After init Packet driver:0x%X\n", status);
    char name[256]{};
    if (status != STATUS_SUCCESS) {
        sphinxStatusToString(status, name);
        std::printf("[ERROR] - GEVInitFilterDriver error: %s\n", name);
        return;
    }
    uint8_t major = 0;
    uint8_t minorAndSub = 0;
    if (const SphinxStatus versionStatus = GEVGetFilterDriverVersion(camera, &major, &minorAndSub)) {
        sphinxStatusToString(versionStatus, name);
        std::printf("[ERROR] - GEVGetFilterDriverVersion error: %s\n", name);
        return;
    }
    std::printf("Used filter driver:: %d.%d.%d\n", major, minorAndSub >> 4, minorAndSub & 15);
    p.filterDriverVersion[0] = major;
    p.filterDriverVersion[1] = minorAndSub;
}

// The filter driver asked for, from its initialisation to the end of the sweep, however the
// sweep ends.
class FilterDriverSession {
public:
    explicit FilterDriverSession(LegacyParameters& p) : m_camera(p.cameraNo), m_used(p.useFilterDriver)
    {
        initFilterDriver(p);
    }
    ~FilterDriverSession()
    {
        if (m_used) {
            sphinxCloseFilterDriver(m_camera);
        }
    }
    FilterDriverSession(const FilterDriverSession&) = delete;
    FilterDriverSession& operator=(const FilterDriverSession&) = delete;

private:
    uint8_t m_camera;
    bool m_used;
};

// Sets the step's line time (or line rate); false skips the step.
bool setStepLineTime(const LegacyParameters& p, double t)
{
    const uint8_t camera = p.cameraNo;
    if (!p.useSwir) {
        if (const SphinxStatus status = sphinxSetFeatureFloat(camera, "AcquisitionLineTime", t)) {
            std::printf("\n!!!!!!!!!!!!!!!\nError setting line time to: %.6f, trying next line time. Err = %d\n", t,
                        status);
            return false;
        }
        double lineTimeRead = 0.0;
        if (const SphinxStatus status = sphinxGetFeatureFloat(camera, "AcquisitionLineTime", &lineTimeRead)) {
            std::printf("\n!!!!!!!!!!!!!!!\nError getting line time. Err = %d\n", status);
        } else {
            std::printf("\nUsing %f  line time \n", lineTimeRead);
        }
        return true;
    }
    const auto rate = static_cast<int32_t>(1000000.0 / t);
    if (const SphinxStatus status = sphinxSetFeatureInteger(camera, "AcquisitionLineRate", rate)) {
        std::printf("\n!!!!!!!!!!!!!!!\nError setting line rate to: %d, trying next line rate. Err = %d\n", rate,
                    status);
        return false;
    }
    int64_t rateRead = 0;
    if (const SphinxStatus status = GEVGetFeatureInteger(camera, "AcquisitionLineRate", &rateRead)) {
        std::printf("\n!!!!!!!!!!!!!!!\nError getting line rate. Err = %d\n", status);
    } else {
        std::printf("\nUsing %f us line time \n", t);
    }
    return true;
}

// Fetches and counts images until the step's time is up or a stop is requested; returns the
// elapsed milliseconds of the last pass (0 when none ran). The loop's lines go through a console
// writer of its own: a fetch never waits for the console. They are all out when it returns.
int32_t timedAcquisition(LegacyParameters& p, const ImageBuffers& buffers, SphinxStepCounters& counters,
                         const SweepClock& clock)
{
    const uint8_t camera = p.cameraNo;
    Console::ConsoleWriter console;
    const SweepClock::TimePoint start = clock.now();
    bool running = true;
    int32_t elapsedMs = 0;
    while (p.stopRequested == 0 && running) {
        elapsedMs =
            static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
        if (elapsedMs / 1000.0 > p.iterationTime) {
            console.print("Test time elapsed, stopping loop!\n");
            running = false;
        }
        SphinxImageInfo info{};
        uint8_t index = 0;
        const SphinxStatus status = p.userManagedBuffer ? sphinxGetUserBufferImage(camera, &info, &index)
                                                        : GEVGetImage(camera, &info, buffers.first());
        if (status != STATUS_SUCCESS && status != STATUS_GRAB_ERROR) {
            char name[256]{};
            sphinxStatusToString(status, name);
            console.print(fmt::format("[ERROR] - GEVGetImage: {}\n", name));
            continue;
        }
        const int64_t lastFrameId = counters.lastFrameId;
        const bool frameMissing = counters.countImage(info.frameId, info.missingPackets);
        // The buffer goes back before anything about its image is printed.
        if (p.userManagedBuffer) {
            sphinxRequeueUserBuffer(camera, index);
            console.print(fmt::format("[INFO] - Image: {}, Index: {}, Missing Packets: {}\n", info.frameId, index,
                                      info.missingPackets));
        } else {
            console.print(fmt::format("[INFO] - Image: {}, Missing Packets: {}\r", info.frameId, info.missingPackets));
        }
        if (frameMissing) {
            console.print(fmt::format("\nDetected a missing frame! Current:{} last:{}\n", info.frameId, lastFrameId));
        }
    }
    return elapsedMs;
}

// A failing start or stop ends the sweep; what the sweep took is released on its way out, the
// camera by the run that opened it.
int32_t endOnFailure(const char* label, SphinxStatus status)
{
    printSphinxError(label, status);
    return status;
}

// The bitmap of a step, "image0<step>.bmp" in the run's folder.
std::filesystem::path stepBitmapPath(const std::filesystem::path& folder, int32_t stepNumber)
{
    return folder / ("image0" + std::to_string(stepNumber) + ".bmp");
}

// Saves buffer 0 unless the image format asks for more bytes than it holds; a bitmap that
// cannot be saved is reported with its path and the reason.
uint32_t saveStepImage(const LegacyParameters& p, const ImageBuffers& buffers, const std::string& path)
{
    const auto width = static_cast<int32_t>(p.width);
    if (bmpSourceBytes(width, p.height, p.bitsPerPixel) > buffers.bytes()) {
        std::printf("[ERROR] - Could not save image %s: the image format asks for more bytes than an image holds\n",
                    path.c_str());
        return bmpWriteFailed;
    }
    errno = 0;
    const uint32_t result = saveImageAsBmp(path.c_str(), width, p.height, p.bitsPerPixel, buffers.first());
    if (result != bmpSaved) {
        const int error = errno;
        const std::string reason = error != 0 ? std::system_category().message(error) : "write failed";
        std::printf("[ERROR] - Could not save image %s: %s\n", path.c_str(), reason.c_str());
    }
    return result;
}

LegacyLogRow stepRow(const LegacyParameters& p, double t, const SphinxStepCounters& counters, int64_t packetsPerFrame,
                     int32_t elapsedMs)
{
    LegacyLogRow row;
    row.lineTime = t;
    row.framesReceived = counters.framesReceived;
    row.packets = counters.framesReceived * static_cast<uint64_t>(packetsPerFrame);
    row.packetsLost = counters.lostPackets;
    row.framesLost = counters.lostFrames;
    row.gbitRate = legacyGbitRate(p.bitsPerPixel, p.height, p.width, counters.framesReceived, elapsedMs);
    row.firstFrameLostPackets = counters.firstFrameLostPackets;
    row.frameList = counters.frameList;
    return row;
}

// The closing line on the images; a sweep without a measured step is an error of the run.
bool reportSweepEnd(const LegacyParameters& p, int32_t stepNumber, uint32_t saveResult)
{
    if (stepNumber == 0) {
        std::printf("[INFO] - No image saved\n");
        fmt::print("[ERROR] - No step of the line-time sweep from {} to {} us could be measured\n", p.startLineTime,
                   p.stopLineTime);
        return false;
    }
    if (saveResult != bmpSaved) {
        std::printf("[ERROR] - Error %d save image.bmp\n", saveResult);
    } else {
        std::printf("[INFO] - Save image ok\n");
    }
    return true;
}

} // namespace

bool SphinxStepCounters::countImage(int64_t frameId, int32_t missingPackets)
{
    if (first) {
        firstFrameLostPackets = static_cast<uint32_t>(missingPackets);
        firstFrameId = frameId;
        first = false;
    }
    if (missingPackets != 0) {
        QV::PerformanceTest::appendFrameListEntry(frameList, static_cast<uint64_t>(frameId - firstFrameId),
                                                  missingPackets);
    }
    lostPackets += static_cast<uint32_t>(missingPackets);
    const bool gap = frameId != 0 && lastFrameId != -1 && static_cast<uint64_t>(frameId - lastFrameId) > 1;
    if (gap) {
        ++lostFrames;
    }
    lastFrameId = frameId;
    ++framesReceived;
    return gap;
}

int32_t sphinxAcquisitionLoop(LegacyParameters& p, const std::string& logPath, const SweepClock& clock)
{
    const uint8_t camera = p.cameraNo;
    const std::filesystem::path folder = std::filesystem::path(logPath).parent_path();
    const ImageBuffers buffers(p);
    const int64_t packetsPerFrame = prepareCamera(p);
    const FilterDriverSession filterDriver(p);

    int32_t stepNumber = 0;
    uint32_t saveResult = bmpSaved;
    bool filesWritten = true; // every row and every bitmap
    bool logWritable = true;
    for (double t = p.startLineTime; t <= p.stopLineTime; t += p.lineTimeStep) {
        SphinxStepCounters counters;
        if (!setStepLineTime(p, t)) {
            continue;
        }
        clock.wait(settleTime);
        if (const SphinxStatus status = GEVAcquisitionStart(camera, 0)) {
            return endOnFailure("GEVAcquisitionStart", status);
        }
        const int32_t elapsedMs = timedAcquisition(p, buffers, counters, clock);
        if (const SphinxStatus status = GEVAcquisitionStop(camera)) {
            return endOnFailure("GEVAcquisitionStop", status);
        }
        std::printf("Acquisition is stopped!.");
        std::printf("\n--- lost packets: %ld lost frames %ld", static_cast<long>(counters.lostPackets),
                    static_cast<long>(counters.lostFrames));
        logWritable = writeLegacyLogRow(p.legacyLog, logPath, stepRow(p, t, counters, packetsPerFrame, elapsedMs));
        if (!logWritable) {
            break; // what the next steps measure could not be kept either
        }
        std::printf("[INFO] - Save current image to disk...\n");
        ++stepNumber;
        saveResult = saveStepImage(p, buffers, stepBitmapPath(folder, stepNumber).string());
        filesWritten = filesWritten && saveResult == bmpSaved;
    }

    // A log that failed has been reported; the closing lines would only repeat it.
    const bool measured = logWritable && reportSweepEnd(p, stepNumber, saveResult);
    return measured && filesWritten ? 0 : -1;
}

int32_t sphinxThreadEntry(const std::string& logPath, const SweepClock& clock)
{
    int32_t result = -1;
    // Nothing may escape a thread: the run would end the process.
    try {
        result = sphinxAcquisitionLoop(legacyParameters, logPath, clock);
    } catch (const std::exception& e) {
        std::printf("[ERROR] - Acquisition thread: %s\n", e.what());
    } catch (...) {
        std::printf("[ERROR] - Acquisition thread: unknown exception\n");
    }
    std::fflush(stdout);
    return result;
}

namespace {

// The file name the run hands back: the log's name without its folder and "CAM<n>_".
std::string runFileName(const std::string& logPath, uint8_t camera)
{
    const std::string name = std::filesystem::path(logPath).filename().string();
    const std::string prefix = "CAM" + std::to_string(camera) + "_";
    return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

// Runs the sweep on its thread while watching the console; the sweep's result. Keys typed to
// end the run are all discarded, so none of their bytes ends the next run.
int32_t superviseAcquisition(const std::string& logPath, const SweepClock& clock)
{
    std::printf("Creating Acquisition thread\n");
    std::fflush(stdout);
    LegacyAcquisitionThread thread(legacyParameters.stopRequested,
                                   [logPath, clock] { return sphinxThreadEntry(logPath, clock); });
    const bool keyPressed = waitForKeyOrEnd(thread, keyPollInterval, clock).has_value();
    std::printf("-------------- Stopping Test ----------------");
    std::printf("\n");
    thread.join();
    if (keyPressed) {
        flushConsoleInput();
    }
    std::fflush(stdout);
    return thread.result();
}

// Creates the run's log in the folder, named by camera and time; its path, or "" after the
// reason was printed.
std::string createRunLog(const std::filesystem::path& folder, uint8_t camera, const SystemInformation& info,
                         const std::shared_ptr<Device>& device)
{
    const std::string fileName = legacyLogFileName(std::time(nullptr));
    // The folder may be of any length: the path is not cut to a fixed buffer.
    const std::string logPath = (folder / ("CAM" + std::to_string(camera) + "_" + fileName)).string();
    return writeLegacyLogHeader(logPath.c_str(), info, device);
}

// Closes the log on every way out of the run; the normal way checks the close itself.
class LogCloser {
public:
    explicit LogCloser(LegacyLogFile& log) : m_log(log) {}
    ~LogCloser()
    {
        if (m_log.is_open()) {
            m_log.close();
        }
    }
    LogCloser(const LogCloser&) = delete;
    LogCloser& operator=(const LogCloser&) = delete;

private:
    LegacyLogFile& m_log;
};

} // namespace

int32_t runSphinxTest(char* logFileName, const SweepClock& clock)
{
    std::error_code cwdError;
    const std::filesystem::path currentDirectory = std::filesystem::current_path(cwdError);
    if (cwdError) {
        return cwdError.value();
    }
    LegacyParameters& p = legacyParameters;
    // A sweep that cannot end, or that no one means, is refused before the camera is touched.
    if (const std::string refusal = legacySweepRefusal(p.startLineTime, p.stopLineTime, p.lineTimeStep);
        !refusal.empty()) {
        std::printf("[ERROR] - %s\n", refusal.c_str());
        return -1;
    }
    const SystemInformation info = getSystemInformation();
    DeviceList devices = discoverSphinxDevices();
    std::printf("[INFO] - Count: %llu\n", static_cast<unsigned long long>(devices.size()));
    if (devices.empty()) {
        std::printf("\nNo cameras found.\n");
        sphinxCloseStreamChannel(p.cameraNo);
        sphinxCloseCamera(p.cameraNo);
        return -1;
    }
    selectSphinxDevice(devices, true);
    if (p.cameraNo == 0) {
        return -1;
    }
    if (p.cameraNo > devices.size()) {
        std::printf("[ERROR] - Camera %d not found: %llu cameras\n", p.cameraNo,
                    static_cast<unsigned long long>(devices.size()));
        return -1;
    }
    const std::shared_ptr<Device> device = devices[p.cameraNo - 1];
    const uint8_t camera = p.cameraNo;
    // A camera that could not be opened has been closed by the open itself.
    if (openSphinxDevice(device) != 0) {
        return -1;
    }
    const CameraCloser closer(camera);
    if (configureSphinxDevice(device) != 0) {
        return -1;
    }
    readSphinxImageFormat(camera, p);
    clock.wait(settleTime);
    p.stopRequested = 0;

    const LogCloser logCloser(p.legacyLog);
    const std::string createdLog = createRunLog(currentDirectory, camera, info, device);
    if (createdLog.empty()) {
        return -1;
    }
    std::snprintf(logFileName, legacyLogPathSize, "%s", runFileName(createdLog, camera).c_str());

    const int32_t sweepResult = superviseAcquisition(createdLog, clock);
    const bool logClosed = closeLegacyLog(p.legacyLog, createdLog);
    devices.clear();
    return sweepResult == 0 && logClosed ? 0 : -1;
}

void SphinxSrc::ProcessIntern(std::string& result)
{
    char logFileName[legacyLogPathSize]{};
    const int32_t status = runSphinxTest(logFileName, m_clock);
    checkErrorThrow(status, "");
    result = logFileName;
}

} // namespace QV::PerformanceTest::Sphinx
