// Whole runs of the real-time legacy source against the runtime stand-in: the sweep, the
// progress line, the result text, key presses, runtime failures; the acquisition thread is
// joined and the runtime released on every path.
#include "KitharaSourceTestSupport.h"
#include "LegacyLogName.h"
#include "PerformanceTestKithara.h"
#include "performanceTestLib/SourceFactory.h"
#include "support/TestWaits.h"
#include "transport_kithara/Exceptions.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <regex>
#include <thread>

using namespace QV::PerformanceTest;
using namespace QV::PerformanceTest::Kithara;
using RtSourceTest::RtSourceFixture;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct RunOutput {
    int result = 1;
    std::string name;
    TestSupport::Console console;
};

RunOutput run(const SweepClock& clock = RtSourceTest::quickClock)
{
    RunOutput out;
    char name[legacyLogPathSize] = {};
    out.console = TestSupport::captureConsole([&] { out.result = runKitharaTest(name, clock); });
    out.name = name;
    return out;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

class RtSourceRun : public RtSourceFixture {};

TEST_F(RtSourceRun, SweepsTheRecordsLineTimesOnALineScanCameraAndNamesTheLog)
{
    useAdapters(RtSourceTest::quarvelCamera);
    m_keys.closeInput(); // no operator: nothing is asked, no key ends the run
    LegacyParameters& p = legacyParameters;
    p.startLineTime = 50.0; // given in reverse: the preparation orders them
    p.stopLineTime = 35.0;
    p.lineTimeStep = 10.0;
    p.iterationTime = 1;
    p.height = 64;

    const RunOutput out = run();
    const std::string& text = out.console.out;
    EXPECT_EQ(out.result, 0) << text;
    EXPECT_TRUE(std::regex_match(out.name, std::regex(R"(ubo_perf_test_\d{4}-\d{2}-\d{2}_\d{2}_\d{2}_\d{2}\.csv)")));
    EXPECT_THAT(text, Not(HasSubstr("Select")));
    EXPECT_THAT(text, HasSubstr("Packet size: 8000.\nWidth: 256\nHeight: 64\nPixelFormat: RGB8\n"));
    EXPECT_EQ(p.packetSize, 8000u);
    // The camera's minimum line time raises the start of the sweep: 40, then 50.
    EXPECT_EQ(p.startLineTime, 40.0);
    // The listener prints its drop lines on the stream's threads meanwhile, and a line's end is
    // written after its text: another thread's line may come between the two, so each line's
    // text is counted on its own.
    EXPECT_THAT(text, ContainsRegex("Using 40 us line time(.|\n)*Using 50 us line time"));
    EXPECT_EQ(count(text, "Using "), 2u);
    EXPECT_EQ(count(text, "\nTest duration = 1"), 2u) << text;
    EXPECT_EQ(count(text, "\nTest time elapsed, stopping loop!\n"), 2u) << text;
    EXPECT_EQ(count(text, "Acquisition is stopped!"), 2u);
    // A run of two seconds gives at least one progress line; every fourth frame is dropped.
    EXPECT_THAT(text,
                ContainsRegex(R"(Image [0-9]+\|FPS:[0-9]+\.[0-9][0-9]\|FDROP:[0-9]+\|S:[0-9]+\.[0-9][0-9]GBi/s)"));
    EXPECT_THAT(text, HasSubstr("Image dropped event received!\n"));
    EXPECT_THAT(text, HasSubstr("-------------- Stopping Test ----------------\n"));
}

TEST_F(RtSourceRun, FrameRateFamilyAndFixedValueCameras)
{
    struct Case {
        RtSourceTest::CameraIndex camera;
        const char* expected;
    };
    const Case cases[] = {
        {RtSourceTest::mikCamera, "Width: 128\nHeight: 8\nPixelFormat: Mono8\n\nUsing 1500 frame rate\n"},
        // No line-time feature on an area camera: nothing is read back. An empty line follows the format.
        {RtSourceTest::areaCamera, "Width: 32\nHeight: 16\nPixelFormat: RGB8\n\nUsing 0 us line time\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        useAdapters(c.camera);
        legacyParameters.iterationTime = 0;
        const RunOutput out = run();
        EXPECT_EQ(out.result, 0) << out.console.out;
        EXPECT_THAT(out.console.out, HasSubstr(c.expected));
        EXPECT_EQ(count(out.console.out, "Acquisition is stopped!\n"), 1u);
    }
}

TEST_F(RtSourceRun, TypedAdapterChoiceAndNoChoiceAtEndOfInput)
{
    useAdapters(RtSourceTest::areaCamera, 2);
    legacyParameters.iterationTime = 0;
    m_keys.type("5\r0\r\r");
    const RunOutput chosen = run();
    EXPECT_EQ(chosen.result, 0) << chosen.console.out;
    EXPECT_THAT(chosen.console.out, HasSubstr("0: ADAPTER0\n1: ADAPTER1\n"));
    EXPECT_THAT(chosen.console.out, HasSubstr("Device not available!\n"));
    EXPECT_THAT(chosen.console.out, HasSubstr("Acquisition is stopped!\n"));

    // The typist has left: the default ends the choice with no adapter, which the backend refuses.
    m_keys.closeInput();
    const RunOutput none = run();
    EXPECT_EQ(none.result, -1);
    EXPECT_THAT(none.console.out, HasSubstr("No adapter info give to create a network adapter object!\n"));
    EXPECT_EQ(none.name, "");
}

TEST_F(RtSourceRun, AKeyPressEndsTheRunAndSFailsIt)
{
    useAdapters(RtSourceTest::areaCamera);
    struct Case {
        const char* key;
        int result;
        bool whileStreaming; // else typed before the run starts
    };
    const Case cases[] = {
        {"x", 0, false},
        {"s", -1, false},
        {"x", 0, true},
        {"s", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << (c.whileStreaming ? " while streaming" : " before the run"));
        legacyParameters.iterationTime = 6000; // only the key can end this run in time
        ConsoleTestInput keys;
        if (!c.whileStreaming) {
            keys.type(c.key);
        }
        std::thread typist([&] {
            if (c.whileStreaming) {
                // The data stream's handlers run beside the device's own: the camera streams.
                EXPECT_TRUE(TestSupport::eventually([] { return KsSim::threadCount() > 1; }));
                keys.type(c.key);
            }
        });
        const RunOutput out = run();
        typist.join();
        EXPECT_EQ(out.result, c.result);
        // The stream still runs when the stop line is printed: its lines may precede the line end.
        EXPECT_THAT(out.console.out, HasSubstr("-------------- Stopping Test ----------------"));
        EXPECT_THAT(out.console.out, Not(HasSubstr("Test time elapsed")));
        EXPECT_EQ(legacyParameters.stopRequested, 1);
    }
}

TEST_F(RtSourceRun, AStepThatDoesNotAdvanceSweepsOneValue)
{
    useAdapters(RtSourceTest::quarvelCamera);
    m_keys.closeInput();
    legacyParameters.startLineTime = 45.0;
    legacyParameters.stopLineTime = 60.0;
    legacyParameters.lineTimeStep = 0.0;
    legacyParameters.iterationTime = 0;
    const RunOutput out = run();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(count(out.console.out, "Using 45 us line time\n"), 1u);
    EXPECT_EQ(count(out.console.out, "Acquisition is stopped!\n"), 1u);
}

// The program pauses a second after setting each sweep value and polls the stop flag and the
// keyboard every millisecond; every wait goes through the source's clock.
TEST_F(RtSourceRun, PausesASecondBeforeEachValueAndPollsEveryMillisecond)
{
    useAdapters(RtSourceTest::quarvelCamera);
    m_keys.closeInput();
    legacyParameters.startLineTime = 40.0;
    legacyParameters.stopLineTime = 50.0;
    legacyParameters.lineTimeStep = 10.0;
    legacyParameters.iterationTime = 0;
    const TestSupport::RecordedWaits waits(std::chrono::milliseconds(20));
    const RunOutput out = run(waits.clock());
    EXPECT_EQ(out.result, 0) << out.console.out;
    EXPECT_EQ(count(out.console.out, "Acquisition is stopped!\n"), 2u);
    EXPECT_EQ(waits.count(std::chrono::seconds(1)), 2u);
    EXPECT_THAT(waits.lengths(),
                ::testing::IsSubsetOf({std::chrono::milliseconds(1000), std::chrono::milliseconds(1)}));
}

// The set-up fails the run with -1 after the transport's error has been printed; a failing
// acquisition start or stop ends the sweep and fails the run the same way.
TEST_F(RtSourceRun, RuntimeFailuresFailTheRunWithMinusOneAfterPrintingTheError)
{
    struct Case {
        const char* function;
        KSError error;
        int result;
        const char* printed;
    };
    const Case cases[] = {
        // The backend cannot open the driver.
        {"KS_openDriver", KSERROR_OUT_OF_MEMORY, -1, "Error running command KS_openDriver()"},
        // The camera cannot be opened in the kernel-side library.
        {"KS_execKernelFunctionEx", KSERROR_FUNCTION_NOT_FOUND, -1, "_initFunctionCamera"},
        // The acquisition cannot start or stop: the sweep ends and the run fails.
        {"KS_startCameraAcquisition", KSERROR_BUSY, -1, "Error starting acquisition."},
        {"KS_stopCameraAcquisition", KSERROR_BUSY, -1, "Error stopping acquisition."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        useAdapters(RtSourceTest::areaCamera);
        legacyParameters.iterationTime = 0;
        KsSim::failNext(c.function, c.error);
        const RunOutput out = run();
        EXPECT_EQ(out.result, c.result);
        EXPECT_THAT(out.console.out, HasSubstr(c.printed));
        KsSim::clearFailures();
        EXPECT_EQ(KsSim::threadCount(), 0u);
        EXPECT_EQ(KsSim::driverOpenCount(), 0);
    }
}

TEST_F(RtSourceRun, AMissingFeatureFailsTheRunWithMinusOneBeforeOrInsideTheAcquisitionThread)
{
    // Without a packet size the preparation fails; without a pixel format the acquisition loop
    // does, on its thread. Either way the transport's message is printed and the run ends as -1,
    // not with the transport's own code.
    struct Case {
        RtSourceTest::CameraIndex camera;
        bool insideTheLoop;
    };
    const Case cases[] = {{RtSourceTest::noPacketSizeCamera, false}, {RtSourceTest::noPixelFormatCamera, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        useAdapters(c.camera);
        legacyParameters.iterationTime = 0;
        const RunOutput out = run();
        EXPECT_EQ(out.result, -1) << out.console.out;
        EXPECT_THAT(out.console.out, HasSubstr("The camera has no feature of that name.\nCode: [-104]"));
        EXPECT_EQ(out.console.out.find("-------------- Stopping Test") != std::string::npos, c.insideTheLoop);
        EXPECT_THAT(out.console.out, Not(HasSubstr("Acquisition is stopped!")));
        EXPECT_EQ(KsSim::threadCount(), 0u);
    }
}

// Keys that send several bytes: the first ends the run, the rest must not end the next one.
TEST_F(RtSourceRun, EveryByteOfTheKeyThatEndedTheRunIsDiscarded)
{
    useAdapters(RtSourceTest::areaCamera);
    const char* const keys[] = {"x\n", "x\r\n", "\x1b[A", "\x1bOP", "s\n"};
    for (const char* key : keys) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        legacyParameters.iterationTime = 6000; // only the key can end this run in time
        ConsoleTestInput input;
        ASSERT_TRUE(input.type(key));
        const RunOutput out = run();
        EXPECT_EQ(out.result, key[0] == 's' ? -1 : 0) << out.console.out;
        EXPECT_EQ(_kbhit(), 0) << "bytes of the key left for the next run";
    }
}

TEST_F(RtSourceRun, TheSourceReportsTheFailureCodeAndHandsBackTheLogName)
{
    useAdapters(RtSourceTest::areaCamera);
    m_keys.closeInput();
    legacyParameters.iterationTime = 0;
    auto source = std::make_shared<KitharaSrc>(RtSourceTest::quickClock);
    std::string result;
    bool ok = false;
    auto console =
        TestSupport::captureConsole([&] { ok = source->Init() && source->Process(result) && source->Finish(); });
    EXPECT_TRUE(ok) << console.out << console.err;
    EXPECT_THAT(result, ::testing::StartsWith("ubo_perf_test_"));

    KsSim::failNext("KS_openDriver", KSERROR_OUT_OF_MEMORY);
    result.clear();
    console = TestSupport::captureConsole([&] { ok = source->Process(result); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(result, "");
    EXPECT_THAT(console.err, HasSubstr("Error: -1, "));
}

} // namespace
