// Whether the event thread keeps up with the camera: measurements of the simulated line-scan
// camera (Mono8, 4096 x 1024, grey ramp, 1 % of its packets zeroed) per line time, with the check
// off, in first-defect mode and in full-count mode, and in full-count mode with 5 % of the packets
// zeroed. Reported per measurement: the data rate achieved, the rate the camera sends, images
// received and their share of the nominal frames (measurement duration over frame period), dropped
// and under-run frames; at the end every row as judged, for each state the fastest line time it
// keeps, the line times where one state loses more often than another beyond what chance
// explains, and the median wall time of one measurement with 5 and with 64 buffers of 4 MiB.
// Runs on two CPUs (see main).
//
// How a line time is judged. A loss at these rates is a rare event: the receiver misses the CPU
// for longer than its spare buffers last, which on a shared machine happens when another process
// is given the CPU for a whole time slice. One measurement per state therefore decides mostly by
// luck, and running one state always first lets a change in the machine's load fall on it alone.
// So each line time runs every state in several rounds, the rounds in alternating order (off,
// first, full, full 5 %, then the reverse, and again): every state has the same number of equally
// long measurements, spread alike over the time the line time takes. A measurement lost frames
// when it had an under-run frame (the receiver had no free buffer) or received fewer than 97 % of
// the nominal frames, and more than one frame fewer: a camera that did not deliver its rate shows
// nothing about the receiver. The one frame is the measurement's edge (a frame due as the
// acquisition stops), which at long frame periods is more than 3 %. The simulated camera counts
// a frame it could not make in its period (its thread held up by the machine) as dropped; a busy
// machine makes it drop a few, which the 97 % allow for, and no more than that is discounted. A state keeps a line
// time when most of its measurements there lost nothing. One state loses more often than another
// at a line time only when its count of measurements with a loss is so much higher that chance
// would give such a difference less than once in a hundred sweeps (Fisher's exact test); a
// smaller difference is listed as within chance, and no verdict is drawn from it.
//
// The wall time of a measurement with 5 and with 64 buffers is measured in alternating order too
// (5, 64, 64, 5, ...), since a stream open that takes pages another has just given back costs less
// than one that takes them from the system; the medians are compared.
//
// With --short (as CTest runs it) the sweep takes only its two slowest line times, in two rounds:
// it shows that the program still measures and judges no figure.
#include "BenchmarkProgram.h"
#include "SimulatedCamera.h"
#include "camera_sets/CameraSets.h"
#include "performanceTestLib/Measurement.h"
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"

#include <qvi.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// What one measurement lost: frames the camera counted as dropped (it could not make them in
// their period), under-run frames (the camera found no free buffer: the receiver fell behind),
// and the frames received against the nominal ones (duration over frame period).
struct Sample {
    int64_t dropped = 0;
    int64_t underrun = 0;
    double received = 0.0;
    double nominal = 0.0;

    double delivered() const { return received / nominal; }
    bool shortOfFrames() const { return delivered() < minimumDelivered && nominal - received > 1.0; }
    bool lost() const { return underrun != 0 || shortOfFrames(); }
};

// The measurements of one state at one line time.
struct LineTimeResults {
    double lineTime = 0.0; // us, as the camera took it
    std::vector<Sample> samples;

    int lossy() const
    {
        return static_cast<int>(
            std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.lost(); }));
    }
    int runs() const { return static_cast<int>(samples.size()); }
    // Most of its measurements lost nothing.
    bool kept() const { return 2 * lossy() < runs(); }
    int64_t dropped() const
    {
        int64_t sum = 0;
        for (const Sample& s : samples) {
            sum += s.dropped;
        }
        return sum;
    }
    int64_t underrun() const
    {
        int64_t sum = 0;
        for (const Sample& s : samples) {
            sum += s.underrun;
        }
        return sum;
    }
    double leastDelivered() const
    {
        double least = 1e9;
        for (const Sample& s : samples) {
            least = std::min(least, s.delivered());
        }
        return least;
    }
};

// Results by state, one entry per line time in the order of the sweep.
std::map<int, std::vector<LineTimeResults>>& results()
{
    static std::map<int, std::vector<LineTimeResults>> table;
    return table;
}

// Adds one measurement to its state's entry for the line time.
void record(int state, double lineTime, const qviAcquisitionStatistics& stat, double received, double nominal)
{
    std::vector<LineTimeResults>& rows = results()[state];
    if (rows.empty() || rows.back().lineTime != lineTime) {
        rows.push_back({lineTime, {}});
    }
    rows.back().samples.push_back({stat.framesDropped, stat.framesUnderrun, received, nominal});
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
    const double nominal = times.duration / framePeriod;
    const double delivered = result.imagesReceived / nominal;
    state.counters["lineTime_us"] = lineTime;
    state.counters["gbitRate"] = result.imagesReceived * 1e-9 * bitsPerImage / times.duration;
    state.counters["cameraGbitRate"] = 1e-9 * bitsPerImage / framePeriod;
    state.counters["images"] = result.imagesReceived;
    state.counters["received_per_nominal"] = delivered;
    state.counters["underruns"] = static_cast<double>(result.stat.framesUnderrun);
    state.counters["dropped"] = static_cast<double>(result.stat.framesDropped);
    state.counters["defective"] = result.defectStat.defectFrameCount;
    record(checkState, lineTime, result.stat, result.imagesReceived, nominal);
}

// Wall times of whole measurements (stream open to close) by the number of buffers of one frame
// (4 MiB) each, check off, at a line time every state keeps up with.
std::map<int64_t, std::vector<double>>& wallTimes()
{
    static std::map<int64_t, std::vector<double>> seconds;
    return seconds;
}

// state.range(0): buffers; state.range(1): the measurement's place in the alternating order.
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
    wallTimes()[buffers].push_back(wall);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Line times in ns, slowest first: down from 100 us past the 10 us of the default line-scan
// camera, closely where the receiver and the camera reach their limits, until the check-off state
// no longer keeps its line time.
constexpr int64_t sweep[] = {100000, 20000, 10000, 5000, 3000, 2000, 1500, 1200,
                             1000,   800,   600,   500,  400,  300,  250,  200};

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

// The shortest line time of the sweep before the first one the state does not keep; none when it
// did not keep even the slowest.
std::optional<double> fastestKept(const std::vector<LineTimeResults>& rows)
{
    std::optional<double> fastest;
    for (const LineTimeResults& row : rows) {
        if (!row.kept()) {
            break;
        }
        fastest = row.lineTime;
    }
    return fastest;
}

// A state's summary, from its own rows and the rows' criterion alone.
std::string describe(const std::vector<LineTimeResults>& rows)
{
    if (rows.empty()) {
        return "not measured";
    }
    std::ostringstream text;
    if (const auto fastest = fastestKept(rows)) {
        text << "keeps its line time down to " << *fastest << " us";
    } else {
        text << "keeps no line time";
    }
    const auto dropped = std::find_if(rows.begin(), rows.end(), [](const LineTimeResults& r) { return !r.kept(); });
    if (dropped != rows.end()) {
        text << " (not at " << dropped->lineTime << " us: " << dropped->lossy() << " of " << dropped->runs()
             << " measurements lost frames, " << dropped->dropped() << " dropped, " << dropped->underrun()
             << " under-run, least received/nominal " << dropped->leastDelivered() << ")";
    } else {
        text << " (down to " << rows.back().lineTime << " us, the last line time measured)";
    }
    return text.str();
}

// The line times of the sweep: all, or the two slowest in a short run.
std::vector<int64_t> sweepOf(bool shortRun)
{
    const auto end = shortRun ? std::begin(sweep) + 2 : std::end(sweep);
    return {std::begin(sweep), end};
}

// Rounds of every state per line time, and of each buffer count for the wall time.
int roundsOf(bool shortRun)
{
    return shortRun ? 2 : 6;
}

// The measurements of each line time: the states in rounds, each round in the order of the one
// before reversed.
void registerSweep(const std::vector<int64_t>& lineTimes, int rounds)
{
    constexpr int64_t order[] = {checkOff, firstDefect, fullCount, fullCount5};
    constexpr auto states = static_cast<int64_t>(std::size(order));
    auto* family = benchmark::RegisterBenchmark("measurement", measurement);
    family->ArgNames({"lineTime_ns", "check", "run"});
    for (const int64_t lineTime : lineTimes) {
        for (int64_t run = 0; run < rounds * states; ++run) {
            const int64_t round = run / states;
            const int64_t place = round % 2 == 0 ? run % states : states - 1 - run % states;
            family->Args({lineTime, order[place], run});
        }
    }
    family->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    constexpr int64_t buffers[] = {5, 64};
    auto* wall = benchmark::RegisterBenchmark("measurementWallTime", measurementWallTime);
    wall->ArgNames({"buffers", "run"});
    for (int64_t run = 0; run < 2 * rounds; ++run) {
        const int64_t round = run / 2;
        wall->Args({buffers[round % 2 == 0 ? run % 2 : 1 - run % 2], run});
    }
    wall->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The line times in the order of the sweep, each with its measurements, until the check-off
// state no longer keeps its line time (the camera's or the machine's limit, not the check's) or
// a measurement fails.
void runSweep(Bench::BenchmarkProgram& program, const std::vector<int64_t>& lineTimes)
{
    for (const int64_t lineTime : lineTimes) {
        const auto& off = results()[checkOff];
        const size_t rows = off.size();
        program.run("^measurement/lineTime_ns:" + std::to_string(lineTime) + "/");
        if (off.size() == rows || !off.back().kept() || off.back().lineTime <= camera().minimumLineTime()) {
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
        std::cout << " | " << name << ": measurements with a loss, dropped, under-run, least received/nominal";
    }
    std::cout << '\n';
    const std::vector<LineTimeResults>& off = results()[checkOff];
    for (size_t i = 0; i < off.size(); ++i) {
        std::cout << off[i].lineTime;
        for (int state = checkOff; state <= lastState; ++state) {
            const std::vector<LineTimeResults>& rows = results()[state];
            if (i < rows.size()) {
                const LineTimeResults& r = rows[i];
                std::cout << " | " << r.lossy() << "/" << r.runs() << ", " << r.dropped() << ", " << r.underrun()
                          << ", " << r.leastDelivered() << (r.kept() ? " kept" : " LOSS");
            }
        }
        std::cout << '\n';
    }
}

// The chance that, with `lossy` measurements with a loss among two states of `runs` each and
// both states alike, the first would hold `first` of them or more (Fisher's exact test, one
// side).
double chanceOfAtLeast(int first, int lossy, int runs)
{
    const auto logChoose = [](int n, int k) {
        return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
    };
    double chance = 0.0;
    for (int k = first; k <= std::min(lossy, runs); ++k) {
        if (lossy - k <= runs) {
            chance += std::exp(logChoose(runs, k) + logChoose(runs, lossy - k) - logChoose(2 * runs, lossy));
        }
    }
    return chance;
}

// A difference that chance gives less often than this is a verdict.
constexpr double verdictChance = 0.01;

struct Difference {
    double lineTime;
    int lossy;
    int clean;
    int runs;
    bool beyondChance;
};

// The line times where the first state had more measurements with a loss than the second. Read
// both ways between two states, it tells a cost of one state from the machine's own stalls,
// which fall on either state alike.
std::vector<Difference> losesMoreOften(int lossyState, int cleanState)
{
    const std::vector<LineTimeResults>& clean = results()[cleanState];
    const std::vector<LineTimeResults>& lossy = results()[lossyState];
    std::vector<Difference> differences;
    for (size_t i = 0; i < clean.size() && i < lossy.size(); ++i) {
        const int a = lossy[i].lossy();
        const int b = clean[i].lossy();
        const int runs = std::min(lossy[i].runs(), clean[i].runs());
        if (a > b) {
            differences.push_back({lossy[i].lineTime, a, b, runs, chanceOfAtLeast(a, a + b, runs) < verdictChance});
        }
    }
    return differences;
}

void printDifferences(const std::vector<Difference>& differences, bool beyondChance)
{
    bool any = false;
    for (const Difference& d : differences) {
        if (d.beyondChance == beyondChance) {
            std::cout << (any ? ", " : "") << d.lineTime << " us (" << d.lossy << " against " << d.clean << " of "
                      << d.runs << ")";
            any = true;
        }
    }
    std::cout << (any ? "" : "nowhere");
}

// One line: where the first state lost frames more often than the second beyond chance, and
// where more often only within chance.
void printLosesMoreOften(int lossyState, int cleanState)
{
    const std::vector<Difference> differences = losesMoreOften(lossyState, cleanState);
    std::cout << stateNames[lossyState] << " loses more often than " << stateNames[cleanState] << ": ";
    printDifferences(differences, true);
    std::cout << "; within chance: ";
    printDifferences(differences, false);
    std::cout << '\n';
}

// The figures of every state, and the wall time of a measurement with 5 and with 64 buffers. A
// state that keeps no line time, or a wall time not measured, fails the full run; a short run
// judges no figure.
void reportFigures(Bench::BenchmarkProgram& program)
{
    printRows();
    for (int state = checkOff; state <= lastState; ++state) {
        std::cout << stateNames[state] << ": " << describe(results()[state]) << '\n';
    }
    for (const int fullState : {fullCount, fullCount5}) {
        printLosesMoreOften(fullState, firstDefect);
        printLosesMoreOften(firstDefect, fullState);
    }
    const auto& walls = wallTimes();
    const bool wallsMeasured = walls.count(5) != 0 && walls.count(64) != 0;
    if (wallsMeasured) {
        const std::vector<double>& few = walls.at(5);
        const std::vector<double>& many = walls.at(64);
        std::cout << "One measurement's wall time, median of " << few.size() << " in alternating order: " << median(few)
                  << " s with 5 buffers (" << *std::min_element(few.begin(), few.end()) << " to "
                  << *std::max_element(few.begin(), few.end()) << "), " << median(many)
                  << " s with 64 buffers of 4 MiB (" << *std::min_element(many.begin(), many.end()) << " to "
                  << *std::max_element(many.begin(), many.end()) << "), ratio " << median(many) / median(few) << '\n';
    }
    if (!wallsMeasured) {
        program.fail("the wall time of a measurement with 5 and with 64 buffers was not measured");
    }
    if (program.shortRun()) {
        return;
    }
    for (int state = checkOff; state <= lastState; ++state) {
        if (!fastestKept(results()[state])) {
            program.fail(std::string(stateNames[state]) + ": keeps no line time of the sweep");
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
    registerSweep(lineTimes, roundsOf(program.shortRun()));
    runSweep(program, lineTimes);
    reportFigures(program);
    openCamera().reset();
    return program.finish();
}
