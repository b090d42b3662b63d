// Whether the event thread keeps up with the camera: measurements of the simulated line-scan
// camera (Mono8, 4096 x 1024, grey ramp) per line time, with the consistency check armed and, as
// the baseline of the same run, with it off. Reported per measurement: the data rate achieved,
// the rate the camera sends, images received, dropped and under-run frames; at the end, for
// each, the fastest line time without loss. Runs on two CPUs (see main).
//
// How a line time is judged. A loss at these rates is a rare event: the receiver misses the CPU
// for longer than its spare buffers last (four frame periods, about 2.5 ms at 0.6 us), which on
// a shared machine happens when another process is given the CPU for a whole time slice. One
// measurement per state therefore decides mostly by luck, and running the check-off measurement
// always first lets a change in the machine's load fall on one state only. So each line time
// runs four measurements in the order off, armed, armed, off: both states have the same number
// of equally long measurements, and the order is symmetric, so the machine's noise (and any
// drift of its load during the four seconds) falls on both alike. A state keeps a line time only
// when every one of its measurements there lost nothing; no loss is ever discounted.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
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
        std::ofstream(m_dir / "Bench.cti")
            << "[[camera]]\nprofile = \"linescan\"\nwidth = " << width << "\nheight = " << height
            << "\nline_time_min = 0.1\npixel_format = \"Mono8\"\ntest_pattern = \"GreyHorizontalRamp\"\n";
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

// Losses of the measurements of one state at one line time: frames counted as dropped, and
// under-run frames, for which the camera found no free buffer (the receiver fell behind).
struct RunLoss {
    double lineTime = 0.0; // us, as the camera took it
    int64_t dropped = 0;
    int64_t underrun = 0;
    int runs = 0;

    bool lost() const { return dropped + underrun != 0; }
};

// Results by check (0 off, 1 armed), one entry per line time in the order of the sweep.
std::map<int, std::vector<RunLoss>>& results()
{
    static std::map<int, std::vector<RunLoss>> table;
    return table;
}

// Adds one measurement's losses to its state's entry for the line time.
void record(int checked, double lineTime, const qviAcquisitionStatistics& stat)
{
    std::vector<RunLoss>& runs = results()[checked];
    if (runs.empty() || runs.back().lineTime != lineTime) {
        runs.push_back({lineTime, 0, 0, 0});
    }
    runs.back().dropped += stat.framesDropped;
    runs.back().underrun += stat.framesUnderrun;
    runs.back().runs += 1;
}

// state.range(0): line time in ns; state.range(1): 1 with the check armed; state.range(2): the
// measurement's place among the four of its line time.
void measurement(benchmark::State& state)
{
    const double lineTime = std::max(static_cast<double>(state.range(0)) / 1000.0, camera().minimumLineTime());
    const int checked = static_cast<int>(state.range(1));
    if (camera().device() == 0) {
        state.SkipWithError("no simulated camera");
        return;
    }
    if (qviSetFeatureFloat(camera().device(), "AcquisitionLineTime", lineTime, QVI_MODULE_DEVICE) != 0) {
        state.SkipWithError("line time refused");
        return;
    }
    std::map<std::string, std::string> checkOptions;
    if (checked != 0) {
        checkOptions = {{"--checkImageConsistency", "GreyHorizontalRamp"}, {"--pixelFormat", "17301505"}};
    }
    const QV::PerformanceTest::QVIAPI::MeasurementRequest request{.device = camera().device(),
                                                                  .useFilterDriver = true,
                                                                  .bufferCount = bufferCount,
                                                                  .duration = 0,
                                                                  .checkOptions = checkOptions,
                                                                  .clock = {}};
    QV::PerformanceTest::QVIAPI::MeasurementOutcome outcome;
    for (auto _ : state) {
        const QuietConsole quiet;
        QV::PerformanceTest::ConsoleWriter console;
        outcome = QV::PerformanceTest::QVIAPI::runMeasurement(
            request, [](const std::string&) {}, console);
        if (outcome.status != QVI_ERR_SUCCESS) {
            state.SkipWithError("measurement failed");
            return;
        }
        state.SetIterationTime(outcome.times.duration);
    }
    const QV::PerformanceTest::MeasurementResult& result = outcome.result;
    const QV::PerformanceTest::MeasurementTimes& times = outcome.times;
    const double bitsPerImage = static_cast<double>(width) * height * 8.0;
    state.counters["lineTime_us"] = lineTime;
    state.counters["gbitRate"] =
        times.duration > 0.0 ? result.imagesReceived * 1e-9 * bitsPerImage / times.duration : 0.0;
    state.counters["cameraGbitRate"] = 1e6 / (lineTime * height) * 1e-9 * bitsPerImage;
    state.counters["images"] = result.imagesReceived;
    state.counters["underruns"] = static_cast<double>(result.stat.framesUnderrun);
    state.counters["dropped"] = static_cast<double>(result.stat.framesDropped);
    state.counters["defective"] = result.defectStat.defectFrameCount;
    record(checked, lineTime, result.stat);
}

// Line times in ns, slowest first: down from 100 us past the 10 us of the default line-scan
// camera, until the check-off run first loses frames.
constexpr int64_t sweep[] = {100000, 50000, 30000, 20000, 15000, 10000, 8000, 6000, 5000, 4000, 3000, 2500,
                             2000,   1500,  1200,  1000,  800,   600,   500,  400,  300,  250,  200};

// The figure must mean the same on a two-core machine whatever this one has: the program keeps
// to the first two CPUs it may use (run it under `taskset -c <a>,<b>` to choose them).
std::string pinToTwoCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return "not pinned";
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    std::string cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&pinned) < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu);
        }
    }
    return sched_setaffinity(0, sizeof pinned, &pinned) == 0 ? cpus : "not pinned";
}

// The shortest line time of the sweep before the first run with a loss; 0 when even the slowest
// lost frames.
double fastestWithoutLoss(const std::vector<RunLoss>& runs)
{
    double fastest = 0.0;
    for (const RunLoss& run : runs) {
        if (run.lost()) {
            break;
        }
        fastest = run.lineTime;
    }
    return fastest;
}

// The armed runs at the line times where the check-off run kept every frame: only there does a
// loss with the check armed say something about the check.
std::vector<RunLoss> whereOffKeptAll(const std::vector<RunLoss>& armed, const std::vector<RunLoss>& off)
{
    std::vector<RunLoss> kept;
    for (size_t i = 0; i < armed.size() && i < off.size() && !off[i].lost(); ++i) {
        kept.push_back(armed[i]);
    }
    return kept;
}

std::string describe(const std::vector<RunLoss>& runs)
{
    std::ostringstream text;
    text << "fastest line time without loss " << fastestWithoutLoss(runs) << " us";
    const auto lossy = std::find_if(runs.begin(), runs.end(), [](const RunLoss& r) { return r.lost(); });
    if (lossy != runs.end()) {
        text << " (first loss at " << lossy->lineTime << " us: " << lossy->dropped << " dropped, " << lossy->underrun
             << " under-run in " << lossy->runs << " measurements)";
    }
    return text.str();
}

// The four measurements of each line time, in the order off, armed, armed, off.
void registerSweep()
{
    constexpr int64_t order[] = {0, 1, 1, 0};
    auto* family = benchmark::RegisterBenchmark("measurement", measurement);
    family->ArgNames({"lineTime_ns", "check", "run"});
    for (const int64_t lineTime : sweep) {
        for (int64_t run = 0; run < 4; ++run) {
            family->Args({lineTime, order[run], run});
        }
    }
    family->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The sweep runs in steps of one line time; the machine is described once.
class SweepReporter : public benchmark::ConsoleReporter {
public:
    bool ReportContext(const Context& context) override
    {
        if (m_described) {
            return true;
        }
        m_described = true;
        return ConsoleReporter::ReportContext(context);
    }

private:
    bool m_described = false;
};

} // namespace

// Each line time runs its four measurements (see the top of this file); the sweep ends at the
// first line time where the check-off state loses frames (the camera's or the machine's limit,
// not the check's).
int main(int argc, char** argv)
{
    const std::string cpus = pinToTwoCpus();
    benchmark::AddCustomContext("pinned CPUs", cpus);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerSweep();
    SweepReporter reporter;
    for (const int64_t lineTime : sweep) {
        const auto& off = results()[0];
        const size_t runs = off.size();
        benchmark::RunSpecifiedBenchmarks(&reporter, "^measurement/lineTime_ns:" + std::to_string(lineTime) + "/");
        if (off.size() == runs || off.back().lost() || off.back().lineTime <= camera().minimumLineTime()) {
            break;
        }
    }
    std::cout << "Check off:   " << describe(results()[0]) << '\n'
              << "Check armed: " << describe(whereOffKeptAll(results()[1], results()[0])) << '\n';
    benchmark::Shutdown();
    return 0;
}
