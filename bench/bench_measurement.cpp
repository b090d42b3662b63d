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
//
// With --short (as CTest runs it) the sweep takes only its two slowest line times: it shows that
// the program still measures and judges no figure.
#include "BenchmarkProgram.h"
#include "SimulatedCamera.h"
#include "performanceTestLib/Measurement.h"
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"

#include <qvi.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>

namespace {

constexpr uint32_t bufferCount = 5; // the sweep's default
constexpr uint32_t width = 4096;
constexpr uint32_t height = 1024;

// The camera set: its line time reaches 0.1 us, below the sweep's shortest; the camera keeps
// frames at least 1 us apart, so the frame keeps all its lines (height_min).
std::string cameraSet()
{
    std::ostringstream text;
    text << "[[camera]]\nprofile = \"linescan\"\nwidth = " << width << "\nheight = " << height
         << "\nheight_min = " << height << "\nline_time_min = 0.1\npixel_format = \"Mono8\"\n"
         << "test_pattern = \"GreyHorizontalRamp\"\n";
    return text.str();
}

// The camera for the whole program, with the shortest line time it takes.
class LineScanCamera {
public:
    LineScanCamera() : m_camera(cameraSet())
    {
        m_failure = m_camera.failure().empty() ? readMinimum() : m_camera.failure();
    }

    uint64_t device() const { return m_camera.device(); }
    // Empty when the camera is open and its range known.
    const std::string& failure() const { return m_failure; }
    double minimumLineTime() const { return m_minimumLineTime; }

private:
    std::string readMinimum()
    {
        qviFeatureParameter lineTime{};
        if (const qviErr status = qviGetFeatureParameter(device(), "AcquisitionLineTime", &lineTime, QVI_MODULE_DEVICE);
            status != QVI_ERR_SUCCESS) {
            return Bench::statusText("reading the range of AcquisitionLineTime", status);
        }
        m_minimumLineTime = lineTime.minimumFlt;
        return {};
    }

    Bench::SimulatedCamera m_camera;
    double m_minimumLineTime = 0.0;
    std::string m_failure;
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
    if (!camera().failure().empty()) {
        state.SkipWithError(camera().failure().c_str());
        return;
    }
    if (const qviErr status = qviSetFeatureFloat(camera().device(), "AcquisitionLineTime", lineTime, QVI_MODULE_DEVICE);
        status != QVI_ERR_SUCCESS) {
        state.SkipWithError(Bench::statusText("setting AcquisitionLineTime", status).c_str());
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
            state.SkipWithError(Bench::statusText("the measurement", outcome.status).c_str());
            return;
        }
        if (outcome.times.duration <= 0.0 || outcome.result.imagesReceived <= 0) {
            state.SkipWithError("the measurement took no time or received no image");
            return;
        }
        state.SetIterationTime(outcome.times.duration);
    }
    const QV::PerformanceTest::MeasurementResult& result = outcome.result;
    const QV::PerformanceTest::MeasurementTimes& times = outcome.times;
    // The camera sends clean ramps: a defect found is the check's fault (or the camera's).
    if (checked != 0 && result.defectStat.defectFrameCount < 0.0) {
        state.SkipWithError("the image check was not armed");
        return;
    }
    if (checked != 0 && result.defectStat.defectFrameCount > 0.0) {
        state.SkipWithError("the image check found defects in clean images");
        return;
    }
    const double bitsPerImage = static_cast<double>(width) * height * 8.0;
    state.counters["lineTime_us"] = lineTime;
    state.counters["gbitRate"] = result.imagesReceived * 1e-9 * bitsPerImage / times.duration;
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

// The shortest line time of the sweep before the first run with a loss; none when even the
// slowest lost frames.
std::optional<double> fastestWithoutLoss(const std::vector<RunLoss>& runs)
{
    std::optional<double> fastest;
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
    if (runs.empty()) {
        return "not measured";
    }
    std::ostringstream text;
    if (const auto fastest = fastestWithoutLoss(runs)) {
        text << "fastest line time without loss " << *fastest << " us";
    } else {
        text << "no line time without loss";
    }
    const auto lossy = std::find_if(runs.begin(), runs.end(), [](const RunLoss& r) { return r.lost(); });
    if (lossy != runs.end()) {
        text << " (first loss at " << lossy->lineTime << " us: " << lossy->dropped << " dropped, " << lossy->underrun
             << " under-run in " << lossy->runs << " measurements)";
    } else {
        text << " (no loss down to the sweep's shortest)";
    }
    return text.str();
}

// The line times of the sweep: all, or the two slowest in a short run.
std::vector<int64_t> sweepOf(bool shortRun)
{
    const auto end = shortRun ? std::begin(sweep) + 2 : std::end(sweep);
    return {std::begin(sweep), end};
}

// The four measurements of each line time, in the order off, armed, armed, off.
void registerSweep(const std::vector<int64_t>& lineTimes)
{
    constexpr int64_t order[] = {0, 1, 1, 0};
    auto* family = benchmark::RegisterBenchmark("measurement", measurement);
    family->ArgNames({"lineTime_ns", "check", "run"});
    for (const int64_t lineTime : lineTimes) {
        for (int64_t run = 0; run < 4; ++run) {
            family->Args({lineTime, order[run], run});
        }
    }
    family->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The line times in the order of the sweep, each with its four measurements, until the check-off
// state first loses frames (the camera's or the machine's limit, not the check's) or a
// measurement fails.
void runSweep(Bench::BenchmarkProgram& program, const std::vector<int64_t>& lineTimes)
{
    for (const int64_t lineTime : lineTimes) {
        const auto& off = results()[0];
        const size_t runs = off.size();
        program.run("^measurement/lineTime_ns:" + std::to_string(lineTime) + "/");
        if (off.size() == runs || off.back().lost() || off.back().lineTime <= camera().minimumLineTime()) {
            break;
        }
    }
}

// The figures of both states. A state without a loss-free line time has no figure: the full
// run fails then; a short run judges no figure.
void reportFigures(Bench::BenchmarkProgram& program)
{
    const std::vector<RunLoss>& off = results()[0];
    const std::vector<RunLoss> armed = whereOffKeptAll(results()[1], off);
    std::cout << "Check off:   " << describe(off) << '\n' << "Check armed: " << describe(armed) << '\n';
    if (program.shortRun()) {
        return;
    }
    if (!fastestWithoutLoss(off)) {
        program.fail("check off: no line time of the sweep without loss");
    }
    if (!fastestWithoutLoss(armed)) {
        program.fail("check armed: no line time of the sweep without loss");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cpus = pinToTwoCpus();
    benchmark::AddCustomContext("pinned CPUs", cpus);
    Bench::BenchmarkProgram program(argc, argv);
    if (!program.argumentsValid()) {
        return program.finish();
    }
    const std::vector<int64_t> lineTimes = sweepOf(program.shortRun());
    registerSweep(lineTimes);
    runSweep(program, lineTimes);
    reportFigures(program);
    return program.finish();
}
