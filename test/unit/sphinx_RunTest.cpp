// A whole run of the GigE Vision library source: sweep, log rows, bitmap per step, key press,
// failures; the acquisition thread is joined on every path.
#include "sphinx_TestSupport.h"

#include "ConsoleTestInput.h"
#include "LegacyLog.h"
#include "SourceFactory.h"
#include "SphinxDevice.h"

#include <gmock/gmock.h>

#include <regex>
#include <thread>

using namespace QV::PerformanceTest;
using namespace QV::PerformanceTest::Sphinx;
using SphinxTest::readFile;
using SphinxTest::SphinxFixture;
using SphinxTest::StdoutCapture;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Splits at line breaks. Empty lines inside the text are kept, but a final line break adds no
// empty entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        // For a last line without a line break, end is npos and the length becomes huge; substr
        // cuts it to what is left.
        result.push_back(text.substr(begin, end - begin));
        // Has to leave here, because npos + 1 wraps to 0 and the loop would start again at the
        // beginning of the text.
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
        // Updated after the check above, so the header line itself is not taken as a row. Once
        // set, the flag stays set.
        afterHeader = afterHeader || line.rfind("Line Time\t", 0) == 0;
    }
    return rows;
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
    // A gap counts once however wide it is: 6 to 9 and 10 to 14 each give one lost frame. A
    // repeated id is no gap. The frame list holds position and missing packets, so 3 packets
    // missing from the second image appear as [1:3].
    const Case cases[] = {
        {{{5, 0}, {6, 0}, {9, 0}, {10, 0}}, 1, 0, 0, ""},
        {{{5, 0}, {6, 0}, {6, 0}, {7, 0}}, 0, 0, 0, ""},
        {{{10, 0}, {14, 0}}, 1, 0, 0, ""},
        {{{7, 0}, {0, 0}, {1, 0}}, 0, 0, 0, ""}, // id 0 is never compared
        {{{100, 0}, {101, 3}, {102, 2}}, 0, 5, 0, "[1:3], [2:2], "},
        {{{50, 4}, {51, 0}}, 0, 4, 4, "[0:4], "},
    };
    for (const Case& c : cases) {
        // New counters for each case, because they remember the previous frame id and would see a
        // gap between two cases.
        SphinxStepCounters counters;
        StdoutCapture out;
        for (const auto& [id, missing] : c.images) {
            counters.countImage(id, missing);
        }
        const std::string text = out.text();
        EXPECT_EQ(counters.framesReceived, c.images.size());
        EXPECT_EQ(counters.lostFrames, c.lostFrames) << c.images.front().first;
        EXPECT_EQ(counters.lostPackets, c.lostPackets);
        // Packets missing from the first image count twice, here and in the total: the last case
        // has 4 in both.
        EXPECT_EQ(counters.firstFrameLostPackets, c.firstFrameLost);
        EXPECT_EQ(counters.frameList, c.frameList);
        if (c.lostFrames != 0) {
            EXPECT_THAT(text, HasSubstr("\nDetected a missing frame! Current:"));
        }
    }
}

class SphinxRun : public SphinxFixture {
protected:
    void SetUp() override
    {
        SphinxFixture::SetUp();
        LegacyParameters& p = legacyParameters;
        p.iterationTime = 0; // a few milliseconds of images per step
        // Start lies above stop on purpose, so that a run has to swap the two. The exposure of 50
        // is longer than the shortest line time of 35 and has to be reduced by the run.
        p.startLineTime = 55.0;
        p.stopLineTime = 35.0;
        p.lineTimeStep = 10.0;
        p.exposureTime = 50.0;
    }

    // Runs the source's life cycle; output and the result text are kept.
    bool runSource(std::string& result)
    {
        const auto source = ::createSource("GevSphinxLib", {});
        // The expectation reports a missing source but does not stop the function; the test for
        // source in the chain below prevents the null access.
        EXPECT_TRUE(source);
        StdoutCapture out;
        // Each stage runs only if the one before it succeeded, so a failing Init or Process also
        // skips Finish.
        const bool ok = source && source->Init() && source->Process(result) && source->Finish();
        // Stored for failed runs too, since the failure tests look for their messages in it. The
        // source is still alive here, so output from its destructor is not included.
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
    // The result is the bare file name with a time stamp. The log on disk carries the prefix CAM1_
    // in front of it.
    EXPECT_TRUE(std::regex_match(result, std::regex(R"(ubo_perf_test_\d{4}-\d\d-\d\d_\d\d_\d\d_\d\d\.csv)"))) << result;
    const LegacyParameters& p = legacyParameters;
    EXPECT_EQ(p.startLineTime, 35.0) << "start and stop swapped";
    EXPECT_EQ(p.stopLineTime, 55.0);
    // The exposure started at 50 and now lies below the shortest line time of the sweep, 35.
    EXPECT_EQ(p.exposureTime, 33.0);
    EXPECT_EQ(p.filterDriverVersion[0], 2);
    EXPECT_EQ(p.filterDriverVersion[1], 0x41);
    EXPECT_EQ(SphinxSim::openCameraCount(), 0u) << "camera closed after the run";

    const auto rows = logRows(dir() / ("CAM1_" + result));
    // Both ends belong to the sweep: 35, 45 and 55.
    ASSERT_EQ(rows.size(), 3u);
    // The log writes its numbers with a decimal comma and four places.
    const char* times[] = {"35,0000\t", "45,0000\t", "55,0000\t"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].rfind(times[i], 0), 0u) << rows[i];
        // Turns the tabs into line breaks so that lines() can split the row into its fields. Field
        // 0 is the line time, 1 the frames and 2 the packets received.
        const auto fields = lines(std::regex_replace(rows[i], std::regex("\t"), "\n"));
        ASSERT_GE(fields.size(), 7u) << rows[i];
        EXPECT_GT(std::stoull(fields[1]), 0u) << "frames received";
        // A frame of 1024 bytes is smaller than one packet of 9000, so the quotient is 0 and the
        // row must show 0 packets however many frames arrived.
        EXPECT_EQ(std::stoull(fields[2]), std::stoull(fields[1]) * (1024 / 9000)) << "packets: integer division";
        EXPECT_EQ(fields[3], "0");
        const std::string bitmap = readFile(dir() / ("image0" + std::to_string(i + 1) + ".bmp"));
        // 54 bytes of bitmap headers, a palette of 256 entries of 4 bytes, and 64 x 16 pixels of
        // one byte: 2102 bytes.
        EXPECT_EQ(bitmap.size(), 54u + 1024u + 64u * 16u);
    }
    EXPECT_THAT(m_output, HasSubstr("Creating Acquisition thread\n"));
    EXPECT_THAT(m_output, HasSubstr("-------------- Stopping Test ----------------\n"));
    EXPECT_THAT(m_output, HasSubstr("[INFO] - Save image ok\n"));
    EXPECT_THAT(m_output, HasSubstr("\nUsing 45.000000  line time \n"));
}

// Every packet of every image is lost, so every fetch answers STATUS_GRAB_ERROR: the image was
// still delivered and counts as received. A frame of 4096 x 16 bytes takes many packets.
TEST_F(SphinxRun, ImagesWithMissingPacketsAreReceivedAndPacketsCountWholeFrames)
{
    useCameras("[[camera]]\n"
               "profile = \"linescan\"\n"
               "width = 4096\n"
               "height = 16\n"
               "pixel_format = \"Mono8\"\n"
               "line_time = 100.0\n"
               "packet_size = 1500\n"
               "packet_size_max = 1500\n"
               "[camera.faults]\n"
               "packet_error_rate = 1.0\n");
    ConsoleTestInput input;
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    // Read after the run, because the run itself settles the packet size. It must be above 0,
    // since it is the divisor below.
    const int64_t packetSize = legacyParameters.packetSize;
    ASSERT_GT(packetSize, 0);
    // Rounds down like the log does: a packet size of 1500 gives 65536 / 1500 = 43 packets per
    // frame.
    const uint64_t packetsPerFrame = 4096u * 16u / static_cast<uint64_t>(packetSize);
    // Makes sure the packet check means something here; with the small camera of the sweep test
    // the factor is 0.
    ASSERT_GT(packetsPerFrame, 1u);

    const auto rows = logRows(dir() / ("CAM1_" + result));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        const auto fields = lines(std::regex_replace(row, std::regex("\t"), "\n"));
        ASSERT_GE(fields.size(), 7u) << row;
        const uint64_t frames = std::stoull(fields[1]);
        EXPECT_GT(frames, 0u) << "images with missing packets are received: " << row;
        // The column is computed from whole frames, so it does not shrink although packets of
        // every frame are missing.
        EXPECT_EQ(std::stoull(fields[2]), frames * packetsPerFrame) << row;
        EXPECT_GT(std::stoull(fields[3]), 0u) << "lost packets: " << row;
        EXPECT_NE(fields[6], "0") << "first-frame lost packets: " << row;
    }
}

TEST_F(SphinxRun, LineRateModeAndUserBuffers)
{
    useCameras(SphinxTest::lineScanCamera());
    // This mode shows in the output: the line time is printed with "us", which the plain sweep
    // does not do.
    legacyParameters.useSwir = true;
    legacyParameters.userManagedBuffer = true;
    legacyParameters.ringBufferCount = 3;
    legacyParameters.useFilterDriver = false;
    ConsoleTestInput input;
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    EXPECT_THAT(m_output, HasSubstr("\nFilter Driver is NOT used.\n"));
    EXPECT_THAT(m_output, HasSubstr("\nUsing 35.000000 us line time \n"));
    // The image messages with a buffer index show that the run fetched through the user buffers.
    EXPECT_THAT(m_output, HasSubstr("[INFO] - Image: "));
    EXPECT_THAT(m_output, HasSubstr(", Index: "));
    EXPECT_EQ(logRows(dir() / ("CAM1_" + result)).size(), 3u);
}

TEST_F(SphinxRun, AKeyPressEndsEveryStepsAcquisitionButTheSweepGoesOn)
{
    useCameras(SphinxTest::lineScanCamera());
    legacyParameters.iterationTime = 600; // only the key can end a step
    ConsoleTestInput input;
    // The key has to come from another thread, because runSource() blocks this one until the sweep
    // is over.
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        input.type("q");
    });
    std::string result;
    const bool ok = runSource(result);
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    typist.join();
    ASSERT_TRUE(ok) << m_output;
    const auto rows = logRows(dir() / ("CAM1_" + result));
    ASSERT_EQ(rows.size(), 3u);
    // Starts at the second row. How many images the first step gets before the key arrives depends
    // on timing and is left open.
    for (int i = 1; i < 3; ++i) {
        // The line time and its tab, such as "45,0000\t", take 8 characters, so position 8 starts
        // the frame count. Including the tab tells 0 from a number that begins with 0.
        EXPECT_EQ(rows[i].substr(8, 2), "0\t") << "later steps acquire nothing: " << rows[i];
    }
    // A key left in the input would end the steps of the next run as well.
    EXPECT_EQ(_kbhit(), 0) << "the key that ended the run is consumed";

    // The next run, from a new record as the next test has it, is not ended by that key: it
    // acquires in every step.
    legacyParameters = LegacyParameters{};
    legacyParameters.iterationTime = 0;
    // Start and stop are in order this time, so the sweep covers the same three line times without
    // a swap.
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
        // Sets up one failure. It gets the fixture as a parameter, because the lambdas in the
        // table capture nothing.
        std::function<void(SphinxRun&)> arrange;
        std::string expectedOutput;
    };
    const Case cases[] = {
        {"no camera", [](SphinxRun& t) { t.useNoCamera(); }, "\nNo cameras found.\n"},
        {"camera number above the list",
         [](SphinxRun& t) {
             t.useCameras(SphinxTest::lineScanCamera());
             // The camera set holds a single camera, so number 4 lies past the end of the list.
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
         [](SphinxRun& t) { t.useCameras(SphinxTest::lineScanCamera("[camera.write_status]\nGevSCPSPacketSize = -112\n")); },
         "Press y(es) or n(o)\n"},
        {"step of zero",
         [](SphinxRun& t) {
             t.useCameras(SphinxTest::lineScanCamera());
             // With a step of 0 the sweep would stay at its first line time and not reach the stop
             // value.
             legacyParameters.lineTimeStep = 0.0;
         },
         "[ERROR] - Line time step must be greater than 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one test and SetUp() runs once, so library and parameters are reset
        // here. This has to come before arrange, or it would wipe out the failure just set up.
        SphinxSim::reset();
        legacyParameters = LegacyParameters{};
        c.arrange(*this);
        ConsoleTestInput input;
        input.closeInput(); // CI has no standard input
        // A recognisable value shows that a failed run leaves the caller's result untouched.
        std::string result = "unchanged";
        EXPECT_FALSE(runSource(result));
        EXPECT_EQ(result, "unchanged");
        EXPECT_THAT(m_output, HasSubstr(c.expectedOutput));
        // All of these failures are found before the acquisition thread exists, so there is none
        // to join.
        EXPECT_THAT(m_output, Not(HasSubstr("Creating Acquisition thread")));
        // Also holds for cases that fail after the camera was opened: the run has to close it on
        // the way out.
        EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
    }
}

TEST_F(SphinxRun, AFailingAcquisitionStartEndsTheThreadAndTheRunJoinsIt)
{
    useCameras(SphinxTest::lineScanCamera());
    // The fault stays in force for the whole run, so every step of the sweep meets it.
    SphinxSim::setCallStatus("GEVAcquisitionStart", SphinxLib::STATUS_BUSY);
    ConsoleTestInput input;
    input.closeInput();
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output; // the thread's result is not the run's
    EXPECT_THAT(m_output, HasSubstr("[ERROR] - GEVAcquisitionStart: STATUS_BUSY\n"));
    EXPECT_THAT(m_output, Not(HasSubstr("Save image")));
    // The log is created with its header even though no step delivers a row.
    EXPECT_TRUE(logRows(dir() / ("CAM1_" + result)).empty()) << "head only";
    EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
}

TEST_F(SphinxRun, LineTimesTheCameraRefusesAreSkipped)
{
    // Line times below 40 us are out of range: the first step writes no row and no image.
    useCameras(SphinxTest::lineScanCamera("line_time_min = 40.0\n"));
    ConsoleTestInput input;
    std::string result;
    ASSERT_TRUE(runSource(result)) << m_output;
    EXPECT_THAT(m_output, HasSubstr("\n!!!!!!!!!!!!!!!\nError setting line time to: 35.000000, trying next line time. Err = 32770\n"));
    const auto rows = logRows(dir() / ("CAM1_" + result));
    // The sweep covers 35, 45 and 55; the camera refuses 35, and the run goes on with the other
    // two.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rfind("45,0000\t", 0), 0u);
    // The bitmaps are numbered by what was saved, not by step: 45 gives image01 and 55 gives
    // image02, so the skipped step leaves no gap and image03 does not appear.
    EXPECT_TRUE(std::filesystem::exists(dir() / "image02.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "image03.bmp"));
}

} // namespace
