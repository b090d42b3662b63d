// A whole run of the GigE Vision library source: sweep, log rows, bitmap per step, key press,
// failures; the acquisition thread is joined on every path.
#include "LegacyLog.h"
#include "LegacyLogName.h"
#include "SphinxDevice.h"
#include "SphinxTestSupport.h"
#include "performanceTestLib/SourceFactory.h"
#include "support/ConsoleTestInput.h"
#include "support/TestWaits.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <thread>

using namespace QV::PerformanceTest;
using namespace QV::PerformanceTest::Sphinx;
using SphinxTest::readFile;
using SphinxTest::SphinxFixture;
using TestSupport::Camera;
using SphinxTest::StdoutCapture;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        result.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) {
            break;
        }
        begin = end + 1;
    }
    return result;
}

// The rows of a log: the lines after the column header.
std::vector<std::string> logRows(const std::filesystem::path& path)
{
    const auto all = lines(readFile(path));
    std::vector<std::string> rows;
    bool afterHeader = false;
    for (const auto& line : all) {
        if (afterHeader) {
            rows.push_back(line);
        }
        afterHeader = afterHeader || line.rfind("Line Time\t", 0) == 0;
    }
    return rows;
}

// The legacy logs in a folder, in name order.
std::vector<std::filesystem::path> logsIn(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("CAM", 0) == 0 && entry.path().extension() == ".csv") {
            logs.push_back(entry.path());
        }
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++count;
    }
    return count;
}

TEST(SphinxStepCounters, FrameGapsAndMissingPackets)
{
    struct Case {
        std::vector<std::pair<int64_t, int32_t>> images; // frame id, missing packets
        uint32_t lostFrames;
        uint32_t lostPackets;
        uint32_t firstFrameLost;
        std::string frameList;
    };
    const Case cases[] = {
        {{{5, 0}, {6, 0}, {9, 0}, {10, 0}}, 1, 0, 0, ""},
        {{{5, 0}, {6, 0}, {6, 0}, {7, 0}}, 0, 0, 0, ""},
        {{{10, 0}, {14, 0}}, 1, 0, 0, ""},
        {{{7, 0}, {0, 0}, {1, 0}}, 0, 0, 0, ""}, // id 0 is never compared
        {{{100, 0}, {101, 3}, {102, 2}}, 0, 5, 0, "[1:3], [2:2], "},
        {{{50, 4}, {51, 0}}, 0, 4, 4, "[0:4], "},
    };
    for (const Case& c : cases) {
        SphinxStepCounters counters;
        uint32_t gaps = 0;
        for (const auto& [id, missing] : c.images) {
            gaps += counters.countImage(id, missing) ? 1 : 0;
        }
        EXPECT_EQ(counters.framesReceived, c.images.size());
        EXPECT_EQ(counters.lostFrames, c.lostFrames) << c.images.front().first;
        EXPECT_EQ(counters.lostPackets, c.lostPackets);
        EXPECT_EQ(counters.firstFrameLostPackets, c.firstFrameLost);
        EXPECT_EQ(counters.frameList, c.frameList);
        EXPECT_EQ(gaps, c.lostFrames) << "each gap is reported with the image after it";
    }
}

class SphinxRun : public SphinxFixture {
protected:
    void SetUp() override
    {
        SphinxFixture::SetUp();
        LegacyParameters& p = legacyParameters;
        p.iterationTime = 0; // a few milliseconds of images per step
        p.startLineTime = 55.0;
        p.stopLineTime = 35.0;
        p.lineTimeStep = 10.0;
        p.exposureTime = 50.0;
    }

    // Runs the source's life cycle; output and the result text are kept.
    bool runSource(std::string& result, const SweepClock& clock = SphinxTest::quickClock)
    {
        const auto source = std::make_shared<SphinxSrc>(clock);
        StdoutCapture out;
        const bool ok = source->Init() && source->Process(result) && source->Finish();
        m_output = out.text();
        return ok;
    }

    std::string m_output;
};

TEST_F(SphinxRun, SweepWritesOneRowAndOneBitmapPerStep)
{
    useCameras(SphinxTest::lineScanCamera());
    ConsoleTestInput input; // no key is pressed
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    EXPECT_TRUE(std::regex_match(result, std::regex(R"(ubo_perf_test_\d{4}-\d\d-\d\d_\d\d_\d\d_\d\d\.csv)"))) << result;
    const LegacyParameters& p = legacyParameters;
    EXPECT_EQ(p.startLineTime, 35.0) << "start and stop swapped";
    EXPECT_EQ(p.stopLineTime, 55.0);
    EXPECT_EQ(p.exposureTime, 33.0);
    EXPECT_EQ(p.filterDriverVersion[0], 2);
    EXPECT_EQ(p.filterDriverVersion[1], 0x41);
    EXPECT_EQ(SphinxSim::openCameraCount(), 0u) << "camera closed after the run";

    const auto rows = logRows(dir() / ("CAM1_" + result));
    ASSERT_EQ(rows.size(), 3u);
    const char* times[] = {"35,0000\t", "45,0000\t", "55,0000\t"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].rfind(times[i], 0), 0u) << rows[i];
        const auto fields = lines(std::regex_replace(rows[i], std::regex("\t"), "\n"));
        ASSERT_GE(fields.size(), 7u) << rows[i];
        EXPECT_GT(std::stoull(fields[1]), 0u) << "frames received";
        EXPECT_EQ(std::stoull(fields[2]), std::stoull(fields[1]) * (1024 / 9000)) << "packets: integer division";
        EXPECT_EQ(fields[3], "0");
        const std::string bitmap = readFile(bitmapOf(i + 1));
        EXPECT_EQ(bitmap.size(), 54u + 1024u + 64u * 16u);
    }
    std::vector<std::string> images;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
        if (entry.path().extension() != ".csv" && entry.path().extension() != ".toml") {
            images.push_back(entry.path().filename().string());
        }
    }
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, (std::vector<std::string>{"image01.bmp", "image02.bmp", "image03.bmp"})) << "nothing else";
    EXPECT_THAT(m_output, HasSubstr("Creating Acquisition thread\n"));
    EXPECT_THAT(m_output, HasSubstr("-------------- Stopping Test ----------------\n"));
    EXPECT_THAT(m_output, HasSubstr("[INFO] - Save image ok\n"));
    EXPECT_THAT(m_output, HasSubstr("\nUsing 45.000000  line time \n"));
}

// The program rests a second after configuring and before each of the three steps, and looks at
// the console every tenth of a second meanwhile; every wait goes through the source's clock.
TEST_F(SphinxRun, RestsASecondBeforeTheSweepAndEachStepAndChecksTheConsoleEveryTenth)
{
    useCameras(SphinxTest::lineScanCamera());
    ConsoleTestInput input; // no key is pressed
    const TestSupport::RecordedWaits waits(std::chrono::milliseconds(5));
    std::string result;
    ASSERT_TRUE(runSource(result, waits.clock())) << m_output;
    EXPECT_EQ(waits.count(std::chrono::seconds(1)), 4u);
    EXPECT_THAT(waits.lengths(),
                ::testing::IsSubsetOf({std::chrono::milliseconds(1000), std::chrono::milliseconds(100)}));
}

// Every packet of every image is lost, so every fetch answers STATUS_GRAB_ERROR: the image was
// still delivered and counts as received. A frame of 4096 x 16 bytes takes many packets.
TEST_F(SphinxRun, ImagesWithMissingPacketsAreReceivedAndPacketsCountWholeFrames)
{
    useCameras(Camera()
                   .profile("linescan")
                   .width(4096)
                   .height(16)
                   .pixelFormat("Mono8")
                   .lineTime(100.0)
                   .packetSize(1500)
                   .packetSizeMax(1500)
                   .packetErrorRate(1.0));
    ConsoleTestInput input;
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    const int64_t packetSize = legacyParameters.packetSize;
    ASSERT_GT(packetSize, 0);
    const uint64_t packetsPerFrame = 4096u * 16u / static_cast<uint64_t>(packetSize);
    ASSERT_GT(packetsPerFrame, 1u);

    const auto rows = logRows(dir() / ("CAM1_" + result));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        const auto fields = lines(std::regex_replace(row, std::regex("\t"), "\n"));
        ASSERT_GE(fields.size(), 7u) << row;
        const uint64_t frames = std::stoull(fields[1]);
        EXPECT_GT(frames, 0u) << "images with missing packets are received: " << row;
        EXPECT_EQ(std::stoull(fields[2]), frames * packetsPerFrame) << row;
        EXPECT_GT(std::stoull(fields[3]), 0u) << "lost packets: " << row;
        EXPECT_NE(fields[6], "0") << "first-frame lost packets: " << row;
    }
}

TEST_F(SphinxRun, LineRateModeAndUserBuffers)
{
    useCameras(SphinxTest::lineScanCamera());
    legacyParameters.useSwir = true;
    legacyParameters.userManagedBuffer = true;
    legacyParameters.ringBufferCount = 3;
    legacyParameters.useFilterDriver = false;
    ConsoleTestInput input;
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    EXPECT_THAT(m_output, HasSubstr("\nFilter Driver is NOT used.\n"));
    EXPECT_THAT(m_output, HasSubstr("\nUsing 35.000000 us line time \n"));
    EXPECT_THAT(m_output, HasSubstr("[INFO] - Image: "));
    EXPECT_THAT(m_output, HasSubstr(", Index: "));
    EXPECT_EQ(logRows(dir() / ("CAM1_" + result)).size(), 3u);
}

// A frame the camera drops is told of right after the line of the image that follows the gap,
// and all of a step's image lines come before its closing lines.
TEST_F(SphinxRun, AMissingFrameIsToldOfAfterTheImageThatFollowsTheGap)
{
    useCameras(SphinxTest::lineScanCamera().dropEvery(3));
    legacyParameters.userManagedBuffer = true;
    legacyParameters.ringBufferCount = 3;
    legacyParameters.iterationTime = 1;
    legacyParameters.startLineTime = 55.0;
    legacyParameters.stopLineTime = 55.0;
    ConsoleTestInput input;
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    const std::regex gap(R"(\[INFO\] - Image: (\d+), Index: \d+, Missing Packets: \d+\n)"
                         R"(\nDetected a missing frame! Current:(\d+) last:\d+\n)");
    int gaps = 0;
    for (auto it = std::sregex_iterator(m_output.begin(), m_output.end(), gap); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1], (*it)[2]);
        ++gaps;
    }
    EXPECT_GT(gaps, 0) << m_output.substr(0, 500);
    EXPECT_EQ(static_cast<std::size_t>(gaps), countOf(m_output, "Detected a missing frame!"));
    EXPECT_LT(m_output.rfind("[INFO] - Image: "), m_output.find("Acquisition is stopped!."));
}

TEST_F(SphinxRun, AKeyPressEndsEveryStepsAcquisitionButTheSweepGoesOn)
{
    useCameras(SphinxTest::lineScanCamera());
    legacyParameters.iterationTime = 600; // only the key can end a step
    ConsoleTestInput input;
    std::thread typist([&] {
        // The key comes while the first step acquires: the camera refuses to give up user
        // buffers only then (the run uses none, so asking changes nothing).
        EXPECT_TRUE(TestSupport::eventually([] { return sphinxReleaseUserBuffers(1) == SphinxLib::STATUS_BUSY; }));
        input.type("q");
    });
    std::string result;
    const bool ok = runSource(result);
    typist.join();
    ASSERT_TRUE(ok) << m_output;
    const auto rows = logRows(dir() / ("CAM1_" + result));
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(rows[i].substr(8, 2), "0\t") << "later steps acquire nothing: " << rows[i];
    }
    EXPECT_EQ(_kbhit(), 0) << "the key that ended the run is consumed";

    // The next run, from a new record as the next test has it, is not ended by that key: it
    // acquires in every step.
    legacyParameters = LegacyParameters{};
    legacyParameters.iterationTime = 0;
    legacyParameters.startLineTime = 35.0;
    legacyParameters.stopLineTime = 55.0;
    legacyParameters.lineTimeStep = 10.0;
    const bool nextOk = runSource(result);
    ASSERT_TRUE(nextOk) << m_output;
    const auto nextRows = logRows(dir() / ("CAM1_" + result));
    ASSERT_EQ(nextRows.size(), 3u) << m_output;
    for (const auto& row : nextRows) {
        EXPECT_NE(row.substr(8, 2), "0\t") << "the next run acquires: " << row;
    }
}

TEST_F(SphinxRun, FailuresEndTheRunWithItsResult)
{
    struct Case {
        const char* name;
        std::function<void(SphinxRun&)> arrange;
        std::string expectedOutput;
    };
    const Case cases[] = {
        {"no camera", [](SphinxRun& t) { t.useNoCamera(); }, "\nNo cameras found.\n"},
        {"camera number above the list",
         [](SphinxRun& t) {
             t.useCameras(SphinxTest::lineScanCamera());
             legacyParameters.cameraNo = 4;
         },
         "[ERROR] - Camera 4 not found"},
        {"open fails",
         [](SphinxRun& t) {
             t.useCameras(SphinxTest::lineScanCamera());
             SphinxSim::setCallStatus("GEVOpenStreamChannel", SphinxLib::STATUS_SOCKET_ERROR);
         },
         "[ERROR] - GEVOpenStreamChannel: STATUS_SOCKET_ERROR\n"},
        {"operator declines after the packet-size search",
         [](SphinxRun& t) { t.useCameras(SphinxTest::lineScanCamera().refuseWrite("GevSCPSPacketSize", -112)); },
         "Press y(es) or n(o)\n"},
        {"step of zero",
         [](SphinxRun& t) {
             t.useCameras(SphinxTest::lineScanCamera());
             legacyParameters.lineTimeStep = 0.0;
         },
         "[ERROR] - Line time step must be greater than 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SphinxSim::reset();
        legacyParameters = LegacyParameters{};
        c.arrange(*this);
        ConsoleTestInput input;
        input.closeInput(); // CI has no standard input
        std::string result = "unchanged";
        EXPECT_FALSE(runSource(result));
        EXPECT_EQ(result, "unchanged");
        EXPECT_THAT(m_output, HasSubstr(c.expectedOutput));
        EXPECT_THAT(m_output, Not(HasSubstr("Creating Acquisition thread")));
        EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
    }
}

TEST_F(SphinxRun, AFailingAcquisitionStartEndsTheThreadAndFailsTheRun)
{
    useCameras(SphinxTest::lineScanCamera());
    SphinxSim::setCallStatus("GEVAcquisitionStart", SphinxLib::STATUS_BUSY);
    ConsoleTestInput input;
    input.closeInput();
    std::string result;
    EXPECT_FALSE(runSource(result)) << m_output;
    EXPECT_THAT(m_output, HasSubstr("[ERROR] - GEVAcquisitionStart: STATUS_BUSY\n"));
    EXPECT_THAT(m_output, HasSubstr("-------------- Stopping Test ----------------\n")) << "the thread was joined";
    EXPECT_THAT(m_output, Not(HasSubstr("Save image")));
    EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
    const auto logs = logsIn(dir());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logRows(logs[0]).empty()) << "head only";
}

// However the run ends, what it took is given back exactly once: the filter driver, the user
// buffers, the stream channel and the camera.
TEST_F(SphinxRun, EveryWayOutReleasesWhatTheRunTookOnce)
{
    struct Case {
        const char* name;
        Camera cameras;
        const char* failingCall; // nullptr: none fails
        bool succeeds;
        std::size_t sweepReleases; // filter driver and user buffers: 0 when the sweep never began
    };
    const Case cases[] = {
        {"a complete sweep", SphinxTest::lineScanCamera(), nullptr, true, 1},
        {"acquisition start fails", SphinxTest::lineScanCamera(), "GEVAcquisitionStart", false, 1},
        {"acquisition stop fails", SphinxTest::lineScanCamera(), "GEVAcquisitionStop", false, 1},
        {"configuration fails", SphinxTest::lineScanCamera().omit({"GevHeartbeatTimeout"}), nullptr, false, 0},
        {"open fails", SphinxTest::lineScanCamera(), "GEVOpenStreamChannel", false, 0},
        {"library init fails", SphinxTest::lineScanCamera(), "GEVInit", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SphinxSim::reset();
        legacyParameters = LegacyParameters{};
        legacyParameters.iterationTime = 0;
        legacyParameters.startLineTime = 35.0;
        legacyParameters.stopLineTime = 45.0;
        legacyParameters.userManagedBuffer = true;
        legacyParameters.ringBufferCount = 4;
        useCameras(c.cameras);
        if (c.failingCall != nullptr) {
            SphinxSim::setCallStatus(c.failingCall, SphinxLib::STATUS_BUSY);
        }
        ConsoleTestInput input;
        input.closeInput();
        std::string result;
        EXPECT_EQ(runSource(result), c.succeeds) << m_output;
        EXPECT_EQ(SphinxSim::callCount("sphinxCloseFilterDriver"), c.sweepReleases);
        EXPECT_EQ(SphinxSim::callCount("sphinxReleaseUserBuffers"), c.sweepReleases);
        EXPECT_EQ(SphinxSim::callCount("sphinxCloseStreamChannel"), 1u);
        EXPECT_EQ(SphinxSim::callCount("sphinxCloseCamera"), 1u);
        EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
    }
}

// A current folder longer than any fixed path buffer: the run works in it as in any other.
TEST_F(SphinxRun, ACurrentFolderOfAnyLengthHoldsTheLogAndTheBitmaps)
{
    useCameras(SphinxTest::lineScanCamera());
    std::filesystem::path deep = dir();
    while (deep.string().size() < 700) {
        deep /= std::string(100, 'd');
    }
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    ConsoleTestInput input;
    std::string result;
    const bool ran = runSource(result);
    std::filesystem::current_path(dir());
    ASSERT_TRUE(ran) << m_output;
    EXPECT_EQ(logRows(deep / ("CAM1_" + result)).size(), 3u);
    for (int step = 1; step <= 3; ++step) {
        EXPECT_TRUE(std::filesystem::exists(deep / ("image0" + std::to_string(step) + ".bmp"))) << step;
    }
}

TEST_F(SphinxRun, LineTimesTheCameraRefusesAreSkipped)
{
    // Line times below 40 us are out of range: the first step writes no row and no image.
    useCameras(SphinxTest::lineScanCamera().lineTimeMin(40.0));
    ConsoleTestInput input;
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    EXPECT_THAT(
        m_output,
        HasSubstr("\n!!!!!!!!!!!!!!!\nError setting line time to: 35.000000, trying next line time. Err = 32770\n"));
    const auto rows = logRows(dir() / ("CAM1_" + result));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rfind("45,0000\t", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(bitmapOf(2)));
    EXPECT_FALSE(std::filesystem::exists(bitmapOf(3)));
}

// Sweeps that would never end (or that no one means) are refused before discovery, with an
// error line, and fail the run; under a watchdog, as the fault they guard against is a hang.
TEST_F(SphinxRun, SweepsThatCannotEndAreRefusedBeforeTheCameraIsTouched)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double start;
        double stop;
        double step;
        const char* expected;
    };
    const Case cases[] = {
        {"stop inf", 35.0, inf, 10.0, "[ERROR] - Line time stop must be a finite number: inf\n"},
        {"start nan", std::numeric_limits<double>::quiet_NaN(), 110.0, 10.0,
         "[ERROR] - Line time start must be a finite number: nan\n"},
        {"step 1e-300", 35.0, 110.0, 1e-300, "[ERROR] - Line time step 1e-300 cannot move the line time"},
        {"past 2^53", 1e16, 2e16, 1.0, "[ERROR] - Line time step 1 cannot move the line time"},
        {"too many steps", 35.0, 110.0, 1e-5, "[ERROR] - Line time sweep from 35 to 110 by 1e-05 has more than"},
    };
    useCameras(SphinxTest::lineScanCamera());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        legacyParameters = LegacyParameters{};
        legacyParameters.startLineTime = c.start;
        legacyParameters.stopLineTime = c.stop;
        legacyParameters.lineTimeStep = c.step;
        ConsoleTestInput input;
        std::string result;
        {
            const TestSupport::Watchdog watchdog(c.name);
            EXPECT_FALSE(runSource(result));
        }
        EXPECT_THAT(m_output, HasSubstr(c.expected));
        EXPECT_THAT(m_output, Not(HasSubstr("[INFO] - Count:"))) << "no discovery";
        EXPECT_TRUE(logsIn(dir()).empty());
    }
}

// A camera without a line time, and a sweep wholly outside the camera's range: every step is
// skipped, so nothing was measured and the run fails, saying so.
TEST_F(SphinxRun, ARunThatMeasuredNoStepFails)
{
    struct Case {
        const char* name;
        Camera cameras;
        double start;
        double stop;
        const char* expected;
    };
    const Case cases[] = {
        {"area camera", Camera().profile("area").width(64).height(16), 35.0, 55.0,
         "[ERROR] - No step of the line-time sweep from 35 to 55 us could be measured\n"},
        {"line times below the range", SphinxTest::lineScanCamera().lineTimeMin(40.0), 10.0, 30.0,
         "[ERROR] - No step of the line-time sweep from 10 to 30 us could be measured\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useCameras(c.cameras);
        legacyParameters = LegacyParameters{};
        legacyParameters.iterationTime = 0;
        legacyParameters.startLineTime = c.start;
        legacyParameters.stopLineTime = c.stop;
        ConsoleTestInput input;
        std::string result;
        EXPECT_FALSE(runSource(result)) << m_output;
        EXPECT_THAT(m_output, HasSubstr("Error setting line time to: "));
        EXPECT_THAT(m_output, HasSubstr(c.expected));
        EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
        for (const auto& log : logsIn(dir())) {
            EXPECT_TRUE(logRows(log).empty()) << log;
            std::filesystem::remove(log);
        }
    }
}

// A folder in which no file can be created, whoever runs the test: the log cannot be created,
// so the run fails with the log's path and the reason before it acquires.
TEST_F(SphinxRun, ALogThatCannotBeCreatedFailsTheRunBeforeItAcquires)
{
    useCameras(SphinxTest::lineScanCamera());
    legacyParameters.iterationTime = 0;
    std::filesystem::current_path("/proc");
    ConsoleTestInput input;
    std::string result = "unchanged";
    EXPECT_FALSE(runSource(result));
    std::filesystem::current_path(dir());
    EXPECT_EQ(result, "unchanged");
    EXPECT_THAT(m_output, HasSubstr("Could not create logfile: /proc/CAM1_ubo_perf_test_"));
    EXPECT_TRUE(std::regex_search(
        m_output, std::regex(R"(\[ERROR\] - Could not create logfile /proc/CAM1_ubo_perf_test_[0-9_-]+\.csv: .+\n)")))
        << m_output;
    EXPECT_THAT(m_output, Not(HasSubstr("Creating Acquisition thread")));
    EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
}

// Two runs started in one second share the log's name: the later one takes "_2" and writes its
// rows into its own log, leaving the earlier one's log alone.
TEST_F(SphinxRun, ATakenLogNameGetsASuffix)
{
    useCameras(SphinxTest::lineScanCamera());
    // Logs of another run for every second the run might start in, even on a slow machine.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 120; ++t) {
        std::ofstream(dir() / ("CAM1_" + legacyLogFileName(t))) << "another run's log";
    }
    ConsoleTestInput input;
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    ASSERT_TRUE(std::regex_match(result, std::regex(R"(ubo_perf_test_[0-9_-]+_2\.csv)"))) << result;
    const std::string taken = result.substr(0, result.size() - std::string("_2.csv").size()) + ".csv";
    EXPECT_EQ(readFile(dir() / ("CAM1_" + taken)), "another run's log");
    EXPECT_EQ(logRows(dir() / ("CAM1_" + result)).size(), 3u);
    for (int step = 1; step <= 3; ++step) {
        EXPECT_TRUE(std::filesystem::exists(bitmapOf(step))) << bitmapOf(step);
    }
}

// A key that sends several bytes ends the run at its first; the rest is discarded, so the next
// run in the process acquires in every step whatever key ended the first.
TEST_F(SphinxRun, EveryByteOfTheKeyThatEndedTheRunIsDiscarded)
{
    useCameras(SphinxTest::lineScanCamera());
    const char* const keys[] = {"x\n", "x\r\n", "\x1b[A", "\x1bOP"};
    for (const char* key : keys) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        legacyParameters = LegacyParameters{};
        legacyParameters.iterationTime = 600; // only the key can end a step
        ConsoleTestInput input;
        ASSERT_TRUE(input.type(key));
        std::string result;
        ASSERT_TRUE(runSource(result)) << m_output;
        EXPECT_EQ(_kbhit(), 0) << "bytes of the key left for the next run";

        legacyParameters = LegacyParameters{};
        legacyParameters.iterationTime = 0;
        legacyParameters.stopLineTime = 55.0;
        ASSERT_TRUE(runSource(result)) << m_output;
        const auto rows = logRows(dir() / ("CAM1_" + result));
        ASSERT_EQ(rows.size(), 3u) << m_output;
        for (const auto& row : rows) {
            EXPECT_NE(row.substr(8, 2), "0\t") << "the next run acquires: " << row;
        }
    }
}

// The sweep on an open camera, as the run starts it on its thread, with the log and the
// bitmaps made to fail: a row that cannot be written ends the sweep; bitmaps that cannot be
// saved are reported with their paths while the sweep goes on; either fails it.
class SphinxSweep : public SphinxRun {
protected:
    void SetUp() override
    {
        SphinxRun::SetUp();
        useCameras(SphinxTest::lineScanCamera());
        legacyParameters.iterationTime = 0;
        StdoutCapture out;
        DeviceList devices = discoverSphinxDevices();
        ASSERT_EQ(devices.size(), 1u);
        ASSERT_EQ(openSphinxDevice(devices[0]), 0);
        ASSERT_EQ(configureSphinxDevice(devices[0]), 0);
        ASSERT_EQ(readSphinxImageFormat(1, legacyParameters), 0);
    }

    int32_t sweep(const std::string& logPath)
    {
        StdoutCapture out;
        const int32_t result = sphinxAcquisitionLoop(legacyParameters, logPath, SphinxTest::quickClock);
        m_output = out.text();
        return result;
    }
};

TEST_F(SphinxSweep, ARowThatCannotBeWrittenEndsAndFailsTheSweep)
{
    ASSERT_TRUE(SphinxTest::openLogForTest(legacyParameters.legacyLog, "/dev/full"));
    EXPECT_EQ(sweep("/dev/full"), -1);
    EXPECT_THAT(m_output, HasSubstr("[ERROR] - Could not write logfile /dev/full: No space left on device\n"));
    EXPECT_EQ(m_output.find("Acquisition is stopped!"), m_output.rfind("Acquisition is stopped!")) << "one step";
}

TEST_F(SphinxSweep, BitmapsThatCannotBeSavedAreReportedAndFailTheSweep)
{
    const auto logPath = dir() / "log.csv";
    ASSERT_TRUE(SphinxTest::openLogForTest(legacyParameters.legacyLog, logPath));
    const auto missing = dir() / "missing" / "CAM1_log.csv";
    EXPECT_EQ(sweep(missing.string()), -1);
    legacyParameters.legacyLog.close();
    EXPECT_EQ(lines(readFile(logPath)).size(), 3u) << "a row for every step";
    for (int step = 1; step <= 3; ++step) {
        const std::string bitmap = (dir() / "missing" / ("image0" + std::to_string(step) + ".bmp")).string();
        EXPECT_THAT(m_output, HasSubstr("[ERROR] - Could not save image " + bitmap + ": No such file or directory\n"));
    }
    EXPECT_THAT(m_output, HasSubstr("[ERROR] - Error 1 save image.bmp\n"));
}

} // namespace
