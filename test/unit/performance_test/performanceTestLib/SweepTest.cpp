// The line-time sweep of the SDK source against the simulated cameras.
#include "SweepTestSupport.h"
#include "pixel_formats/PixelFormats.h"
#include "qvi/QviSim.h"
#include "support/ConsoleTestInput.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using QV::PerformanceTest::Exception;
using QV::PerformanceTest::Measurement;
using QV::PerformanceTest::OptionMap;
using SweepTest::Producer;
using SweepTest::captureConsole;
using SweepTest::countOf;
using SweepTest::lineScanCamera;
using SweepTest::makeSource;
using SweepTest::QuickClock;
using QV::PerformanceTest::SweepClock;
using testing::HasSubstr;
using testing::Not;

struct SweepRun {
    bool init = false;
    bool process = false;
    bool finish = false;
    std::string result = "<unset>";
    std::vector<Measurement> records;
    SweepTest::Console console;
};

// Init, Process and, when asked, Finish of a source made with the options, measuring on the
// clock (quick seconds unless given); the source is closed afterwards.
SweepRun runSweep(const OptionMap& options, bool finish = false, SweepClock clock = QuickClock().clock())
{
    SweepRun run;
    auto source = makeSource(options, std::move(clock));
    if (!source) {
        ADD_FAILURE() << "no SDK source";
        return run;
    }
    run.console = captureConsole([&] {
        run.init = source->Init();
        run.process = source->Process(run.result);
        if (finish) {
            run.finish = source->Finish();
        }
    });
    run.records = source->getStatistics();
    source->cleanup();
    return run;
}

// The report file the source names; nothing is written before Finish.
testing::Matcher<const std::string&> isReportPath()
{
    return testing::AllOf(HasSubstr("/QVI_Performance_Report_"), testing::EndsWith(".csv"));
}

// The camera the build puts beside the program, swept with the default times.
TEST(SweepProcess, DefaultSweepOnTheBuildsProducerRecordsThreeAcquiredSteps)
{
    Producer restoresThePath(TestSupport::CameraSet{});
    setenv("GENICAM_GENTL64_PATH", PTT_RUN_DIR, 1);
    // Seconds long enough for the area camera's frames of up to 200 ms.
    const QuickClock clock(std::chrono::milliseconds(250));
    const SweepRun run =
        runSweep({{"--deviceSelection", "auto"}, {"--single_test_duration", "1"}}, true, clock.clock());
    std::error_code ignored;
    std::filesystem::remove(run.result, ignored);

    ASSERT_TRUE(run.init);
    ASSERT_TRUE(run.process) << run.console.err;
    EXPECT_TRUE(run.finish) << run.console.err;
    EXPECT_THAT(run.result, isReportPath());
    ASSERT_EQ(run.records.size(), 3u);
    const double times[] = {100000.0, 150000.0, 200000.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const Measurement& m = run.records[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(m.lineOrFrameTime, times[i]);
        EXPECT_EQ(m.timeFeature, "ExposureTime");
        EXPECT_GT(m.imagesReceived, 0.0);
        EXPECT_GT(m.stat.framesAcquired, 0);
        // Under-runs are left out: frames of 100 ms in five buffers under-run only when the
        // worker is off the CPU for half a second, which is the machine's load, not the sweep.
        EXPECT_EQ(m.stat.networkPacketsError, 0);
        EXPECT_EQ(m.defectStat.defectFrameCount, -1.0);
        EXPECT_GT(m.firstFrameStat.framesAcquired, 0);
        EXPECT_EQ(m.imgInfo.pixelFormat, QV::Pfnc::Mono8);
        EXPECT_GT(m.gbitRate, 0.0);
        EXPECT_EQ(m.duration, 2.0) << "one second more than asked";
        EXPECT_LE(m.startTime, m.stopTime);
        EXPECT_EQ(m.streamParameters.at("Number of Buffers"), "5");
    }
    const std::string& out = run.console.out;
    EXPECT_THAT(out, HasSubstr("-------- Measurement (3) --------\n\n"));
    EXPECT_THAT(out, HasSubstr("Setup of Measurement for Time 150000\n\n"));
    EXPECT_THAT(out,
                HasSubstr("Run Measurement for Line/Frame Time 100000, set by ExposureTime, using Exposure Time "));
    // Dropped as recorded: a loaded machine may hold the camera's thread for a whole frame period.
    EXPECT_THAT(out, HasSubstr(fmt::format("Frames {}, Dropped {}, Underrun {}, Packets OK {}, Packets with Errors 0, "
                                           "Corrupt Images -1, First Frame Packets with Errors 0, GBit Rate {} [s]\n\n",
                                           run.records[0].imagesReceived, run.records[0].stat.framesDropped,
                                           run.records[0].stat.framesUnderrun, run.records[0].stat.networkPacketsOK,
                                           run.records[0].gbitRate)));
    EXPECT_THAT(out, HasSubstr(" Number of Buffers 5 Packet Size 1500 (GevSCPSPacketSize)\n\n"));
    EXPECT_THAT(out, HasSubstr("Other Options:  Filter Driver "));
}

// Data rate: images x 1e-9 x bits per image / seconds.
TEST(SweepProcess, DataRateFollowsImagesGeometryAndDuration)
{
    Producer cameras(lineScanCamera().height(8));
    // A short wait timed on the real clock, so the duration bounds the frames the camera sent;
    // it lasts until an image has come, however slowly a loaded machine gets there.
    const uint64_t imagesBefore = SweepTest::ImageLineCounter::instance().count();
    const SweepClock shortWaitRealClock{.wait = [imagesBefore](std::chrono::milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        TestSupport::eventually([&] { return SweepTest::ImageLineCounter::instance().count() > imagesBefore; });
    }};
    const SweepRun run = runSweep({{"--deviceSelection", "auto"},
                                   {"--single_test_duration", "0"},
                                   {"--start_line_time", "50"},
                                   {"--stop_line_time", "50"}},
                                  false, shortWaitRealClock);
    ASSERT_TRUE(run.process) << run.console.err;
    ASSERT_EQ(run.records.size(), 1u);
    const Measurement& m = run.records[0];
    EXPECT_EQ(m.timeFeature, "AcquisitionLineTime");
    EXPECT_EQ(m.lineOrFrameTime, 50.0);
    EXPECT_EQ(m.imgInfo.width, 4096u);
    EXPECT_EQ(m.imgInfo.height, 8u);
    const double bits = 4096.0 * 8.0 * 8.0;
    EXPECT_DOUBLE_EQ(m.gbitRate, m.imagesReceived * 1e-9 * bits / m.duration);
    // One frame every 400 us for the measured time: no more than that.
    const double most = std::floor(m.duration / 400e-6) + 1;
    EXPECT_LE(m.imagesReceived, most);
    // The images are the frames the camera delivered, less those still in the five buffers when
    // the step ended: how many a loaded machine lets the camera deliver does not matter.
    EXPECT_GT(m.imagesReceived, 0.0);
    EXPECT_LE(m.imagesReceived, static_cast<double>(m.stat.framesAcquired));
    EXPECT_GE(m.imagesReceived, static_cast<double>(m.stat.framesAcquired - 5));
}

struct OptionCase {
    const char* key;
    const char* value;
    const char* message;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.key << "=" << c.value;
}

class SweepOptionErrors : public testing::TestWithParam<OptionCase> {};

// Unreadable values end Process before any step; so do a step that would never reach the
// stop time and a negative duration.
TEST_P(SweepOptionErrors, AreRefusedBeforeAnyStep)
{
    Producer cameras(lineScanCamera());
    const OptionCase& c = GetParam();
    const SweepRun run = runSweep({{"--deviceSelection", "auto"}, {c.key, c.value}});
    EXPECT_TRUE(run.init);
    EXPECT_FALSE(run.process);
    EXPECT_TRUE(run.records.empty());
    EXPECT_EQ(run.result, "<unset>");
    EXPECT_THAT(run.console.out, Not(HasSubstr("-------- Measurement")));
    EXPECT_THAT(run.console.err, HasSubstr(fmt::format("Error: 1, {}, Function: ", c.message)));
}

INSTANTIATE_TEST_SUITE_P(Options, SweepOptionErrors,
                         testing::Values(OptionCase{"--use_filter_driver", "on", "Error Invalid Filter Activation"},
                                         OptionCase{"--ring_buffer_count", "", "Error Invalid Buffer Count"},
                                         OptionCase{"--start_line_time", "abc", "Error Invalid Start"},
                                         OptionCase{"--stop_line_time", "99999999999", "Error Invalid Stop"},
                                         OptionCase{"--line_time_step_width", "x5", "Error Invalid Step"},
                                         OptionCase{"--line_time_step_width", "0", "Error Invalid Step"},
                                         OptionCase{"--line_time_step_width", "-50", "Error Invalid Step"},
                                         OptionCase{"--single_test_duration", "-1", "Error Invalid Test Duration"}));

TEST(SweepParams, DefaultsAndReadingLikeStoi)
{
    auto defaults = makeSource({});
    const auto d = defaults->getAcquisitionParams();
    EXPECT_TRUE(d.useFilterDriver);
    EXPECT_EQ(d.bufferCount, 5u);
    EXPECT_EQ(d.startTime, 100000.0);
    EXPECT_EQ(d.stopTime, 200000.0);
    EXPECT_EQ(d.stepWidth, 50000.0);
    EXPECT_EQ(d.testDuration, 2.0);

    auto given = makeSource({{"--use_filter_driver", "2"},
                             {"--ring_buffer_count", "7x"},
                             {"--start_line_time", " 100000.5"},
                             {"--stop_line_time", "-3"},
                             {"--line_time_step_width", "+10"},
                             {"--single_test_duration", "0"}});
    const auto p = given->getAcquisitionParams();
    EXPECT_TRUE(p.useFilterDriver);
    EXPECT_EQ(p.bufferCount, 7u);
    EXPECT_EQ(p.startTime, 100000.0);
    EXPECT_EQ(p.stopTime, -3.0);
    EXPECT_EQ(p.stepWidth, 10.0);
    EXPECT_EQ(p.testDuration, 0.0);

    EXPECT_FALSE(makeSource({{"--use_filter_driver", "0"}})->getAcquisitionParams().useFilterDriver);
}

TEST(SweepProcess, StartAboveStopRunsNoStepAndSucceeds)
{
    Producer cameras(lineScanCamera());
    const SweepRun run =
        runSweep({{"--deviceSelection", "auto"}, {"--start_line_time", "300"}, {"--stop_line_time", "200"}});
    EXPECT_TRUE(run.process);
    EXPECT_TRUE(run.records.empty());
    EXPECT_THAT(run.result, isReportPath());
    EXPECT_THAT(run.console.out, HasSubstr("Run Measurements for SimCam L4096, using Sweep GigE Vision Simulator\n\n"));
    EXPECT_THAT(run.console.out, Not(HasSubstr("-------- Measurement")));
}

// A camera that answers every proposal with one fixed time is measured once.
TEST(SweepProcess, RepeatedTimeIsMeasuredOnceAndLaterStepsAreSkipped)
{
    Producer cameras(lineScanCamera().lineTimeFixed(40.0));
    const SweepRun run = runSweep({{"--deviceSelection", "auto"},
                                   {"--single_test_duration", "0"},
                                   {"--start_line_time", "100"},
                                   {"--stop_line_time", "300"},
                                   {"--line_time_step_width", "100"}});
    ASSERT_TRUE(run.process) << run.console.err;
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].lineOrFrameTime, 40.0);
    EXPECT_EQ(countOf(run.console.out, "Warning: Measurement Skipped\n"), 2u);
    EXPECT_THAT(run.console.out, HasSubstr("-------- Measurement (3) --------\n\nSetup of Measurement for Time 300\n\n"
                                           "Warning: Measurement Skipped\n"));
    EXPECT_EQ(countOf(run.console.out, "Other Options: "), 1u);
}

// The smallest exposure is a floor for the proposed time; the sweep goes on from there.
TEST(SweepProcess, ProposedTimeBelowTheExposureIsRaised)
{
    Producer cameras(lineScanCamera().exposureTime(500.0).exposureTimeMin(120.0));
    const SweepRun run = runSweep({{"--deviceSelection", "auto"},
                                   {"--single_test_duration", "0"},
                                   {"--start_line_time", "100"},
                                   {"--stop_line_time", "130"},
                                   {"--line_time_step_width", "20"}});
    ASSERT_TRUE(run.process) << run.console.err;
    ASSERT_EQ(run.records.size(), 1u) << "the next proposal is 140, above the stop";
    EXPECT_EQ(run.records[0].lineOrFrameTime, 120.0);
    EXPECT_EQ(run.records[0].exposureTime, 120.0);
    EXPECT_THAT(run.console.out,
                HasSubstr("Proposed Measure Time 100 to Small, Reset to Smallest Available Value 120.\n\n"));
}

// Without a line time the rate is written and the time taken from the rate read back.
TEST(SweepProcess, LineRateCameraRecordsTheTimeOfTheRateReadBack)
{
    Producer cameras(lineScanCamera().omit({"AcquisitionLineTime", "AcquisitionLineTimeMin"}));
    const SweepRun run = runSweep({{"--deviceSelection", "auto"},
                                   {"--single_test_duration", "0"},
                                   {"--start_line_time", "300"},
                                   {"--stop_line_time", "300"}});
    ASSERT_TRUE(run.process) << run.console.err;
    ASSERT_EQ(run.records.size(), 1u);
    EXPECT_EQ(run.records[0].timeFeature, "AcquisitionLineRate");
    EXPECT_EQ(run.records[0].lineOrFrameTime, 1000000.0 / (1000000.0 / 300.0));
}

struct FallbackCase {
    TestSupport::Camera::Names omitted;
    const char* feature;
    const char* summary;
};

void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << "without";
    for (const std::string& name : c.omitted) {
        *os << " " << name;
    }
}

class SweepTimeFallback : public testing::TestWithParam<FallbackCase> {};

// An area camera without an exposure is timed by its frame rate, the last feature tried; one
// without either keeps the proposed time and names no feature. Neither has an exposure to record.
TEST_P(SweepTimeFallback, TakesTheLastFeatureOrNone)
{
    const FallbackCase& c = GetParam();
    Producer cameras(TestSupport::Camera().profile("area").height(8).omit(c.omitted));
    const SweepRun run = runSweep({{"--deviceSelection", "auto"},
                                   {"--single_test_duration", "0"},
                                   {"--start_line_time", "20000"},
                                   {"--stop_line_time", "20000"}});
    ASSERT_TRUE(run.process) << run.console.err;
    ASSERT_EQ(run.records.size(), 1u);
    const Measurement& m = run.records[0];
    EXPECT_EQ(m.timeFeature, c.feature);
    EXPECT_DOUBLE_EQ(m.lineOrFrameTime, 20000.0);
    EXPECT_EQ(m.exposureTime, 0.0);
    EXPECT_GT(m.imagesReceived, 0.0);
    EXPECT_THAT(run.console.out, HasSubstr(c.summary));
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, SweepTimeFallback,
    testing::Values(FallbackCase{{"ExposureTime"},
                                 "AcquisitionFrameRate",
                                 "Run Measurement for Line/Frame Time 20000, set by AcquisitionFrameRate, using "
                                 "Exposure Time 0\n\n"},
                    FallbackCase{{"ExposureTime", "AcquisitionFrameRate"},
                                 "",
                                 "Run Measurement for Line/Frame Time 20000, set by , using Exposure Time 0\n\n"}));

// An exposure that stays above its minimum after being set to it is refused: every step would
// be measured with a longer exposure than the camera can take.
TEST(SweepExposure, ExposureAboveItsMinimumIsRefused)
{
    using QV::PerformanceTest::QVIAPI::QVISrc;
    const auto console = captureConsole([] {
        EXPECT_EQ(QVISrc::acceptMinimumExposure(120.0, 120.0), 120.0);
        try {
            QVISrc::acceptMinimumExposure(120.5, 120.0);
            ADD_FAILURE() << "not refused";
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), 1);
            EXPECT_STREQ(e.what(), "Unable to Set Minimum Exposure Time");
        }
    });
    EXPECT_THAT(console.err, HasSubstr("Error: 1, Unable to Set Minimum Exposure Time, Function: "));
    EXPECT_EQ(countOf(console.err, "Error: "), 1u) << "the exposure at its minimum is taken";
}

struct CheckCase {
    const char* pattern;
    const char* option; // nullptr: not given
    TestSupport::Camera camera;
    bool allDefective;
    uint64_t fewestDefects; // bounds of both extremes
    uint64_t mostDefects;
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.pattern << " " << (c.option != nullptr ? c.option : "(no option)")
        << (c.allDefective ? ", every image corrupt" : ", clean images");
}

class SweepImageCheck : public testing::TestWithParam<CheckCase> {};

// The check armed by the source counts defective images and their extremes per step.
TEST_P(SweepImageCheck, CountsDefectiveImages)
{
    const CheckCase& c = GetParam();
    Producer cameras(c.camera);
    OptionMap options{{"--deviceSelection", "auto"},
                      {"--single_test_duration", "0"},
                      {"--start_line_time", "200"},
                      {"--stop_line_time", "200"},
                      {"--checkImageConsistency", c.pattern}};
    if (c.option != nullptr) {
        options["--checkImageConsistencyOption"] = c.option;
    }
    const SweepRun run = runSweep(options);
    ASSERT_TRUE(run.process) << run.console.err;
    ASSERT_EQ(run.records.size(), 1u);
    const Measurement& m = run.records[0];
    ASSERT_GT(m.imagesReceived, 0.0);
    EXPECT_THAT(run.console.out, HasSubstr("Applying Gradient Check\n\n"));
    EXPECT_EQ(m.defectStat.defectFrameCount, c.allDefective ? m.imagesReceived : 0.0);
    EXPECT_GE(m.defectStat.minNofDefectsPerFrame, c.fewestDefects);
    EXPECT_LE(m.defectStat.minNofDefectsPerFrame, m.defectStat.maxNofDefectsPerFrame);
    EXPECT_LE(m.defectStat.maxNofDefectsPerFrame, c.mostDefects);
    EXPECT_THAT(run.console.out, HasSubstr(fmt::format("Corrupt Images {}, ", m.defectStat.defectFrameCount)));
}

// The first-defect mode stops at one position; one flipped sample breaks the ramp on both of
// its sides and its line against the others, which the complete mode counts separately.
INSTANTIATE_TEST_SUITE_P(
    Modes, SweepImageCheck,
    testing::Values(CheckCase{"GreyHorizontalRamp", nullptr, lineScanCamera(), false, 0, 0},
                    CheckCase{"GreyHorizontalRampMoving", "STSISDComplete", lineScanCamera(), false, 0, 0},
                    CheckCase{"GreyHorizontalRamp", "STSISD", lineScanCamera().corruptEvery(1), true, 1, 1},
                    CheckCase{"GreyHorizontalRamp", "STSISDComplete", lineScanCamera().corruptEvery(1), true, 2, 8}));

// What the simulator injects on the wire reaches the step's statistics.
TEST(SweepProcess, PacketErrorsAndDroppedFramesReachTheStatistics)
{
    Producer cameras(lineScanCamera().packetErrorRate(0.2).dropEvery(4));
    const SweepRun run = runSweep({{"--deviceSelection", "auto"},
                                   {"--single_test_duration", "0"},
                                   {"--start_line_time", "200"},
                                   {"--stop_line_time", "200"}});
    ASSERT_TRUE(run.process) << run.console.err;
    ASSERT_EQ(run.records.size(), 1u);
    const Measurement& m = run.records[0];
    EXPECT_GT(m.stat.networkPacketsError, 0);
    EXPECT_GT(m.stat.networkPacketsOK, 0);
    EXPECT_GT(m.stat.framesDropped, 0);
    EXPECT_GT(m.imagesReceived, 0.0);
}

// A key press ends the wait after the current second and leads to the prompt; "E" ends the
// sweep without recording the interrupted step.
TEST(SweepProcess, KeyPressThenSkipAllEndsTheSweep)
{
    Producer cameras(lineScanCamera());
    ConsoleTestInput keys;
    ASSERT_TRUE(keys.type("x"));
    SweepTest::TypedAnswers answers("\n\nE\n");
    const SweepRun run = runSweep({{"--deviceSelection", "auto"},
                                   {"--single_test_duration", "30"},
                                   {"--start_line_time", "100"},
                                   {"--stop_line_time", "300"},
                                   {"--line_time_step_width", "100"}});
    EXPECT_TRUE(run.process) << run.console.err;
    EXPECT_TRUE(run.records.empty());
    EXPECT_THAT(run.result, isReportPath());
    EXPECT_THAT(run.console.out, HasSubstr("\n\nContinue (C) with Next Integration Time or Skip All (E): \n"));
    EXPECT_THAT(run.console.out, Not(HasSubstr("-------- Measurement (2)")));
    // The event thread's lines are written before the measuring thread's next line and before
    // the prompt.
    const std::string& out = run.console.out;
    const auto lastImage = out.rfind("[INFO] - Image ");
    ASSERT_NE(lastImage, std::string::npos) << out;
    EXPECT_LT(lastImage, out.find("\n\nGetting Statistics\n\n"));
    EXPECT_LT(out.find("Image info received"), out.find("Continue (C)"));
}

// Any other answer records the step and goes on; the key is still waiting, so each step
// ends after its first second.
TEST(SweepProcess, KeyPressThenContinueRecordsTheStep)
{
    Producer cameras(lineScanCamera());
    ConsoleTestInput keys;
    ASSERT_TRUE(keys.type("x"));
    SweepTest::TypedAnswers answers("e\nExit\n");
    const SweepRun run = runSweep({{"--deviceSelection", "auto"},
                                   {"--single_test_duration", "30"},
                                   {"--start_line_time", "100"},
                                   {"--stop_line_time", "200"},
                                   {"--line_time_step_width", "100"}});
    ASSERT_TRUE(run.process) << run.console.err;
    ASSERT_EQ(run.records.size(), 2u);
    for (const Measurement& m : run.records) {
        EXPECT_EQ(m.duration, 1.0) << "ended after its first second";
        EXPECT_GT(m.imagesReceived, 0.0);
    }
    EXPECT_EQ(countOf(run.console.out, "Skip All (E): "), 2u);
}

// A failing SDK call inside a step's measurement ends the sweep; earlier steps stay.
TEST(SweepProcess, SdkFailureDuringAMeasurementEndsTheSweepAndKeepsEarlierRecords)
{
    Producer cameras(lineScanCamera());
    auto source = makeSource({{"--deviceSelection", "auto"},
                              {"--single_test_duration", "30"},
                              {"--start_line_time", "100"},
                              {"--stop_line_time", "300"},
                              {"--line_time_step_width", "100"}},
                             QuickClock().clock());
    ConsoleTestInput keys;
    ASSERT_TRUE(keys.type("x"));
    uint64_t foreignStream = 0;
    // While the operator answers, someone else takes the device's only stream.
    SweepTest::TypedAnswers answers("C\n",
                                    [&] { qviCreateDataStream(QviSim::openDevices().at(0), 0, &foreignStream, 2, 0); });
    bool process = true;
    std::string result = "<unset>";
    const auto console = captureConsole([&] {
        ASSERT_TRUE(source->Init());
        process = source->Process(result);
    });
    EXPECT_NE(foreignStream, 0u);
    qviCloseDataStream(foreignStream);

    EXPECT_FALSE(process);
    EXPECT_EQ(result, "<unset>");
    ASSERT_EQ(source->getStatistics().size(), 1u);
    EXPECT_EQ(source->getStatistics()[0].lineOrFrameTime, 100.0);
    EXPECT_THAT(console.out, HasSubstr("Cannot create data stream\n\n"));
    EXPECT_THAT(console.err, HasSubstr(fmt::format("Error: {}, Error Starting Acquisition, Function: ",
                                                   static_cast<int>(QVI_ERR_RESOURCE_IN_USE))));
    source->cleanup();
}

} // namespace
