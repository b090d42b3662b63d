// One measurement against the simulated camera.
#include "SweepTestSupport.h"
#include "performanceTestLib/ImageCheckSetup.h"
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"
#include "pixel_formats/PixelFormats.h"
#include "support/ConsoleTestInput.h"

#include <conio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using QV::PerformanceTest::CheckMethod;
using QV::PerformanceTest::ImageCheckSetup;
using QV::PerformanceTest::MeasurementResult;
using QV::PerformanceTest::MeasurementTimes;
using QV::PerformanceTest::QVIAPI::runMeasurement;
using SweepTest::Producer;
using SweepTest::lineScanCamera;
using SweepTest::OpenCamera;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

using QV::PerformanceTest::QVIAPI::MeasurementRequest;
using SweepTest::QuickClock;

// Holds what one call of measure leaves behind. The status starts as an error, so a run whose
// outcome was never stored cannot pass for a success.
struct MeasuredRun {
    qviErr status = QVI_ERR_UNKNOWN;
    MeasurementResult result{};
    MeasurementTimes times{};
    bool keyPressed = false;
    std::vector<std::string> log;
    int64_t waits = 0; // seconds the measurement waited
};

// Runs one measurement on an open device and returns its outcome, its log lines and its waits. The
// wait is counted on a QuickClock, so a case can ask for 30 seconds and read the number of waits
// afterwards. The defaults are an unarmed check, three buffers and the filter driver in use; a
// test names only what it varies.
MeasuredRun measure(uint64_t device, uint64_t duration, const ImageCheckSetup& check = {}, uint32_t bufferCount = 3,
                    bool useFilterDriver = true)
{
    const QuickClock clock;
    const MeasurementRequest request{.device = device,
                                     .useFilterDriver = useFilterDriver,
                                     .bufferCount = bufferCount,
                                     .duration = duration,
                                     .check = check,
                                     .clock = clock.clock()};
    MeasuredRun run;
    // The writer lives inside the captured call, so it is gone before the capture ends. The
    // outcome is copied out field by field, because the lambda's own variables end with it.
    SweepTest::captureConsole([&] {
        QV::Console::ConsoleWriter console;
        // Log lines go through this callback and not through the captured text, which lets the
        // tests compare them one by one and in order.
        const auto outcome = runMeasurement(
            request, [&](const std::string& line) { run.log.push_back(line); }, console);
        run.status = outcome.status;
        run.result = outcome.result;
        run.times = outcome.times;
        run.keyPressed = outcome.keyPressed;
    });
    run.waits = clock.waits();
    return run;
}

// Pairs what is set on the camera (pixelFormat, width) with what the image info must then report
// (code, channels, pitch). The height is 4 in each case and is not part of the struct.
struct GeometryCase {
    const char* pixelFormat;
    int64_t width;
    uint32_t pixelFormatCode;
    uint32_t channels;
    uint32_t linePitch;
};

// GoogleTest finds this overload by argument-dependent lookup and prints it with the parameter of
// a failed case; without it the struct would appear as raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os)
{
    *os << c.pixelFormat << " " << c.width << " wide";
}

class RunMeasurementGeometry : public testing::TestWithParam<GeometryCase> {};

// The image-info pass reports the geometry of the image the camera sends now.
TEST_P(RunMeasurementGeometry, ImageInfoPassReportsTheCurrentGeometry)
{
    const GeometryCase& c = GetParam();
    // Declared before the camera, so it is destroyed after it: the device handle goes first, then
    // the producer behind it. The other tests here keep the same order.
    Producer cameras(lineScanCamera().height(4));
    OpenCamera camera;
    ASSERT_EQ(camera.status(), QVI_ERR_SUCCESS);
    // The geometry is changed on the already open device, so a result that still showed the
    // camera's initial settings would fail the comparisons below.
    ASSERT_EQ(qviSetFeatureEnum(camera.device(), "PixelFormat", c.pixelFormat, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    ASSERT_EQ(qviSetFeatureInt(camera.device(), "Width", c.width, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);

    const MeasuredRun run = measure(camera.device(), 0);
    ASSERT_EQ(run.status, QVI_ERR_SUCCESS);
    EXPECT_EQ(run.result.imgInfo.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(run.result.imgInfo.height, 4u);
    EXPECT_EQ(run.result.imgInfo.linePitch, c.linePitch);
    EXPECT_EQ(run.result.imgInfo.channels, c.channels);
    EXPECT_EQ(run.result.imgInfo.pixelFormat, c.pixelFormatCode);
    EXPECT_GT(run.result.imagesReceived, 0.0);
    EXPECT_EQ(run.waits, 1) << "duration 0 still waits one second";
    EXPECT_EQ(run.times.duration, 1.0) << "timed on the measurement's clock";
    EXPECT_LE(run.times.startTime, run.times.stopTime);
    EXPECT_FALSE(run.keyPressed);
    // ElementsAre demands exactly these lines in this order, including the empty first one, so an
    // added or moved log line breaks this test.
    EXPECT_THAT(run.log, ElementsAre("", "Getting Statistics", "Getting Image Info", "Image info received"));
}

// The pitch is in bytes: 2048 pixels of one byte give 2048 for Mono8, and 1024 pixels of three
// bytes give 3072 for RGB8.
INSTANTIATE_TEST_SUITE_P(Formats, RunMeasurementGeometry,
                         testing::Values(GeometryCase{"Mono8", 2048, QV::Pfnc::Mono8, 1, 2048},
                                         GeometryCase{"RGB8", 1024, QV::Pfnc::RGB8, 3, 3072}));

// The rows are the complete expected set. A feature the camera lacks is expressed by leaving its
// row out, not by an empty value.
struct StreamRowsCase {
    TestSupport::Camera camera;
    std::map<std::string, std::string> rows;
};

void PrintTo(const StreamRowsCase& c, std::ostream* os)
{
    *os << "rows";
    for (const auto& [row, value] : c.rows) {
        *os << " \"" << row << "\"";
    }
}

class RunMeasurementStreamRows : public testing::TestWithParam<StreamRowsCase> {};

// The stream settings used; a camera without a feature gives no row and no error.
TEST_P(RunMeasurementStreamRows, RecordTheSettingsTheCameraHas)
{
    const StreamRowsCase& c = GetParam();
    Producer cameras(c.camera);
    OpenCamera camera;
    ASSERT_EQ(camera.status(), QVI_ERR_SUCCESS);

    // The filter driver is switched off for all the cases, yet the first and third still expect
    // its row: the row depends on the features the camera has, not on this request.
    const MeasuredRun run = measure(camera.device(), 0, {}, 3, false);
    ASSERT_EQ(run.status, QVI_ERR_SUCCESS);
    // A copy, because the driver's row is rewritten before the comparison.
    std::map<std::string, std::string> rows = run.result.streamParameters;
    // The version text is not fixed by the test. Only its suffix is checked, then the value
    // becomes "*", which the expected rows hold too. The comparison of the whole maps still
    // notices a row that is missing or too many.
    if (auto it = rows.find("Filter Driver"); it != rows.end()) {
        EXPECT_THAT(it->second, testing::EndsWith(" (FilterDriverVersion)"));
        it->second = "*";
    }
    EXPECT_EQ(rows, c.rows);
    int64_t packetSize = 0;
    // The third case omits this feature, so the read fails and the check is skipped. In the first
    // case the row says 1500 while the camera reads 9000 here: the row does not show the value
    // left on the camera after the run.
    if (qviGetFeatureInt(camera.device(), "GevSCPSPacketSize", &packetSize, QVI_MODULE_DEVICE) == QVI_ERR_SUCCESS) {
        EXPECT_EQ(packetSize, 9000) << "the packet size stays at its maximum";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, RunMeasurementStreamRows,
    testing::Values(
        StreamRowsCase{
            lineScanCamera().height(4),
            {{"Filter Driver", "*"}, {"Number of Buffers", "3"}, {"Packet Size", "1500 (GevSCPSPacketSize)"}}},
        StreamRowsCase{lineScanCamera().height(4).packetSize(9000).omit({"EnableFilterDriver", "FilterDriverVersion"}),
                       {{"Number of Buffers", "3"}, {"Packet Size", "9000 (GevSCPSPacketSize)"}}},
        StreamRowsCase{lineScanCamera().height(4).omit({"GevSCPSPacketSize"}),
                       {{"Filter Driver", "*"}, {"Number of Buffers", "3"}}}));

// A packet size that stays below its maximum is a failed measurement, not a step of zeros.
TEST(RunMeasurementFailures, PacketSizeThatCannotBeRaisedFails)
{
    // The camera refuses the write with -112, which the test expects back as QVI_ERR_NO_ACCESS.
    // The single log line shows that the run ended before the statistics were fetched.
    Producer cameras(lineScanCamera().height(4).refuseWrite("GevSCPSPacketSize", -112));
    OpenCamera camera;
    ASSERT_EQ(camera.status(), QVI_ERR_SUCCESS);
    const MeasuredRun run = measure(camera.device(), 0);
    EXPECT_EQ(run.status, QVI_ERR_NO_ACCESS);
    EXPECT_THAT(run.log, ElementsAre("Cannot raise packet size"));
    EXPECT_EQ(run.result.imagesReceived, 0.0);
}

TEST(RunMeasurementFailures, StreamThatCannotBeCreatedIsReportedAndReturned)
{
    Producer cameras(lineScanCamera().height(4));
    OpenCamera camera;
    ASSERT_EQ(camera.status(), QVI_ERR_SUCCESS);
    // Zero buffers is what makes the stream creation fail here; the camera itself is an ordinary
    // one.
    const MeasuredRun run = measure(camera.device(), 0, {}, 0);
    EXPECT_EQ(run.status, QVI_ERR_INVALID_PARAMETER);
    EXPECT_THAT(run.log, ElementsAre("Cannot create data stream"));
}

// A pixel format that is no number leaves through the guards: the stream and the event are
// released, so the device's only stream can be created again.
TEST(RunMeasurementFailures, ExceptionAfterRegistrationReleasesEveryHandle)
{
    Producer cameras(lineScanCamera().height(4));
    OpenCamera camera;
    ASSERT_EQ(camera.status(), QVI_ERR_SUCCESS);
    // Built by hand and not through measure, whose log callback never throws. With armed set, the
    // measurement announces the gradient check, and that line triggers the exception.
    const MeasurementRequest request{.device = camera.device(),
                                     .useFilterDriver = true,
                                     .bufferCount = 3,
                                     .duration = 0,
                                     .check = {.method = CheckMethod::GreyHorizontalRamp, .armed = true},
                                     .clock = QuickClock().clock()};
    std::vector<std::string> log;
    // The first line after the registration is the armed check's; its printing fails.
    const auto failingLog = [&](const std::string& line) {
        // The line is stored before the throw, so the log shows afterwards at which point the run
        // was left.
        log.push_back(line);
        throw std::runtime_error("the console is gone");
    };
    SweepTest::captureConsole([&] {
        QV::Console::ConsoleWriter console;
        // The exception is caught inside the captured call, so the capture ends normally and the
        // checks below still run.
        EXPECT_THROW(runMeasurement(request, failingLog, console), std::runtime_error);
    });
    EXPECT_THAT(log, ElementsAre("Applying Gradient Check"));
    uint64_t stream = 0;
    EXPECT_EQ(qviCreateDataStream(camera.device(), 0, &stream, 2, 0), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviCloseDataStream(stream), QVI_ERR_SUCCESS);
}

// None of the setups sets armed, so each keeps that member's default. The name is only for the
// failure text.
struct NotArmedCase {
    const char* name;
    ImageCheckSetup check;
};

void PrintTo(const NotArmedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunMeasurementCheckNotArmed : public testing::TestWithParam<NotArmedCase> {};

// Whatever the method and mode, a check the source did not arm is not made.
TEST_P(RunMeasurementCheckNotArmed, UnlessTheSourceArmedIt)
{
    Producer cameras(lineScanCamera().height(4));
    OpenCamera camera;
    ASSERT_EQ(camera.status(), QVI_ERR_SUCCESS);
    const MeasuredRun run = measure(camera.device(), 0, GetParam().check);
    ASSERT_EQ(run.status, QVI_ERR_SUCCESS);
    EXPECT_THAT(run.log, Not(Contains("Applying Gradient Check")));
    // The count stays at -1, which keeps "no check made" apart from a check that found 0 defective
    // frames.
    EXPECT_EQ(run.result.defectStat.defectFrameCount, -1.0);
}

INSTANTIATE_TEST_SUITE_P(Setups, RunMeasurementCheckNotArmed,
                         testing::Values(NotArmedCase{"Ramp", {.method = CheckMethod::GreyHorizontalRamp}},
                                         NotArmedCase{"MovingRampComplete",
                                                      {.method = CheckMethod::GreyHorizontalRampMoving,
                                                       .mode = QV::PerformanceTest::checkModeAllDefects}},
                                         NotArmedCase{"None", {.method = CheckMethod::None}}));

// A waiting key ends the wait at the next whole second; it is seen, not read.
TEST(RunMeasurementWait, WaitingKeyEndsTheWaitEarly)
{
    Producer cameras(lineScanCamera().height(4));
    OpenCamera camera;
    ASSERT_EQ(camera.status(), QVI_ERR_SUCCESS);
    ConsoleTestInput keys;
    ASSERT_TRUE(keys.type("k"));
    // Without a key, a duration of 30 would mean 31 waits, as the wait is one second longer than
    // asked. One wait therefore proves that the key ended it.
    const MeasuredRun run = measure(camera.device(), 30);
    ASSERT_EQ(run.status, QVI_ERR_SUCCESS);
    EXPECT_TRUE(run.keyPressed);
    EXPECT_EQ(run.waits, 1);
    EXPECT_EQ(run.times.duration, 1.0);
    EXPECT_GT(run.result.imagesReceived, 0.0);
    EXPECT_EQ(run.result.imgInfo.height, 4u) << "the image-info pass still runs";
    // The key must still be in the console's input after the run: _kbhit reports a waiting key
    // without taking it.
    EXPECT_NE(_kbhit(), 0);
}

// End of input is no key: the measurement waits its full time, one second more than asked.
TEST(RunMeasurementWait, EndOfInputIsNoKeyPress)
{
    Producer cameras(lineScanCamera().height(4));
    OpenCamera camera;
    ASSERT_EQ(camera.status(), QVI_ERR_SUCCESS);
    ConsoleTestInput keys;
    // Closed input must not be mistaken for a waiting key. If it were, the wait would end after 1
    // second and not after 2 + 1 = 3.
    keys.closeInput();
    const MeasuredRun run = measure(camera.device(), 2);
    ASSERT_EQ(run.status, QVI_ERR_SUCCESS);
    EXPECT_FALSE(run.keyPressed);
    EXPECT_EQ(run.waits, 3);
    EXPECT_EQ(run.times.duration, 3.0);
}

} // namespace
