/*
 * Checks how a QVI source prepares a simulated camera in Init and puts it back in
 * restoreUserSettings or Finish. A test first sets up the producer with its camera, then runs Init
 * on a source made from an option map, and finally reads the features back from the open device
 * and compares the captured console text. The cases cover geometry and pixel format, the arming of
 * the ramp check, the order of the camera writes and the user set that is remembered and restored.
 * Much of the expected text is matched to the letter, so a changed message breaks these tests even
 * when the camera is handled the same way.
 */
#include "PerformanceTestQVI.h"
#include "QviSourceTestSupport.h"
#include "performanceTestLib/SourceFactory.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using QV::PerformanceTest::createSource;
using QV::PerformanceTest::Exception;
using QV::PerformanceTest::OptionMap;
using QV::PerformanceTest::QVIAPI::QVISrc;
using testing::HasSubstr;
using testing::Not;

// Shared by several tests. Those that need more options copy it and add to the copy.
const OptionMap rampCheck{{"--deviceSelection", "auto"}, {"--checkImageConsistency", "GreyHorizontalRamp"}};

// Keeps the source together with the result of its latest step. ok, out and err are overwritten by
// each call of captured, so the text of Init must be checked before the next step runs.
struct SourceRun {
    std::shared_ptr<QVISrc> source;
    bool ok = false;
    std::string out;
    std::string err;
    // Asks for the handle anew at each call instead of storing it, so it gives 0 once Finish has
    // closed the device.
    uint64_t device() const { return openDevice(); }
};

// Runs one step with both output streams captured and stores its result and texts in the run. The
// step must return something that converts to bool. If it throws, the run keeps the values of the
// step before.
template <typename Step>
void captured(SourceRun& run, Step&& step)
{
    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    run.ok = step();
    run.err = capturedErr.take();
    run.out = capturedOut.take();
}

// Creates the source from the options and runs Init under capture. A failed Init is not reported
// here: callers check ok themselves, because several tests expect the failure.
SourceRun initWith(const OptionMap& options)
{
    SourceRun run;
    run.source = std::dynamic_pointer_cast<QVISrc>(createSource("QVI", options));
    captured(run, [&] { return run.source->Init(); });
    return run;
}

// One default camera, named.
Camera camera()
{
    return Camera().name("Cam").identifier("C1");
}

TEST(QviImageFeatures, NoGeometryOptionsLeaveTheCameraAsItIs)
{
    // The size differs from the simulated camera's usual 1024 x 1024, so a source that wrote
    // default values would be noticed.
    ProducerDir cameras(camera().width(640).height(480).pixelFormat("Mono16"));
    const auto run = initWith({{"--deviceSelection", "auto"}});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(intValue(run.device(), "Width"), 640);
    EXPECT_EQ(intValue(run.device(), "Height"), 480);
    EXPECT_EQ(enumEntry(run.device(), "PixelFormat"), "Mono16");
    EXPECT_EQ(enumEntry(run.device(), "TestPattern"), "Off");
    EXPECT_THAT(run.out, Not(HasSubstr("Image consistency check will be used")));
    // The remembered user set is the last thing Init mentions in this test's checks; its name,
    // Default, is what a later restore selects.
    EXPECT_THAT(run.out, HasSubstr("Backup current choosen camera settings:Default\n\n"));
}

TEST(QviImageFeatures, GeometryAndPixelFormatFollowTheOptions)
{
    ProducerDir cameras(camera());
    // The height has a leading space on purpose: " 100" must still be read as 100.
    const auto run = initWith({{"--width", "512"}, {"--height", " 100"}, {"--pixelFormat", "Mono16"}});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(intValue(run.device(), "Width"), 512);
    EXPECT_EQ(intValue(run.device(), "Height"), 100);
    EXPECT_EQ(enumEntry(run.device(), "PixelFormat"), "Mono16");
}

TEST(QviImageFeatures, BadGeometryFailsWithCodeOne)
{
    // Width and height are the values expected on the camera after the failure. 1024 means that
    // the feature was left alone.
    struct Case {
        OptionMap options;
        const char* message;
        int64_t width;
        int64_t height;
    };
    // A bad width stops Init before the height is written, so both stay at 1024; a bad height
    // leaves the new width of 512 in place. The last height is 2^32 + 100: cut to 32 bits it would
    // become 100 and be accepted, so the text must be read in a wider type or refused.
    const Case cases[] = {
        {{{"--width", "abc"}, {"--height", "100"}}, "Error Setting Width", 1024, 1024},
        {{{"--width", "99999"}, {"--height", "100"}}, "Error Setting Width", 1024, 1024},
        {{{"--width", "512"}, {"--height", "0"}}, "Error Setting Height", 512, 1024},
        {{{"--width", "512"}, {"--height", "4294967396"}}, "Error Setting Height", 512, 1024},
    };
    for (const auto& c : cases) {
        ProducerDir cameras(camera());
        const auto run = initWith(c.options);
        EXPECT_FALSE(run.ok);
        // Only the start is compared, as the name of the reporting function follows it.
        EXPECT_THAT(run.err, testing::StartsWith(fmt::format("Error: 1, {}, Function: ", c.message)));
        EXPECT_EQ(intValue(run.device(), "Width"), c.width) << c.message;
        EXPECT_EQ(intValue(run.device(), "Height"), c.height) << c.message;
    }
}

TEST(QviImageFeatures, RampCheckArmsTheCameraAndTheCheckOptions)
{
    ProducerDir cameras(camera());
    const auto run = initWith({{"--checkImageConsistency", "GreyHorizontalRampMoving"},
                               {"--checkImageConsistencyOption", "STSISDComplete"},
                               {"--pixelFormat", "Mono16"}});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(enumEntry(run.device(), "TestPattern"), "GreyHorizontalRampMoving");
    EXPECT_EQ(enumEntry(run.device(), "ImageCalibrationMode"), "ImageCalibrationModeDSNU");
    // An untouched camera has a line distance of 10.0, so 0.0 shows that the preparation wrote it.
    EXPECT_EQ(floatValue(run.device(), "ImageCalibrationLineDistance"), 0.0);
    EXPECT_EQ(enumEntry(run.device(), "InfoBlockMode"), "Off");
    // The message must close Init's output: the check is announced only after the camera has been
    // prepared.
    EXPECT_THAT(run.out, testing::EndsWith("Image consistency check will be used\n\n"));
}

// Other method texts are refused before the camera is opened (ImageCheckOptionsTest.cpp).
TEST(QviImageFeatures, CheckMethodNoneLeavesTheTestPatternAlone)
{
    // "None" is a valid method, so Init succeeds, but none of the check's camera settings is
    // written.
    ProducerDir cameras(camera());
    const auto run = initWith({{"--checkImageConsistency", "None"}});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(enumEntry(run.device(), "TestPattern"), "Off");
    EXPECT_EQ(enumEntry(run.device(), "ImageCalibrationMode"), "OFF");
    EXPECT_THAT(run.out, Not(HasSubstr("Image consistency check")));
}

TEST(QviImageFeatures, CameraWithoutTestPatternKeepsTheCheckOff)
{
    ProducerDir cameras(camera().omit({"TestPattern"}));
    const auto run = initWith(rampCheck);
    ASSERT_TRUE(run.ok) << run.err;
    // A missing test pattern is no error: Init succeeds and gives up only the check. The
    // calibration features below keep their initial values, so the pattern is tried before them.
    EXPECT_THAT(run.out, testing::EndsWith("Image consistency check cannot be used, test pattern not available\n\n"));
    EXPECT_EQ(enumEntry(run.device(), "ImageCalibrationMode"), "OFF");
    EXPECT_EQ(floatValue(run.device(), "ImageCalibrationLineDistance"), 10.0);
    EXPECT_THAT(run.out, Not(HasSubstr("Image consistency check will be used")));
}

// Checked against another pattern, every image would count as corrupt: the check cannot be made.
TEST(QviImageFeatures, TestPatternWithoutTheRequestedRampKeepsTheCheckOff)
{
    struct Case {
        std::vector<std::string> patterns;
        const char* requested;
    };
    // GreyHorizontalRamp is the beginning of GreyHorizontalRampMoving. The first two cases offer
    // one and request the other, so a comparison of only part of the name would fail here.
    const Case cases[] = {
        {{"Off", "GreyHorizontalRamp"}, "GreyHorizontalRampMoving"},
        {{"Off", "GreyHorizontalRampMoving"}, "GreyHorizontalRamp"},
        {{"Off"}, "GreyHorizontalRamp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        ProducerDir cameras(camera().testPatterns(c.patterns));
        const auto run = initWith({{"--checkImageConsistency", c.requested}});
        ASSERT_TRUE(run.ok) << run.err;
        EXPECT_EQ(enumEntry(run.device(), "TestPattern"), "Off");
        EXPECT_EQ(enumEntry(run.device(), "ImageCalibrationMode"), "OFF");
        EXPECT_EQ(floatValue(run.device(), "ImageCalibrationLineDistance"), 10.0);
        EXPECT_THAT(run.out, Not(HasSubstr("Image consistency check will be used")));
        EXPECT_THAT(run.out,
                    testing::EndsWith("Image consistency check cannot be used, test pattern not available\n\n"));
    }
}

TEST(QviImageFeatures, TolerableRefusalsAreNamedAndTheCheckIsArmed)
{
    struct Case {
        Camera camera;
        const char* message;
    };
    // These refusals cost a message but not the check. A missing InfoBlockMode and a refusal with
    // -104 give the same text, while -105 and -112 have their own. A refusal with -101 is not
    // tolerated, as CameraWritesHappenInTheirOrder shows.
    const Case cases[] = {
        {camera().omit({"ImageCalibrationMode"}), "Image consistency check: Image calibration mode not available"},
        {camera().omit({"InfoBlockMode"}), "Image consistency check: Info Block Mode Not Available"},
        {camera().refuseWrite("InfoBlockMode", -104), "Image consistency check: Info Block Mode Not Available"},
        {camera().refuseWrite("InfoBlockMode", -105), "Image consistency check: Info Block Mode Is Invalid Parameter"},
        {camera().refuseWrite("InfoBlockMode", -112), "Image consistency check: Info Block Mode Not Accessable"},
    };
    for (const auto& c : cases) {
        ProducerDir cameras(c.camera);
        // The cases differ in their camera, so its description identifies the failing one.
        const std::string toml = c.camera.toml();
        const auto run = initWith(rampCheck);
        EXPECT_TRUE(run.ok) << toml << run.err;
        EXPECT_THAT(run.out, HasSubstr(std::string(c.message) + "\n\n")) << toml;
        // Even when the calibration mode is missing, the line distance must still be set to zero.
        EXPECT_EQ(floatValue(run.device(), "ImageCalibrationLineDistance"), 0.0) << toml;
        EXPECT_THAT(run.out, testing::EndsWith("Image consistency check will be used\n\n"));
    }
}

// A refused write stops the preparation: the writes before it were made, none after it.
TEST(QviImageFeatures, CameraWritesHappenInTheirOrder)
{
    struct Case {
        const char* refused;
        const char* message;
        int written; // how many of the observable writes below happened
    };
    // The rows stand in the order of the writes, so the count is also the position of the refused
    // one. InfoBlockMode comes last, with 6, because it has no entry of its own among the observed
    // writes.
    const Case cases[] = {
        {"Width", "Error Setting Width", 0},
        {"Height", "Error Setting Height", 1},
        {"PixelFormat", "Error Setting Pixel Format", 2},
        {"TestPattern", "Cannot Update Test Pattern", 3},
        {"ImageCalibrationMode", "Image consistency check: Cannot switch image calibration mode to DSNU mode", 4},
        {"ImageCalibrationLineDistance", "Image consistency check: Cannot set line distance to zero", 5},
        {"InfoBlockMode", "Image consistency check: Info Block Mode Not Settable", 6},
    };
    OptionMap options = rampCheck;
    options["--width"] = "512";
    options["--height"] = "100";
    options["--pixelFormat"] = "Mono16";
    for (const auto& c : cases) {
        ProducerDir cameras(camera().refuseWrite(c.refused, -101));
        const auto run = initWith(options);
        EXPECT_FALSE(run.ok) << c.refused;
        // A refused width or height is reported with the fixed code 1; the other features pass on
        // the code of the refusal, here -101.
        const int code = std::string_view(c.refused) == "Width" || std::string_view(c.refused) == "Height" ? 1 : -101;
        EXPECT_THAT(run.err, testing::StartsWith(fmt::format("Error: {}, {}, Function: ", code, c.message)));
        const uint64_t device = run.device();
        // This order must match the rows of the table above, because entry i is expected to be
        // true exactly when i is below the count. If TestPattern is refused, the count is 3:
        // width, height and pixel format are written, the three entries after them are not.
        const bool written[] = {
            intValue(device, "Width") == 512,
            intValue(device, "Height") == 100,
            enumEntry(device, "PixelFormat") == "Mono16",
            enumEntry(device, "TestPattern") == "GreyHorizontalRamp",
            enumEntry(device, "ImageCalibrationMode") == "ImageCalibrationModeDSNU",
            floatValue(device, "ImageCalibrationLineDistance") == 0.0,
        };
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(written[i], i < c.written) << c.refused << " write " << i;
        }
        EXPECT_THAT(run.out, Not(HasSubstr("Image consistency check will be used"))) << c.refused;
    }
}

TEST(QviUserSet, RestoreSelectsTheRememberedUserSet)
{
    ProducerDir cameras(camera());
    auto run = initWith(rampCheck);
    ASSERT_TRUE(run.ok) << run.err;
    // Moves the selector away from the remembered set; otherwise Default would be found below even
    // if the restore wrote nothing.
    ASSERT_EQ(qviSetFeatureEnum(run.device(), "UserSetSelector", "UserSet2", QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);

    // The lambda returns true only because captured needs a result; ok says nothing about the
    // restore here.
    captured(run, [&] {
        run.source->restoreUserSettings();
        return true;
    });
    EXPECT_EQ(run.err, "");
    // The whole text is compared, which also fixes the order: the calibration mode is reset before
    // the user set is restored.
    EXPECT_EQ(run.out, "Image Consistency Check: Reset Image Calibration Mode to OFF\n\n"
                       "Restore previously choosen camera settings\n\n");
    EXPECT_EQ(enumEntry(run.device(), "UserSetSelector"), "Default");
    EXPECT_EQ(enumEntry(run.device(), "ImageCalibrationMode"), "OFF");
}

TEST(QviUserSet, CalibrationResetIsKeyedOnTheOptionAndNeverStopsTheRestore)
{
    // reset says whether the calibration message is printed, not whether the camera took the
    // write. A null error means that nothing may appear on the error stream.
    struct Case {
        OptionMap options;
        Camera camera;
        bool reset;
        const char* error;
    };
    // The mere presence of the option decides, so "None" resets as well. The last case uses "None"
    // because Init then leaves the calibration mode alone and the refusal is first met in Finish.
    // It is printed as an error, yet Finish still succeeds.
    const Case cases[] = {
        {{}, camera(), false, nullptr},
        {{{"--checkImageConsistency", "None"}}, camera(), true, nullptr},
        {rampCheck, camera().omit({"ImageCalibrationMode"}), true, nullptr},
        {{{"--checkImageConsistency", "None"}},
         camera().refuseWrite("ImageCalibrationMode", -112),
         true,
         "Error: -112, Image consistency check: Cannot switch image calibration mode back to OFF, Function: "},
    };
    for (const auto& c : cases) {
        ProducerDir cameras(c.camera);
        auto run = initWith(c.options);
        ASSERT_TRUE(run.ok) << run.err;
        captured(run, [&] { return run.source->Finish(); });
        EXPECT_TRUE(run.ok) << c.camera.toml() << run.err;
        EXPECT_EQ(run.out.find("Image Consistency Check: Reset Image Calibration Mode to OFF\n\n") != std::string::npos,
                  c.reset);
        EXPECT_THAT(run.out, HasSubstr("Restore previously choosen camera settings\n\n"));
        if (c.error != nullptr) {
            EXPECT_THAT(run.err, testing::StartsWith(c.error));
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

TEST(QviUserSet, CameraWithoutUserSetsPassesSilently)
{
    ProducerDir cameras(camera().omit({"UserSetSelector"}));
    auto run = initWith({});
    ASSERT_TRUE(run.ok) << run.err;
    // The name after the colon is empty here, where a camera with user sets gives Default.
    EXPECT_THAT(run.out, HasSubstr("Backup current choosen camera settings:\n\n"));
    captured(run, [&] { return run.source->Finish(); });
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.err, "");
}

TEST(QviUserSet, RefusedRestoreFailsTheFinish)
{
    // Init passes although writes to the selector are refused, so the refusal only shows when
    // Finish restores the set.
    ProducerDir cameras(camera().refuseWrite("UserSetSelector", -112));
    auto run = initWith({});
    ASSERT_TRUE(run.ok) << run.err;
    captured(run, [&] { return run.source->Finish(); });
    EXPECT_FALSE(run.ok);
    // Two errors are expected: the failed write with its code, then one without a code that names
    // Finish. Unlike a refused calibration reset, this one makes Finish return false.
    EXPECT_THAT(run.err, testing::MatchesRegex("Error: -112, Error Set : UserSetSelector, Function: .*\n"
                                               "Error: Error Set : UserSetSelector, Function: .*Finish.*\n"));
}

TEST(QviUserSet, RestoreWithoutADeviceCallsTheSdkAndPassesItsNotFound)
{
    // The SDK knows no features of handle 0, and "not found" is tolerated by the restore.
    ProducerDir noProducer(std::nullopt);
    // Init succeeds even without a camera; the handle of 0 checked below is the precondition of
    // this test.
    auto run = initWith({{"--checkImageConsistency", "GreyHorizontalRamp"}});
    ASSERT_TRUE(run.ok) << run.err;
    ASSERT_EQ(run.device(), 0u);
    // Captured by hand, since the point here is that the call does not throw.
    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    EXPECT_NO_THROW(run.source->restoreUserSettings());
    EXPECT_EQ(capturedErr.take(), "");
    EXPECT_EQ(capturedOut.take(), "Image Consistency Check: Reset Image Calibration Mode to OFF\n\n"
                                  "Restore previously choosen camera settings\n\n");
}

TEST(QviSourceAcceptance, SimulatorProducerRunsInitAndFinishWithTheRampCheck)
{
    // Uses the producer in the run directory and not a ProducerDir. The variable is the search
    // path for GenTL producers, so it has to be set before Init looks for cameras.
    const TestSupport::ScopedEnv producerPath("GENICAM_GENTL64_PATH", std::string(PTT_RUN_DIR));

    SourceRun run;
    // The report goes to a directory of its own, not into the run directory.
    const TestSupport::TempDir scratch;
    const std::string reportDir = (scratch.path() / "report").string();
    OptionMap options = rampCheck;
    options["--reportFileDir"] = reportDir;
    run.source = std::dynamic_pointer_cast<QVISrc>(createSource("QVI", options));
    captured(run, [&] { return run.source->Init(); });
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\nImage consistency check will be used\n\n"));
    EXPECT_EQ(enumEntry(run.device(), "TestPattern"), "GreyHorizontalRamp");
    EXPECT_THAT(run.out, HasSubstr("Backup current choosen camera settings:Default\n\n"));

    // This replaces the text of Init, so the comparison below starts with the first line that
    // Finish prints. The camera is restored before the report is written.
    captured(run, [&] { return run.source->Finish(); });
    EXPECT_TRUE(run.ok) << run.err;
    EXPECT_THAT(run.out, testing::StartsWith("Info: Finish Performance Test\n"
                                             "Image Consistency Check: Reset Image Calibration Mode to OFF\n\n"
                                             "Restore previously choosen camera settings\n\n"
                                             "Finish Measurement, Writing Report\n\n"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.device(), 0u) << "the device is closed";
}

} // namespace
