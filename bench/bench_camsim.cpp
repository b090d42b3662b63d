// Delivery rate of the simulated line-scan camera through the SDK at its shortest line time,
// with a consumer that gives every image back at once, against a plain copy of the same frame.
#include "qvi.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t frameWidth = 4096;
constexpr uint32_t frameHeight = 1024;
constexpr std::size_t frameBytes = std::size_t{frameWidth} * frameHeight;

// A line time far below what the generator can fill, so that only its own speed limits delivery.
const char* const cameraSet = R"(
[[camera]]
name = "Bench Line"
profile = "linescan"
width = 4096
height = 1024
pixel_format = "Mono8"
test_pattern = "GreyHorizontalRampMoving"
line_time = 0.001
line_time_min = 0.001
packet_size = 9000
)";

// Producer directory and open camera for the run; everything is closed again at the end.
class BenchCamera {
public:
    BenchCamera()
    {
        m_dir = std::filesystem::temp_directory_path() / ("bench_camsim_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "Bench.cti") << cameraSet;
        setenv("GENICAM_GENTL64_PATH", m_dir.c_str(), 1);
        qviInit(8, 0, 0);
        auto list = std::make_unique<qviDeviceList>();
        qviDeviceInfo info{};
        if (qviDiscoverDevices(list.get(), QVI_MAX_DEVICES, 0, 0, true) != QVI_ERR_SUCCESS || list->count == 0 ||
            qviGetDeviceInfo(0, &info) != QVI_ERR_SUCCESS ||
            qviOpenDevice(&info, info.address, &m_device, 200, 2) != QVI_ERR_SUCCESS) {
            m_device = 0;
        }
    }
    ~BenchCamera()
    {
        qviClose();
        std::error_code error;
        std::filesystem::remove_all(m_dir, error);
    }
    BenchCamera(const BenchCamera&) = delete;
    BenchCamera& operator=(const BenchCamera&) = delete;

    uint64_t device() const { return m_device; }

private:
    std::filesystem::path m_dir;
    uint64_t m_device = 0;
};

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
    BenchCamera camera;
    if (camera.device() == 0) {
        state.SkipWithError("no simulated camera");
        return;
    }
    double shortest = 0.0;
    qviGetFeatureFloat(camera.device(), "AcquisitionLineTimeMin", &shortest, QVI_MODULE_DEVICE);
    qviSetFeatureFloat(camera.device(), "AcquisitionLineTime", shortest, QVI_MODULE_DEVICE);
    uint64_t stream = 0;
    uint64_t event = 0;
    qviCreateDataStream(camera.device(), 0, &stream, 5, 0);
    qviRegisterEvent(stream, QVI_EVENT_NEW_IMAGE_DATA, &event, 3);
    qviStartAcquisition(camera.device(), QVI_ACQUISITION_CONTINUOUS);
    uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        qviImage* image = nullptr;
        if (qviGetNextImage(event, &image, 1000) != QVI_ERR_SUCCESS) {
            state.SkipWithError("no image");
            break;
        }
        bytes += image->dataSize;
        qviReleaseImage(image->streamHandle, image);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qviStopAcquisition(camera.device());
    qviAcquisitionStatistics statistics{};
    qviGetAcquisitionStatistics(stream, &statistics);
    const double delivered = static_cast<double>(bytes) / seconds;
    const double copy = copyRate();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["delivered_GBps"] = delivered / 1e9;
    state.counters["copy_GBps"] = copy / 1e9;
    state.counters["ratio_to_copy"] = delivered / copy;
    state.counters["dropped"] = static_cast<double>(statistics.framesDropped);
    state.counters["underrun"] = static_cast<double>(statistics.framesUnderrun);
}
BENCHMARK(BM_LineScanDelivery)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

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
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
