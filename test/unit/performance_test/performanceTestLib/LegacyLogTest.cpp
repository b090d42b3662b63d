// The legacy log's head, rows and name, and the bitmap files of the GigE Vision library path.
#include "LegacyLog.h"

#include "BmpWriter.h"
#include "LegacyLogName.h"
#include "SphinxTestSupport.h"
#include "pixel_formats/PixelFormats.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace QV::PerformanceTest;
using SphinxTest::readFile;
using SphinxTest::SphinxFixture;
using SphinxTest::StdoutCapture;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

uint32_t u32At(const std::string& bytes, std::size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

uint16_t u16At(const std::string& bytes, std::size_t at)
{
    uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

TEST(SphinxLegacyLogRow, FieldsWithDecimalCommasAndFrameList)
{
    LegacyLogRow row;
    row.lineTime = 45.0;
    row.framesReceived = 1000;
    row.packets = 4000;
    row.packetsLost = 5;
    row.framesLost = 1;
    row.gbitRate = legacyGbitRate(8, 1, 2048, 1000, 6000);
    appendFrameListEntry(row.frameList, 1, 3);
    appendFrameListEntry(row.frameList, 2, 2);
    EXPECT_EQ(formatLegacyLogRow(row), "45,0000\t1000\t4000\t5\t1\t0,0027\t0\t[1:3], [2:2], \n");

    LegacyLogRow empty;
    empty.lineTime = 35.5;
    empty.gbitRate = 1.23456;
    EXPECT_EQ(formatLegacyLogRow(empty), "35,5000\t0\t0\t0\t0\t1,2346\t0\t\n");
    EXPECT_EQ(legacyGbitRate(8, 16, 64, 10, 0), 0.0) << "no time measured";
}

TEST(SphinxLegacyLogName, PatternOfTheLocalTime)
{
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 1;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    EXPECT_EQ(legacyLogFileName(std::mktime(&local)), "ubo_perf_test_2024-03-01_14_05_09.csv");
}

class SphinxLegacyLog : public SphinxFixture {
protected:
    std::shared_ptr<Deprecated::Device> device()
    {
        auto d = std::make_shared<Deprecated::SDevice>();
        std::strcpy(d->record.cameraText1, "Mirel");
        std::strcpy(d->record.cameraText2, "SimCam L64");
        std::strcpy(d->record.cameraText3, "3.2.0");
        std::strcpy(d->record.serialNumber, "SIML00042");
        std::strcpy(d->DevicePackageVersion, "3.2.0.17");
        std::strcpy(d->DeviceFirmwareVersion, "3.2.0");
        std::strcpy(d->DeviceFPGAVersion, "1.4.2");
        std::strcpy(d->DeviceSensorFileVersion, "1.0.5");
        d->DevicePackageConsistency = 1;
        return d;
    }
    SystemInformation info()
    {
        SystemInformation i{};
        std::wcscpy(i.computerName, L"bench-pc");
        std::strcpy(i.osProductName, "Debian GNU/Linux 12");
        std::strcpy(i.osReleaseId, "12");
        std::strcpy(i.osCurrentBuild, "6.1.0");
        i.nicCount = 1;
        std::wcscpy(i.networkCards[0].name, L"eth1");
        std::wcscpy(i.networkCards[0].friendlyName, L"Mirel X540");
        i.networkCards[0].pciBus = 3;
        i.networkCards[0].pciVersion = 3;
        i.networkCards[0].currentLinkWidth = 4;
        i.networkCards[0].maxLinkWidth = 8;
        return i;
    }
};

TEST_F(SphinxLegacyLog, HeadDescribesComputerCameraAndSettings)
{
    LegacyParameters& p = legacyParameters;
    p.width = 64;
    p.height = 16;
    p.packetSize = 9000;
    p.bitsPerPixel = 8;
    p.pixelFormat = QV::Pfnc::Mono8;
    p.ringBufferCount = 16;
    p.heartBeatRate = 3000;
    p.iterationTime = 2;
    p.filterDriverVersion[0] = 2;
    p.filterDriverVersion[1] = 0x31;
    const auto path = dir() / "CAM1_log.csv";
    writeLegacyLogHeader(path.c_str(), info(), device());
    p.legacyLog.close();
    const std::string text = readFile(path);
    EXPECT_THAT(text, StartsWith("sep=\t \nTest was run on computer: bench-pc\nTime: "));
    EXPECT_THAT(text, HasSubstr("\n\nOS: Debian GNU/Linux 12   Release: 12   Build: 6.1.0\n"
                                "Vantrel test Tool Version: TBD out of revision info file\n"
                                "Intel driver file C:\\Windows\\System32\\drivers\\ixn68x64.sys was not found.\n"
                                "Connected NICs:\n"
                                "No.0: eth1(Mirel X540)\n"
                                "PCI info: domain:0  bus: 3  slot: 0  func: 0\n"
                                "Current PCI-Config: Version: 3  Current link width: 4  Max. link width:8\n\n"
                                "Buffer is managed by SphinxLib itself.\n"
                                "\nTest results:\n"
                                "Used Camera: Mirel SimCam L64 3.2.0   SerialNo.: SIML00042\n"
                                "Package consistency: 1  Package Version: 3.2.0.17   Firmware Version: 3.2.0   "
                                "FPGA version: 1.4.2   Sensor file description: 1.0.5\n"
                                "Exposure time: 16\tSingle Test duration:2\tImage height: 16\tImage width: 64\t"
                                "Packet size 9000\tBPP: 8\tPixel format: 0x1080001\tRing buffer count: 16\t"
                                "Filter Driver: 2.3.1\tHeart beat rate: 3000\n\n"
                                "Line Time\t#Received Frames\t#Packets\t#Packets lost\t#Frames lost\tGBit/s\t"
                                "#PacketLostInFirstFrame\t[Frame: #Packet lost]\n"));
}

TEST_F(SphinxLegacyLog, NoCardsAndUserBuffers)
{
    SystemInformation none = info();
    none.nicCount = 0;
    legacyParameters.userManagedBuffer = true;
    const auto path = dir() / "log.csv";
    writeLegacyLogHeader(path.c_str(), none, device());
    legacyParameters.legacyLog.close();
    EXPECT_THAT(readFile(path), HasSubstr("Connected NICs:\nBuffer is managed by user.\n"));
}

TEST_F(SphinxLegacyLog, ALogStillOpenOrAnUnwritablePathIsReported)
{
    const auto first = dir() / "first.csv";
    EXPECT_EQ(writeLegacyLogHeader(first.c_str(), info(), device()), first.string());
    const auto second = dir() / "second.csv";
    {
        StdoutCapture out;
        EXPECT_EQ(writeLegacyLogHeader(second.c_str(), info(), device()), "");
        const std::string text = out.text();
        EXPECT_THAT(text, StartsWith("\n!!!!!!!!!!!!!!\nCould not create logfile: " + second.string() + "\nError:"));
        EXPECT_THAT(text, HasSubstr("[ERROR] - Could not create logfile " + second.string() +
                                    ": a log of an earlier run is still open\n"));
    }
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_FALSE(legacyParameters.legacyLog.good()) << "no rows reach the earlier log";
    legacyParameters = LegacyParameters{};
    const auto unwritable = dir() / "missing" / "log.csv";
    StdoutCapture out;
    EXPECT_EQ(writeLegacyLogHeader(unwritable.c_str(), info(), device()), "");
    const std::string text = out.text();
    EXPECT_THAT(text, HasSubstr("Could not create logfile: " + unwritable.string()));
    EXPECT_THAT(
        text, HasSubstr("[ERROR] - Could not create logfile " + unwritable.string() + ": No such file or directory\n"));
    EXPECT_FALSE(legacyParameters.legacyLog.is_open());
}

// A log is created exclusively: a taken name gets "_2", "_3", ... before ".csv", and the log
// that had the name keeps its head and its rows.
TEST_F(SphinxLegacyLog, ATakenNameGetsTheNextFreeSuffix)
{
    const auto path = dir() / "CAM1_log.csv";
    ASSERT_EQ(writeLegacyLogHeader(path.c_str(), info(), device()), path.string());
    LegacyParameters firstRun = std::move(legacyParameters);
    legacyParameters = LegacyParameters{};
    EXPECT_EQ(writeLegacyLogHeader(path.c_str(), info(), device()), (dir() / "CAM1_log_2.csv").string());
    legacyParameters = LegacyParameters{};
    std::filesystem::create_directory(dir() / "CAM1_log_3.csv"); // any entry takes a name
    EXPECT_EQ(writeLegacyLogHeader(path.c_str(), info(), device()), (dir() / "CAM1_log_4.csv").string());
    legacyParameters = LegacyParameters{};

    LegacyLogRow row;
    row.lineTime = 35.0;
    ASSERT_TRUE(writeLegacyLogRow(firstRun.legacyLog, path.string(), row));
    ASSERT_TRUE(closeLegacyLog(firstRun.legacyLog, path.string()));
    const std::string first = readFile(path);
    EXPECT_THAT(first, StartsWith("sep=\t \n"));
    EXPECT_THAT(first, testing::EndsWith("[Frame: #Packet lost]\n35,0000\t0\t0\t0\t0\t0,0000\t0\t\n"));
    EXPECT_THAT(readFile(dir() / "CAM1_log_2.csv"), StartsWith("sep=\t \n"));
}

// The log is written through the file it created: a link put at its name meanwhile is not
// written through, and the log's own file gets every row.
TEST_F(SphinxLegacyLog, ALinkSwappedInAtTheLogsNameIsNotWrittenThrough)
{
    const auto path = dir() / "CAM1_log.csv";
    ASSERT_EQ(writeLegacyLogHeader(path.c_str(), info(), device()), path.string());
    const auto moved = dir() / "moved.csv";
    std::filesystem::rename(path, moved);
    std::ofstream(dir() / "victim") << "someone else's file";
    std::filesystem::create_symlink(dir() / "victim", path);

    LegacyLogRow row;
    row.lineTime = 35.0;
    ASSERT_TRUE(writeLegacyLogRow(legacyParameters.legacyLog, path.string(), row));
    ASSERT_TRUE(closeLegacyLog(legacyParameters.legacyLog, path.string()));
    EXPECT_EQ(readFile(dir() / "victim"), "someone else's file");
    EXPECT_THAT(readFile(moved), testing::EndsWith("\n35,0000\t0\t0\t0\t0\t0,0000\t0\t\n"));
}

// Writes that fail (a log on a full device) and a close that cannot flush are reported with
// the log's path and the reason.
TEST_F(SphinxLegacyLog, RowsAndCloseThatFailNameThePathAndTheReason)
{
    LegacyLogFile log;
    ASSERT_TRUE(SphinxTest::openLogForTest(log, "/dev/full"));
    LegacyLogRow row;
    {
        StdoutCapture out;
        EXPECT_FALSE(writeLegacyLogRow(log, "/dev/full", row));
        EXPECT_EQ(out.text(), "[ERROR] - Could not write logfile /dev/full: No space left on device\n");
    }
    log.close();
    log.clear();
    ASSERT_TRUE(SphinxTest::openLogForTest(log, "/dev/full"));
    log << "buffered, flushed by the close";
    {
        StdoutCapture out;
        EXPECT_FALSE(closeLegacyLog(log, "/dev/full"));
        EXPECT_EQ(out.text(), "[ERROR] - Could not close logfile /dev/full: No space left on device\n");
    }
    StdoutCapture out;
    EXPECT_TRUE(closeLegacyLog(log, "/dev/full")) << "nothing open, nothing to close";
    EXPECT_FALSE(writeLegacyLogRow(log, "x.csv", row));
    EXPECT_EQ(out.text(), "[ERROR] - Could not write logfile x.csv: the log is not open\n");
}

// Files of this process cannot grow beyond limit bytes while an object lives: a write beyond
// it writes what fits and then fails with "File too large", as a write to a disk that fills up
// does with "No space left on device". SIGXFSZ is ignored meanwhile, so the write fails instead
// of ending the process. Standard output goes into a pipe meanwhile, which the limit does not
// hold back as it would the file that the usual capture writes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        std::fflush(stdout);
        m_savedStdout = dup(STDOUT_FILENO);
        int fds[2];
        if (m_savedStdout < 0 || pipe(fds) != 0) {
            return;
        }
        m_console = fds[0];
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedAction = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{limit, m_saved.rlim_max};
        m_set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { (void)lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set() const { return m_set; }

    // Lifts the limit and returns what was printed meanwhile (a few lines: the pipe holds them).
    std::string lift()
    {
        if (m_console < 0) {
            return {};
        }
        std::fflush(stdout);
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedAction);
        dup2(m_savedStdout, STDOUT_FILENO);
        close(m_savedStdout);
        std::string printed;
        char chunk[512];
        ssize_t count = 0;
        while ((count = read(m_console, chunk, sizeof chunk)) > 0) {
            printed.append(chunk, static_cast<std::size_t>(count));
        }
        close(m_console);
        m_console = -1;
        return printed;
    }

private:
    int m_savedStdout = -1;
    int m_console = -1;
    rlimit m_saved{};
    void (*m_savedAction)(int) = SIG_DFL;
    bool m_set = false;
};

// A head that cannot be written whole, from its first byte or in its middle, names the reason;
// the log, which holds no measurement, is removed and the run goes on without it.
TEST_F(SphinxLegacyLog, AHeadThatCannotBeWrittenNamesTheReasonAndLeavesNoLog)
{
    for (const rlim_t limit : {rlim_t{0}, rlim_t{200}}) {
        SCOPED_TRACE(limit);
        legacyParameters = LegacyParameters{};
        const auto path = dir() / "CAM1_log.csv";
        FileSizeLimit full(limit);
        ASSERT_TRUE(full.set());
        const std::string created = writeLegacyLogHeader(path.c_str(), info(), device());
        const std::string printed = full.lift();
        EXPECT_EQ(created, "");
        EXPECT_EQ(printed, "[ERROR] - Could not write logfile " + path.string() + ": File too large\n");
        EXPECT_FALSE(legacyParameters.legacyLog.is_open());
        EXPECT_FALSE(std::filesystem::exists(path)) << "no empty or cut log";
    }
}

// A name that the locale cannot show ends the head, and the run, by its exception: the log
// with its head cut there is removed too.
TEST_F(SphinxLegacyLog, AHeadEndedByANameTheLocaleCannotShowLeavesNoLog)
{
    SystemInformation unshowable = info();
    std::wcscpy(unshowable.networkCards[0].friendlyName, L"Mirel \u00e9");
    const auto path = dir() / "CAM1_log.csv";
    EXPECT_THROW(writeLegacyLogHeader(path.c_str(), unshowable, device()), std::logic_error);
    EXPECT_FALSE(legacyParameters.legacyLog.is_open());
    EXPECT_FALSE(std::filesystem::exists(path)) << "no cut log";
}

// A row that cannot be written whole names the reason, and the log keeps its head and the whole
// rows before it: no cut row, whose numbers would be wrong, stays at its end.
TEST_F(SphinxLegacyLog, ARowCutShortIsTakenBackAndNamesTheReason)
{
    const auto path = dir() / "CAM1_log.csv";
    ASSERT_EQ(writeLegacyLogHeader(path.c_str(), info(), device()), path.string());
    LegacyLogRow row;
    row.lineTime = 35.0;
    row.framesReceived = 1000;
    ASSERT_TRUE(writeLegacyLogRow(legacyParameters.legacyLog, path.string(), row));
    const std::string kept = readFile(path);
    ASSERT_THAT(kept, testing::EndsWith("\n35,0000\t1000\t0\t0\t0\t0,0000\t0\t\n"));

    row.lineTime = 45.0;
    FileSizeLimit full(kept.size() + 9); // "45,0000\t1" fits, "000" does not
    ASSERT_TRUE(full.set());
    const bool written = writeLegacyLogRow(legacyParameters.legacyLog, path.string(), row);
    const std::string printed = full.lift();
    EXPECT_FALSE(written);
    EXPECT_EQ(printed, "[ERROR] - Could not write logfile " + path.string() + ": File too large\n");
    EXPECT_TRUE(closeLegacyLog(legacyParameters.legacyLog, path.string()));
    EXPECT_EQ(readFile(path), kept);
}

TEST_F(SphinxLegacyLog, EightBitBitmapHasPaletteAndPaddedBottomUpRows)
{
    std::vector<uint8_t> pixels(1001 * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i / 1001 + 1); // row 0 all 1, row 1 all 2
    }
    ASSERT_EQ(saveImageAsBmp("image01.bmp", 1001, 2, 8, pixels.data()), bmpSaved);
    const std::string bytes = readFile("image01.bmp");
    ASSERT_EQ(bytes.size(), 54u + 1024u + 2u * 1004u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(u32At(bytes, 2), bytes.size());
    EXPECT_EQ(u32At(bytes, 10), 1078u);
    EXPECT_EQ(u32At(bytes, 14), 40u);
    EXPECT_EQ(u32At(bytes, 18), 1001u);
    EXPECT_EQ(u32At(bytes, 22), 2u);
    EXPECT_EQ(u16At(bytes, 26), 1);
    EXPECT_EQ(u16At(bytes, 28), 8);
    EXPECT_EQ(u32At(bytes, 34), 2u * 1004u);
    EXPECT_EQ(u32At(bytes, 46), 256u);
    EXPECT_EQ(u32At(bytes, 50), 256u);
    EXPECT_EQ(u32At(bytes, 54 + 4 * 200), 0x00C8C8C8u) << "grey palette";
    EXPECT_EQ(bytes[1078], 2) << "last row first";
    EXPECT_EQ(bytes[1078 + 1001], 0) << "padding";
    EXPECT_EQ(bytes[1078 + 1004], 1);
}

// A bitmap is written beside its name and renamed over it: the name holds the old bitmap or the
// whole new one, a link at the name is replaced rather than written through, and a failure
// leaves neither a temporary file nor a changed old one.
TEST_F(SphinxLegacyLog, ABitmapReplacesTheOldOneWholeOrNotAtAll)
{
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::ofstream("image01.bmp") << "old bitmap";
    std::ofstream("victim") << "someone else's file";
    std::filesystem::create_symlink(dir() / "victim", "image02.bmp");
    std::filesystem::create_directory("image03.bmp");

    ASSERT_EQ(saveImageAsBmp("image01.bmp", 4, 1, 24, rgb), bmpSaved);
    EXPECT_EQ(readFile("image01.bmp").size(), 54u + 12u);
    ASSERT_EQ(saveImageAsBmp("image02.bmp", 4, 1, 24, rgb), bmpSaved);
    EXPECT_FALSE(std::filesystem::is_symlink("image02.bmp"));
    EXPECT_EQ(readFile("victim"), "someone else's file");
    EXPECT_EQ(saveImageAsBmp("image03.bmp", 4, 1, 24, rgb), bmpCannotOpen);
    EXPECT_EQ(saveImageAsBmp("image01.bmp", 4, 1, 24, nullptr), bmpWriteFailed);
    EXPECT_EQ(readFile("image01.bmp").size(), 54u + 12u) << "the old bitmap stays";

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"image01.bmp", "image02.bmp", "image03.bmp", "victim"}));
}

TEST_F(SphinxLegacyLog, OtherDepthsAndFailures)
{
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(saveImageAsBmp("rgb.bmp", 4, 1, 24, rgb), bmpSaved);
    std::string bytes = readFile("rgb.bmp");
    ASSERT_EQ(bytes.size(), 54u + 12u);
    EXPECT_EQ(u32At(bytes, 10), 54u);
    EXPECT_EQ(u32At(bytes, 46), 0u);
    EXPECT_EQ(bytes.substr(54), std::string(reinterpret_cast<const char*>(rgb), 12)) << "colours as delivered";

    const uint16_t mono16[3] = {0x1234, 0xAB00, 0xFFFF};
    ASSERT_EQ(saveImageAsBmp("mono16.bmp", 3, 1, 16, reinterpret_cast<const uint8_t*>(mono16)), bmpSaved);
    bytes = readFile("mono16.bmp");
    ASSERT_EQ(bytes.size(), 54u + 1024u + 4u);
    EXPECT_EQ(u16At(bytes, 28), 8);
    EXPECT_EQ(u32At(bytes, 46), 0u) << "colours used follow the caller's 16 bits";
    EXPECT_EQ(bytes.substr(1078, 3), "\x12\xAB\xFF");
    EXPECT_EQ(bmpSourceBytes(3, 1, 16), 6u);

    EXPECT_EQ(saveImageAsBmp((dir() / "missing" / "x.bmp").c_str(), 4, 1, 24, rgb), bmpCannotOpen);
    EXPECT_FALSE(std::filesystem::exists(dir() / "missing"));
    EXPECT_EQ(saveImageAsBmp("null.bmp", 4, 1, 24, nullptr), bmpWriteFailed);
    ASSERT_EQ(saveImageAsBmp("empty.bmp", 4, 0, 24, nullptr), bmpSaved);
    EXPECT_EQ(readFile("empty.bmp").size(), 54u);
}

} // namespace
