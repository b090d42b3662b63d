// Whether the event thread keeps up with the camera: one measurement of the simulated
// line-scan camera (Mono8, 4096 x 1024, grey ramp) per line time, with the consistency check
// armed and, as the baseline of the same run, with it off. Reported per line time: the data
// rate achieved, the rate the camera sends, images received and under-runs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "Measurement.h"
#include "PerformanceTestQVIMeasurement.h"
#include "qvi.h"

namespace {

constexpr uint32_t bufferCount = 5; // the sweep's default
constexpr uint32_t width = 4096;
constexpr uint32_t height = 1024;

// The camera set lives in a temporary producer directory for the whole program.
class LineScanCamera {
public:
    LineScanCamera()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "benchMeasurementXXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_dir = pattern;
        }
        std::ofstream(m_dir / "Bench.cti") << "[[camera]]\nprofile = \"linescan\"\nwidth = " << width
                                           << "\nheight = " << height
                                           << "\npixel_format = \"Mono8\"\ntest_pattern = \"GreyHorizontalRamp\"\n";
        setenv("GENICAM_GENTL64_PATH", m_dir.c_str(), 1);
        qviDeviceList list{};
        qviDeviceInfo info{};
        if (qviInit(8, 0, 0) != QVI_ERR_SUCCESS || qviDiscoverDevices(&list, QVI_MAX_DEVICES, 0, 0, true) != 0 ||
            list.count == 0 || qviGetDeviceInfo(0, &info) != QVI_ERR_SUCCESS ||
            qviOpenDevice(&info, info.address, &m_device, 200, 2) != QVI_ERR_SUCCESS) {
            m_device = 0;
        }
        qviFeatureParameter lineTime{};
        if (m_device != 0 &&
            qviGetFeatureParameter(m_device, "AcquisitionLineTime", &lineTime, QVI_MODULE_DEVICE) == 0) {
            m_minimumLineTime = lineTime.minimumFlt;
        }
    }
    ~LineScanCamera()
    {
        if (m_device != 0) {
            qviCloseDevice(m_device);
        }
        qviClose();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    LineScanCamera(const LineScanCamera&) = delete;
    LineScanCamera& operator=(const LineScanCamera&) = delete;

    uint64_t device() const { return m_device; }
    double minimumLineTime() const { return m_minimumLineTime; }

private:
    std::filesystem::path m_dir;
    uint64_t m_device = 0;
    double m_minimumLineTime = 10.0;
};

LineScanCamera& camera()
{
    static LineScanCamera instance;
    return instance;
}

// The per-image console fragments would swamp the table; they go nowhere while measuring.
class QuietConsole {
public:
    QuietConsole() : m_previous(std::cout.rdbuf(m_null.rdbuf())) {}
    ~QuietConsole() { std::cout.rdbuf(m_previous); }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    std::ofstream m_null{"/dev/null"};
    std::streambuf* m_previous;
};

// state.range(0): line time in us; state.range(1): 1 with the check armed.
void measurement(benchmark::State& state)
{
    const double lineTime = std::max(static_cast<double>(state.range(0)), camera().minimumLineTime());
    const bool checked = state.range(1) != 0;
    if (camera().device() == 0) {
        state.SkipWithError("no simulated camera");
        return;
    }
    if (qviSetFeatureFloat(camera().device(), "AcquisitionLineTime", lineTime, QVI_MODULE_DEVICE) != 0) {
        state.SkipWithError("line time refused");
        return;
    }
    std::map<std::string, std::string> checkOptions;
    if (checked) {
        checkOptions = {{"--checkImageConsistency", "GreyHorizontalRamp"}, {"--pixelFormat", "17301505"}};
    }
    MeasurementResult result{};
    MeasurementTimes times{};
    for (auto _ : state) {
        result = MeasurementResult{};
        bool keyPressed = false;
        const QuietConsole quiet;
        const qviErr status = QV::PerformanceTest::QVIAPI::runMeasurement(
            camera().device(), true, bufferCount, 0, checkOptions, result, times, [](const std::string&) {},
            keyPressed);
        if (status != QVI_ERR_SUCCESS) {
            state.SkipWithError("measurement failed");
            return;
        }
        state.SetIterationTime(times.duration);
    }
    const double bitsPerImage = static_cast<double>(width) * height * 8.0;
    state.counters["lineTime_us"] = lineTime;
    state.counters["gbitRate"] = times.duration > 0.0 ? result.imagesReceived * 1e-9 * bitsPerImage / times.duration : 0.0;
    state.counters["cameraGbitRate"] = 1e6 / (lineTime * height) * 1e-9 * bitsPerImage;
    state.counters["images"] = result.imagesReceived;
    state.counters["underruns"] = static_cast<double>(result.stat.framesUnderrun);
    state.counters["dropped"] = static_cast<double>(result.stat.framesDropped);
    state.counters["defective"] = result.defectStat.defectFrameCount;
}

void lineTimes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"lineTime", "check"});
    for (const int check : {0, 1}) {
        // From 100 us down to the camera's minimum (10 us for the default line-scan camera).
        for (const int lineTime : {100, 50, 30, 20, 15, 10}) {
            b->Args({lineTime, check});
        }
    }
}

BENCHMARK(measurement)->Apply(lineTimes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
