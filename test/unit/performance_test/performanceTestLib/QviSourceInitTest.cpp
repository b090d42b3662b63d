/*
 * Checks how the SDK source picks a camera during Init, what it prints on the way, and whether
 * device and SDK are released afterwards. Each test puts simulated cameras in place, runs Init
 * through one helper with chosen options and typed input, then compares the captured text with the
 * state the SDK itself reports. The cameras are declared before the run, because Init looks for
 * them and because reverse destruction then ends the source while they still exist. Open devices
 * are asked of the SDK, not of the source, so a source left over from an earlier test would
 * disturb these checks.
 */
#include "PerformanceTestQVI.h"
#include "QviSourceTestSupport.h"
#include "performanceTestLib/SourceFactory.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using QV::PerformanceTest::createSource;
using QV::PerformanceTest::OptionMap;
using QV::PerformanceTest::QVIAPI::QVISrc;
using testing::HasSubstr;
using testing::Not;

// The position in the set is the device index, and the names repeat it (index 1 is Cam1 ID1), so
// the expected name can be built from the index alone.
const CameraSet threeCameras =
    CameraSet{Camera().name("Cam0").identifier("ID0"), Camera().name("Cam1").identifier("ID1"),
              Camera().name("Cam2").identifier("ID2")}
        .tlName("Test TL");

const CameraSet oneCamera = CameraSet{Camera().name("Solo").identifier("S1")}.tlName("Test TL");

struct InitRun {
    // Keeps the device open after Init for the checks that follow; tests that need the destructor
    // reset it.
    std::shared_ptr<QVISrc> source;
    bool ok = false;
    std::string out;
    std::string err;
};

// An empty typed text means end of input at the first read. Creating the source happens before the
// captures start, so out and err hold only what Init writes.
InitRun runInit(const OptionMap& options, const std::string& typed = "")
{
    InitRun run;
    run.source = std::dynamic_pointer_cast<QVISrc>(createSource("QVI", options));
    StdinText input(typed);
    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    run.ok = run.source->Init();
    run.err = capturedErr.take();
    run.out = capturedOut.take();
    return run;
}

struct ChoiceCase {
    const char* title;
    const CameraSet* cameras;
    // Without a value the option is left out altogether, which is a different case from passing
    // "manual".
    std::optional<std::string> selection;
    std::string typed;
    uint32_t index;
    bool prompt;
    const char* message; // an expected line besides the device lines, or nullptr
};

// GoogleTest finds this by argument-dependent lookup and prints the title instead of the raw bytes
// of the case.
void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.title;
}

class QviDeviceChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(QviDeviceChoice, ChoosesAnnouncesAndOpensTheDevice)
{
    const auto& c = GetParam();
    ProducerDir cameras{*c.cameras};
    OptionMap options;
    if (c.selection) {
        options["--deviceSelection"] = *c.selection;
    }
    const auto run = runInit(options, c.typed);

    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_EQ(run.err, "");
    // The announced device is the one open: the SDK opens a device once only.
    qviDeviceInfo chosen{};
    // Works only while the SDK is still initialised, which the source held in run ensures.
    ASSERT_EQ(qviGetDeviceInfo(c.index, &chosen), QVI_ERR_SUCCESS);
    uint64_t again = 0;
    EXPECT_NE(openDevice(), 0u);
    // Had Init opened another camera than the announced one, this open would succeed instead of
    // reporting the device in use.
    EXPECT_EQ(qviOpenDevice(&chosen, chosen.address, &again, 200, 2), QVI_ERR_RESOURCE_IN_USE);
    const std::string name = c.cameras == &oneCamera ? "Solo S1" : fmt::format("Cam{} ID{}", c.index, c.index);
    EXPECT_THAT(run.out, HasSubstr(fmt::format("Used Device: {} {}\n\n", c.index, name)));
    if (c.prompt) {
        // Compared as one piece, so order, blank lines and the prompt right after the last device
        // all count. The producer's path is one argument used three times.
        const std::string listing = fmt::format("Device 0 Cam0 ID0, Producer Test TL\n\n"
                                                "Full GenTL Path {0}\n\n"
                                                "Device 1 Cam1 ID1, Producer Test TL\n\n"
                                                "Full GenTL Path {0}\n\n"
                                                "Device 2 Cam2 ID2, Producer Test TL\n\n"
                                                "Full GenTL Path {0}\n\n"
                                                "Enter Device:",
                                                cameras.producer().string());
        EXPECT_THAT(run.out, HasSubstr(listing));
    } else {
        EXPECT_THAT(run.out, Not(HasSubstr("Enter Device:")));
        EXPECT_THAT(run.out, Not(HasSubstr("Producer")));
    }
    if (c.message != nullptr) {
        EXPECT_THAT(run.out, HasSubstr(std::string(c.message) + "\n\n"));
    }
}

// Where "2" waits on the input but index 0 is expected, a source that read it would choose wrongly
// or fail. Typed numbers out of range, 7 as well as -1, end at the last device, 2; unreadable
// typed text or none at all falls back to 0 with a message. An option is read up to its first
// non-digit, so "  +2xyz" gives 2.
INSTANTIATE_TEST_SUITE_P(
    Paths, QviDeviceChoice,
    testing::Values(
        ChoiceCase{"OneCameraNeverAsks", &oneCamera, std::nullopt, "2\n", 0, false, nullptr},
        ChoiceCase{"OneCameraManualNeverAsks", &oneCamera, "manual", "", 0, false, nullptr},
        ChoiceCase{"AutoTakesTheFirst", &threeCameras, "auto", "2\n", 0, false, nullptr},
        ChoiceCase{"OptionNumber", &threeCameras, "1", "", 1, false, nullptr},
        ChoiceCase{"OptionNumberWithBlanksAndTail", &threeCameras, "  +2xyz", "", 2, false, nullptr},
        ChoiceCase{"OptionUnreadable", &threeCameras, "abc", "", 0, false, "Wrong input index. Default is used."},
        ChoiceCase{"OptionBeyondInt", &threeCameras, "99999999999", "", 0, false,
                   "Wrong input index. Default is used."},
        ChoiceCase{"TypedNumber", &threeCameras, std::nullopt, "1\n", 1, true, nullptr},
        ChoiceCase{"TypedNumberManual", &threeCameras, "manual", "  2 \n", 2, true, nullptr},
        ChoiceCase{"TypedTooLarge", &threeCameras, "manual", "7\n", 2, true, nullptr},
        ChoiceCase{"TypedNegative", &threeCameras, "manual", "-1\n", 2, true, nullptr},
        ChoiceCase{"TypedLetter", &threeCameras, "manual", "x\n", 0, true, "Wrong input mode. Default is used."},
        ChoiceCase{"EndOfInput", &threeCameras, std::nullopt, "", 0, true, "Wrong input mode. Default is used."}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.title); });

// Unlike a typed 7, which becomes 2 with three cameras, an option of 7 is not limited to the last
// device: it reaches the SDK's device query, and Init fails there.
TEST(QviSourceInit, OptionIndexBeyondTheDevicesFailsAtTheDeviceInfo)
{
    ProducerDir cameras{threeCameras};
    const auto run = runInit({{"--deviceSelection", "7"}});
    EXPECT_FALSE(run.ok);
    EXPECT_THAT(run.out, Not(HasSubstr("Used Device")));
    EXPECT_THAT(run.err, testing::MatchesRegex("Error: -?[0-9]+, Error Getting Device Info, Function: .*\n"
                                               "Error: Error Getting Device Info, Function: .*\n"));
    EXPECT_EQ(openDevice(), 0u);
    // Not initialised: Finish does nothing but say so.
    TestSupport::StdoutCapture capturedOut;
    EXPECT_TRUE(run.source->Finish());
    EXPECT_EQ(capturedOut.take(), "Info: Finish Performance Test\n");
}

TEST(QviSourceInit, NoCameraEndsInitQuietlyAfterTheArguments)
{
    ProducerDir noProducer(std::nullopt);
    const auto run = runInit({{"--width", "4096"}, {"--height", "1024"}});
    EXPECT_TRUE(run.ok);
    // The whole output is compared, so a prompt or a device line would fail the test. The
    // arguments appear sorted by name, although width is given first.
    EXPECT_EQ(run.out, "Info: Initialise Performance Test\n"
                       "Initialise Measurement\n\n"
                       "Arguments:  --height 1024 --width 4096\n\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(openDevice(), 0u);
    // Initialised: Finish goes on to the report.
    TestSupport::StdoutCapture capturedOut;
    EXPECT_TRUE(run.source->Finish());
    EXPECT_THAT(capturedOut.take(), HasSubstr("Finish Measurement, Writing Report\n\n"));
}

TEST(QviSourceInit, FinishReleasesTheDeviceAndTheSdk)
{
    ProducerDir cameras{oneCamera};
    auto run = runInit({});
    ASSERT_TRUE(run.ok) << run.err;
    // Without a device open here, the zero expected after Finish would prove nothing.
    ASSERT_NE(openDevice(), 0u);

    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    const bool finished = run.source->Finish();
    const std::string err = capturedErr.take();
    capturedOut.take();
    EXPECT_TRUE(finished) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(openDevice(), 0u);
    qviDeviceInfo info{};
    // The camera is still in place, so a failing query means that the SDK has ended, not that the
    // device has gone.
    EXPECT_NE(qviGetDeviceInfo(0, &info), QVI_ERR_SUCCESS) << "the SDK is still running";
}

TEST(QviSourceInit, FailedCloseIsReportedAndTheSdkStillEnds)
{
    ProducerDir cameras{oneCamera};
    auto run = runInit({});
    ASSERT_TRUE(run.ok) << run.err;
    // Closing behind the source's back makes its own close fail.
    ASSERT_EQ(qviCloseDevice(openDevice()), QVI_ERR_SUCCESS);

    TestSupport::StderrCapture capturedErr;
    // Called directly, so the failed close can be examined apart from the destructor, which runs
    // later at the reset.
    run.source->cleanup();
    const std::string err = capturedErr.take();
    EXPECT_THAT(err, testing::MatchesRegex("Error: -[0-9]+, Error Closing Device during Cleanup, Function: .*\n"));
    qviDeviceInfo info{};
    EXPECT_NE(qviGetDeviceInfo(0, &info), QVI_ERR_SUCCESS) << "the SDK is still running";

    TestSupport::StderrCapture capturedErr2;
    run.source.reset();
    EXPECT_EQ(capturedErr2.take(), "") << "a second clean-up closes nothing";
}

// The unreadable width makes Init fail only after the device is open, so neither Finish nor a
// successful run is there to close it.
TEST(QviSourceInit, DestructionClosesWhatAFailedInitLeftOpen)
{
    ProducerDir cameras{oneCamera};
    auto run = runInit({{"--width", "abc"}});
    ASSERT_FALSE(run.ok);
    // The handle is kept from before the reset; reading a feature through it afterwards must fail,
    // which shows that this very device was closed.
    const uint64_t device = openDevice();
    ASSERT_NE(device, 0u);
    run.source.reset();
    int64_t width = 0;
    EXPECT_NE(qviGetFeatureInt(device, "Width", &width, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
}

} // namespace
