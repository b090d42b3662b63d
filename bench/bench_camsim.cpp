// Delivery rate of the simulated line-scan camera through the SDK at its shortest line time,
// with a consumer that gives every image back at once, against a plain copy of the same frame.
#include "BenchmarkProgram.h"
#include "SimulatedCamera.h"
#include "camera_sets/CameraSets.h"

#include <qvi.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t frameWidth = 4096;
constexpr uint32_t frameHeight = 1024;
constexpr std::size_t frameBytes = std::size_t{frameWidth} * frameHeight;

// A line time far below what the generator can fill, so that only its own speed limits delivery.
// The camera keeps frames at least 1 us apart: 1024 lines of 0.001 us are its shortest frame, so
// the height stays at 1024.
const CameraSets::CameraSet cameraSet = CameraSets::Camera()
                                            .name("Bench Line")
                                            .profile("linescan")
                                            .width(frameWidth)
                                            .height(frameHeight)
                                            .heightMin(frameHeight)
                                            .pixelFormat("Mono8")
                                            .testPattern("GreyHorizontalRampMoving")
                                            .lineTime(0.001)
                                            .lineTimeMin(0.001)
                                            .packetSize(9000);

// A running acquisition on the camera's stream with its new-image event; stopped and released
// again at the end. failure() is empty when it runs.
class Acquisition {
public:
    Acquisition(uint64_t device, uint32_t bufferCount) : m_device(device) { m_failure = start(bufferCount); }
    ~Acquisition()
    {
        if (m_started) {
            qviStopAcquisition(m_device);
        }
        if (m_event != 0) {
            qviUnregisterEvent(m_event);
        }
        if (m_stream != 0) {
            qviCloseDataStream(m_stream);
        }
    }
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    const std::string& failure() const { return m_failure; }
    uint64_t event() const { return m_event; }

    // Stops the camera, so that the statistics are final, and reads them; an empty text when
    // both succeeded.
    std::string stop(qviAcquisitionStatistics& statistics)
    {
        m_started = false;
        if (const qviErr status = qviStopAcquisition(m_device); status != QVI_ERR_SUCCESS) {
            return Bench::statusText("qviStopAcquisition", status);
        }
        if (const qviErr status = qviGetAcquisitionStatistics(m_stream, &statistics); status != QVI_ERR_SUCCESS) {
            return Bench::statusText("qviGetAcquisitionStatistics", status);
        }
        return {};
    }

private:
    std::string start(uint32_t bufferCount)
    {
        if (const qviErr status = qviCreateDataStream(m_device, 0, &m_stream, bufferCount, 0);
            status != QVI_ERR_SUCCESS) {
            m_stream = 0;
            return Bench::statusText("qviCreateDataStream", status);
        }
        if (const qviErr status = qviRegisterEvent(m_stream, QVI_EVENT_NEW_IMAGE_DATA, &m_event, 3);
            status != QVI_ERR_SUCCESS) {
            m_event = 0;
            return Bench::statusText("qviRegisterEvent", status);
        }
        if (const qviErr status = qviStartAcquisition(m_device, QVI_ACQUISITION_CONTINUOUS);
            status != QVI_ERR_SUCCESS) {
            return Bench::statusText("qviStartAcquisition", status);
        }
        m_started = true;
        return {};
    }

    uint64_t m_device;
    uint64_t m_stream = 0;
    uint64_t m_event = 0;
    bool m_started = false;
    std::string m_failure;
};

// Sets the camera's shortest line time; an empty text when it took it.
std::string setShortestLineTime(uint64_t device)
{
    double shortest = 0.0;
    if (const qviErr status = qviGetFeatureFloat(device, "AcquisitionLineTimeMin", &shortest, QVI_MODULE_DEVICE);
        status != QVI_ERR_SUCCESS) {
        return Bench::statusText("reading AcquisitionLineTimeMin", status);
    }
    if (const qviErr status = qviSetFeatureFloat(device, "AcquisitionLineTime", shortest, QVI_MODULE_DEVICE);
        status != QVI_ERR_SUCCESS) {
        return Bench::statusText("setting AcquisitionLineTime", status);
    }
    return {};
}

// Bytes per second of a plain copy of one frame, measured now.
double copyRate()
{
    std::vector<uint8_t> source(frameBytes, 0x5A);
    std::vector<uint8_t> target(frameBytes);
    constexpr int copies = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < copies; ++i) {
        std::memcpy(target.data(), source.data(), frameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return copies * static_cast<double>(frameBytes) / seconds;
}

void BM_LineScanDelivery(benchmark::State& state)
{
    const Bench::SimulatedCamera camera(cameraSet);
    if (camera.device() == 0) {
        state.SkipWithError(camera.failure().c_str());
        return;
    }
    if (const std::string failure = setShortestLineTime(camera.device()); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    Acquisition acquisition(camera.device(), 5);
    if (!acquisition.failure().empty()) {
        state.SkipWithError(acquisition.failure().c_str());
        return;
    }
    uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        qviImage* image = nullptr;
        if (const qviErr status = qviGetNextImage(acquisition.event(), &image, 1000); status != QVI_ERR_SUCCESS) {
            state.SkipWithError(Bench::statusText("qviGetNextImage", status).c_str());
            return;
        }
        bytes += image->dataSize;
        qviReleaseImage(image->streamHandle, image);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qviAcquisitionStatistics statistics{};
    if (const std::string failure = acquisition.stop(statistics); !failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    if (bytes == 0) {
        state.SkipWithError("the images held no bytes");
        return;
    }
    const double delivered = static_cast<double>(bytes) / seconds;
    const double copy = copyRate();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["delivered_GBps"] = delivered / 1e9;
    state.counters["copy_GBps"] = copy / 1e9;
    state.counters["ratio_to_copy"] = delivered / copy;
    state.counters["dropped"] = static_cast<double>(statistics.framesDropped);
    state.counters["underrun"] = static_cast<double>(statistics.framesUnderrun);
}

// The baseline on its own: a plain copy of one frame.
void BM_FrameCopy(benchmark::State& state)
{
    std::vector<uint8_t> source(frameBytes, 0x5A);
    std::vector<uint8_t> target(frameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), frameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes));
}

// A short run takes a few images and copies, enough to show that the camera delivers.
void registerBenchmarks(bool shortRun)
{
    auto* delivery = benchmark::RegisterBenchmark("BM_LineScanDelivery", BM_LineScanDelivery);
    delivery->Unit(benchmark::kMillisecond)->UseRealTime();
    auto* copy = benchmark::RegisterBenchmark("BM_FrameCopy", BM_FrameCopy);
    copy->Unit(benchmark::kMillisecond);
    if (shortRun) {
        delivery->Iterations(20);
        copy->Iterations(5);
    } else {
        delivery->MinTime(2.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return Bench::runBenchmarkProgram(argc, argv, registerBenchmarks);
}
