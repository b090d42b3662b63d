// Whether the event thread keeps up with the camera: measurements of the simulated line-scan
// camera (Mono8, 4096 x 1024, grey ramp, 1 % of its packets zeroed) per line time, with the check
// off, in first-defect mode and in full-count mode, and in full-count mode with 5 % of the packets
// zeroed. Reported per measurement: the data rate
// achieved, the rate the camera sends, images received and their share of the nominal frames
// (measurement duration over frame period), dropped and under-run frames; at the end every row
// as judged, for each state the fastest line time without loss from those same rows, the line
// times where a full-count state lost frames and first-defect mode did not, and the other way
// round, and the wall time of one measurement with 5 and with 64 buffers of 4 MiB. Runs on two
// CPUs (see main).
//
// How a line time is judged. A loss at these rates is a rare event: the receiver misses the CPU
// for longer than its spare buffers last, which on a shared machine happens when another process
// is given the CPU for a whole time slice. One measurement per state therefore decides mostly by
// luck, and running one state always first lets a change in the machine's load fall on it alone.
// So each line time runs eight measurements in the order off, first, full, full 5 %, full 5 %,
// full, first, off: every
// state has the same number of equally long measurements, and the order is symmetric. A state
// keeps a line time only when every one of its measurements there had no dropped and no
// under-run frame and received at least 97 % of the nominal frames (a camera that did not
// deliver its rate shows nothing about the receiver); no loss is ever discounted.
//
// With --short (as CTest runs it) the sweep takes only its two slowest line times: it shows that
// the program still measures and judges no figure.
#include "BenchmarkProgram.h"
#include "SimulatedCamera.h"
#include "camera_sets/CameraSets.h"
#include "performanceTestLib/Measurement.h"
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"

#include <qvi.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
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
// frames at least 1 us apart, so the frame keeps all its lines (height_min). 1 % of its packets
// arrive zeroed (or the given share), so that the check has defects to find.
CameraSets::CameraSet cameraSet(double packetErrorRate)
{
    return CameraSets::Camera()
        .profile("linescan")
        .width(width)
        .height(height)
        .heightMin(height)
        .lineTimeMin(0.1)
        .pixelFormat("Mono8")
        .testPattern("GreyHorizontalRamp")
        .packetErrorRate(packetErrorRate)
        .faultSeed(1);
}

// The camera, with the shortest line time it takes.
class LineScanCamera {
public:
    explicit LineScanCamera(double packetErrorRate) : m_camera(cameraSet(packetErrorRate))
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

constexpr double defaultPacketErrorRate = 0.01;

// The open camera, closed by main before the exit: the SDK's own statics, made once the slot
// exists, are gone when the slot's would run.
std::unique_ptr<LineScanCamera>& openCamera()
{
    static std::unique_ptr<LineScanCamera> instance;
    return instance;
}

// The camera with the given share of zeroed packets; a camera of another share is closed first,
// since the SDK opens one producer folder at a time.
LineScanCamera& camera(double packetErrorRate = defaultPacketErrorRate)
{
    static double openRate = -1.0;
    std::unique_ptr<LineScanCamera>& instance = openCamera();
    if (!instance || openRate != packetErrorRate) {
        instance.reset();
        instance = std::make_unique<LineScanCamera>(packetErrorRate);
        openRate = packetErrorRate;
    }
    return *instance;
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

// The states a line time is measured in, with the camera's packet errors in all of them.
enum CheckState { checkOff = 0, firstDefect = 1, fullCount = 2, fullCount5 = 3 };
constexpr int lastState = fullCount5;
constexpr const char* stateNames[] = {"Check off", "First defect (STSISD)", "Full count (STSISDComplete)",
                                      "Full count (STSISDComplete), 5 % packet errors"};

double packetErrorRateOf(int state)
{
    return state == fullCount5 ? 0.05 : defaultPacketErrorRate;
}

// A measurement received fewer frames than the camera's line time makes in its duration: a
// camera that did not deliver its rate cannot show that the receiver keeps up with it.
constexpr double minimumDelivered = 0.97;

// Losses of the measurements of one state at one line time: frames counted as dropped,
// under-run frames (the camera found no free buffer: the receiver fell behind), and the least
// share of the nominal frames (duration over frame period) that a measurement received.
struct RunLoss {
    double lineTime = 0.0; // us, as the camera took it
    int64_t dropped = 0;
    int64_t underrun = 0;
    double delivered = 1e9; // least received / nominal of the measurements
    int runs = 0;

    bool lost() const { return dropped + underrun != 0 || delivered < minimumDelivered; }
};

// Results by state, one entry per line time in the order of the sweep.
std::map<int, std::vector<RunLoss>>& results()
{
    static std::map<int, std::vector<RunLoss>> table;
    return table;
}

// Adds one measurement's losses to its state's entry for the line time.
void record(int state, double lineTime, const qviAcquisitionStatistics& stat, double delivered)
{
    std::vector<RunLoss>& runs = results()[state];
    if (runs.empty() || runs.back().lineTime != lineTime) {
        runs.push_back({lineTime, 0, 0, 1e9, 0});
    }
    runs.back().dropped += stat.framesDropped;
    runs.back().underrun += stat.framesUnderrun;
    runs.back().delivered = std::min(runs.back().delivered, delivered);
    runs.back().runs += 1;
}

QV::PerformanceTest::ImageCheckSetup checkOf(int state)
{
    QV::PerformanceTest::ImageCheckSetup check;
    if (state != checkOff) {
        check = {.method = QV::PerformanceTest::CheckMethod::GreyHorizontalRamp, .armed = true};
    }
    if (state == fullCount || state == fullCount5) {
        check.mode = QV::PerformanceTest::checkModeAllDefects;
    }
    return check;
}

// One measurement of the camera at its current line time; false (and the state skipped) when it
// failed or measured nothing.
bool measureOnce(benchmark::State& state, uint32_t buffers, int checkState,
                 QV::PerformanceTest::QVIAPI::MeasurementOutcome& outcome)
{
    const QV::PerformanceTest::QVIAPI::MeasurementRequest request{.device =
                                                                      camera(packetErrorRateOf(checkState)).device(),
                                                                  .useFilterDriver = true,
                                                                  .bufferCount = buffers,
                                                                  .duration = 0,
                                                                  .check = checkOf(checkState),
                                                                  .clock = {}};
    const QuietConsole quiet;
    QV::Console::ConsoleWriter console;
    outcome = QV::PerformanceTest::QVIAPI::runMeasurement(
        request, [](const std::string&) {}, console);
    if (outcome.status != QVI_ERR_SUCCESS) {
        state.SkipWithError(Bench::statusText("the measurement", outcome.status).c_str());
        return false;
    }
    if (outcome.times.duration <= 0.0 || outcome.result.imagesReceived <= 0) {
        state.SkipWithError("the measurement took no time or received no image");
        return false;
    }
    return true;
}

bool setLineTime(benchmark::State& state, LineScanCamera& cam, double lineTime)
{
    if (!cam.failure().empty()) {
        state.SkipWithError(cam.failure().c_str());
        return false;
    }
    if (const qviErr status = qviSetFeatureFloat(cam.device(), "AcquisitionLineTime", lineTime, QVI_MODULE_DEVICE);
        status != QVI_ERR_SUCCESS) {
        state.SkipWithError(Bench::statusText("setting AcquisitionLineTime", status).c_str());
        return false;
    }
    return true;
}

// state.range(0): line time in ns; state.range(1): the check state; state.range(2): the
// measurement's place among those of its line time.
void measurement(benchmark::State& state)
{
    const int checkState = static_cast<int>(state.range(1));
    LineScanCamera& cam = camera(packetErrorRateOf(checkState));
    const double lineTime = std::max(static_cast<double>(state.range(0)) / 1000.0, cam.minimumLineTime());
    if (!setLineTime(state, cam, lineTime)) {
        return;
    }
    QV::PerformanceTest::QVIAPI::MeasurementOutcome outcome;
    for (auto _ : state) {
        if (!measureOnce(state, bufferCount, checkState, outcome)) {
            return;
        }
        state.SetIterationTime(outcome.times.duration);
    }
    const QV::PerformanceTest::MeasurementResult& result = outcome.result;
    const QV::PerformanceTest::MeasurementTimes& times = outcome.times;
    if (checkState != checkOff && result.defectStat.defectFrameCount < 0.0) {
        state.SkipWithError("the image check was not armed");
        return;
    }
    // The camera zeroes packets: a check that finds nothing in damaged images did not check.
    if (checkState != checkOff && result.stat.networkPacketsError > 0 && result.defectStat.defectFrameCount <= 0.0) {
        state.SkipWithError("the image check found no defect in images with zeroed packets");
        return;
    }
    const double bitsPerImage = static_cast<double>(width) * height * 8.0;
    const double framePeriod = lineTime * 1e-6 * height;
    const double delivered = result.imagesReceived / (times.duration / framePeriod);
    state.counters["lineTime_us"] = lineTime;
    state.counters["gbitRate"] = result.imagesReceived * 1e-9 * bitsPerImage / times.duration;
    state.counters["cameraGbitRate"] = 1e-9 * bitsPerImage / framePeriod;
    state.counters["images"] = result.imagesReceived;
    state.counters["received_per_nominal"] = delivered;
    state.counters["underruns"] = static_cast<double>(result.stat.framesUnderrun);
    state.counters["dropped"] = static_cast<double>(result.stat.framesDropped);
    state.counters["defective"] = result.defectStat.defectFrameCount;
    record(checkState, lineTime, result.stat, delivered);
}

// Wall time of one whole measurement (stream open to close) with state.range(0) buffers of one
// frame (4 MiB) each, check off, at a line time every state keeps up with.
std::map<int64_t, double>& wallTimes()
{
    static std::map<int64_t, double> seconds;
    return seconds;
}

void measurementWallTime(benchmark::State& state)
{
    const auto buffers = static_cast<uint32_t>(state.range(0));
    if (!setLineTime(state, camera(), 10.0)) {
        return;
    }
    QV::PerformanceTest::QVIAPI::MeasurementOutcome outcome;
    double wall = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!measureOnce(state, buffers, checkOff, outcome)) {
            return;
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    state.counters["wall_s"] = wall;
    state.counters["measured_s"] = outcome.times.duration;
    wallTimes()[buffers] = wall;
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

// The shortest line time of the sweep before the first one with a loss; none when even the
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

// A state's summary, from its own rows and the rows' criterion alone.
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
             << " under-run, received/nominal " << lossy->delivered << " in " << lossy->runs << " measurements)";
    } else {
        text << " (no loss down to " << runs.back().lineTime << " us, the sweep's shortest)";
    }
    return text.str();
}

// The line times of the sweep: all, or the two slowest in a short run.
std::vector<int64_t> sweepOf(bool shortRun)
{
    const auto end = shortRun ? std::begin(sweep) + 2 : std::end(sweep);
    return {std::begin(sweep), end};
}

// The measurements of each line time, in the symmetric order off, first, full, full 5 %, full 5 %,
// full, first, off.
void registerSweep(const std::vector<int64_t>& lineTimes)
{
    constexpr int64_t order[] = {checkOff,   firstDefect, fullCount,   fullCount5,
                                 fullCount5, fullCount,   firstDefect, checkOff};
    auto* family = benchmark::RegisterBenchmark("measurement", measurement);
    family->ArgNames({"lineTime_ns", "check", "run"});
    for (const int64_t lineTime : lineTimes) {
        for (int64_t run = 0; run < static_cast<int64_t>(std::size(order)); ++run) {
            family->Args({lineTime, order[run], run});
        }
    }
    family->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    auto* wall = benchmark::RegisterBenchmark("measurementWallTime", measurementWallTime);
    wall->ArgNames({"buffers"})->Arg(5)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The line times in the order of the sweep, each with its measurements, until the check-off
// state first loses frames (the camera's or the machine's limit, not the check's) or a
// measurement fails.
void runSweep(Bench::BenchmarkProgram& program, const std::vector<int64_t>& lineTimes)
{
    for (const int64_t lineTime : lineTimes) {
        const auto& off = results()[checkOff];
        const size_t runs = off.size();
        program.run("^measurement/lineTime_ns:" + std::to_string(lineTime) + "/");
        if (off.size() == runs || off.back().lost() || off.back().lineTime <= camera().minimumLineTime()) {
            break;
        }
    }
    program.run("^measurementWallTime/");
}

// Every row of the sweep, as the summary judges it.
void printRows()
{
    std::cout << "line time [us]";
    for (const char* name : stateNames) {
        std::cout << " | " << name << ": dropped, under-run, received/nominal";
    }
    std::cout << '\n';
    const std::vector<RunLoss>& off = results()[checkOff];
    for (size_t i = 0; i < off.size(); ++i) {
        std::cout << off[i].lineTime;
        for (int state = checkOff; state <= lastState; ++state) {
            const std::vector<RunLoss>& rows = results()[state];
            if (i < rows.size()) {
                const RunLoss& r = rows[i];
                std::cout << " | " << r.dropped << ", " << r.underrun << ", " << r.delivered
                          << (r.lost() ? " LOSS" : " ok");
            }
        }
        std::cout << '\n';
    }
}

// The line times where the clean state lost nothing and the lossy state did. Read both ways
// between two states, it tells a cost of one state from the machine's own stalls, which fall on
// either state alike.
std::vector<double> losesAlone(int lossyState, int cleanState)
{
    const std::vector<RunLoss>& clean = results()[cleanState];
    const std::vector<RunLoss>& lossy = results()[lossyState];
    std::vector<double> lineTimes;
    for (size_t i = 0; i < clean.size() && i < lossy.size(); ++i) {
        if (!clean[i].lost() && lossy[i].lost()) {
            lineTimes.push_back(lossy[i].lineTime);
        }
    }
    return lineTimes;
}

// One line: where the first state lost frames and the second did not.
void printLosesAlone(int lossyState, int cleanState)
{
    const std::vector<double> alone = losesAlone(lossyState, cleanState);
    std::cout << stateNames[lossyState] << " loses where " << stateNames[cleanState] << " does not: ";
    if (alone.empty()) {
        std::cout << "nowhere\n";
    }
    for (const double lineTime : alone) {
        std::cout << lineTime << " us" << (lineTime == alone.back() ? "\n" : ", ");
    }
}

// The figures of every state, and the wall time of a measurement with 5 and with 64 buffers. A
// state without a loss-free line time, or a wall time not measured, fails the full run; a short
// run judges no figure.
void reportFigures(Bench::BenchmarkProgram& program)
{
    printRows();
    for (int state = checkOff; state <= lastState; ++state) {
        std::cout << stateNames[state] << ": " << describe(results()[state]) << '\n';
    }
    for (const int fullState : {fullCount, fullCount5}) {
        printLosesAlone(fullState, firstDefect);
        printLosesAlone(firstDefect, fullState);
    }
    const auto& walls = wallTimes();
    const bool wallsMeasured = walls.count(5) != 0 && walls.count(64) != 0;
    if (wallsMeasured) {
        std::cout << "One measurement's wall time: " << walls.at(5) << " s with 5 buffers, " << walls.at(64)
                  << " s with 64 buffers of 4 MiB (ratio " << walls.at(64) / walls.at(5) << ")\n";
    }
    if (!wallsMeasured) {
        program.fail("the wall time of a measurement with 5 and with 64 buffers was not measured");
    }
    if (program.shortRun()) {
        return;
    }
    for (int state = checkOff; state <= lastState; ++state) {
        if (!fastestWithoutLoss(results()[state])) {
            program.fail(std::string(stateNames[state]) + ": no line time of the sweep without loss");
        }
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
    openCamera().reset();
    return program.finish();
}
