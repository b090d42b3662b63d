// A whole report composed from data built here, compared line by line, and the system
// information section's own cases.
#include "Report.h"
#include "ReportTestSupport.h"
#include "SystemInformation.h"
#include "pixel_formats/PixelFormats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <sstream>
#include <string>
#include <vector>

using namespace QV::PerformanceTest;

namespace {

// 2026-12-15 01:55:22 UTC.
constexpr std::time_t reportTime = 1797299722;

// The array reference lets the compiler take N from the field, so the cut follows the field's own
// size. strncpy writes no terminator when the text has N - 1 characters or more, which is why the
// last element is set by hand. A field of 4 given "12345" ends up holding "123".
template <std::size_t N>
void copyText(char (&field)[N], const char* text)
{
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// The overload for wide fields, picked by the element type. N and the count of wcsncpy are both in
// wchar_t elements, not bytes.
template <std::size_t N>
void copyText(wchar_t (&field)[N], const wchar_t* text)
{
    std::wcsncpy(field, text, N - 1);
    field[N - 1] = L'\0';
}

// The last seven arguments are integers that convert into one another silently, so a swapped pair
// still compiles. The second card below has mostly differing numbers (domain 1, bus 5, slot 0,
// function 1), which makes a mix-up visible in the report.
NetworkCardInfo makeCard(const wchar_t* name, const wchar_t* friendlyName, uint32_t domain, uint32_t bus, uint32_t slot,
                         uint32_t function, uint8_t version, uint8_t currentWidth, uint8_t maxWidth)
{
    NetworkCardInfo card{};
    copyText(card.name, name);
    copyText(card.friendlyName, friendlyName);
    card.pciDomain = domain;
    card.pciBus = bus;
    card.pciSlot = slot;
    card.pciFunction = function;
    card.pciVersion = version;
    card.currentLinkWidth = currentWidth;
    card.maxLinkWidth = maxWidth;
    return card;
}

// Gives a complete record that the whole report uses as it is and other tests spoil in one or two
// fields. It is returned by value, so a change made by one test does not reach the next.
SystemInformation makeSystemInformation()
{
    // The braces zero what is not filled in below, so unset texts are empty.
    SystemInformation info{};
    copyText(info.computerName, L"LAB-PC-7");
    copyText(info.osProductName, "Debian GNU/Linux 12 (bookworm)");
    copyText(info.osReleaseId, "12");
    copyText(info.osCurrentBuild, "6.1.0-18-amd64");
    info.networkCards[0] = makeCard(L"enp4s0", L"Intel Corporation Ethernet Controller X710", 0, 4, 0, 0, 3, 8, 8);
    info.networkCards[1] = makeCard(L"enp5s0f1", L"Intel Corporation I350 Gigabit", 1, 5, 0, 1, 4, 4, 8);
    // Must agree with the number of cards filled in above: the expected report has a block for
    // index 0 and one for index 1.
    info.nicCount = 2;
    return info;
}

// Serves both as the detected device at index 1 and as the tested device, so the same four lines
// occur twice in the expected report. The identifier is in neither place.
qviDeviceInfo makeDeviceInfo()
{
    qviDeviceInfo info{};
    copyText(info.name, "Mirel LS-4096");
    copyText(info.identifier, "SN0042");
    copyText(info.tlName, "Mirel Simulator");
    copyText(info.producerPath, "/opt/gentl/Mirel.cti");
    info.consistentSoftwarePackage = 1;
    return info;
}

// The first record supplies the frame properties, exposure time and stream parameters as well as
// its row. The second deliberately disagrees (99.0 us, 1 by 1, 9 buffers), so taking those values
// from the wrong record would break the comparison.
std::vector<Measurement> makeMeasurements()
{
    Measurement first = makeMeasurement();
    // Not quite 3, to show the rounding to two decimals: the row has 3.00.
    first.duration = 3.0000004;
    first.lineOrFrameTime = 20.0;
    first.defectStat = {0.0, 0, 0};
    first.gbitRate = 1.6384;

    // The later records contribute only their rows.
    Measurement second = makeMeasurement();
    // Read from this record, the Measurements title would say 01:55:32 instead of the expected
    // 01:55:22.
    second.startTime += 10;
    second.duration = 3.01;
    second.lineOrFrameTime = 15.5;
    second.timeFeature = "ExposureTime";
    second.exposureTime = 99.0;
    second.imagesReceived = 193.0;
    // The row shows the second value, 1, under Dropped and the first, 2, under Underrun, the
    // reverse of their order here. Distinct numbers keep such columns from being confused.
    second.stat = {2, 1, 193, 23160, 3};
    second.firstFrameStat.networkPacketsError = 1;
    second.defectStat = {2.0, 1, 5};
    second.gbitRate = 2.1234;
    second.imgInfo = {1, 1, 1, 3, QV::Pfnc::RGB8};
    second.streamParameters = {{"Number of Buffers", "9"}};

    Measurement third = makeMeasurement();
    third.duration = 2.5;
    third.lineOrFrameTime = 100000.0;
    third.imagesReceived = 12345678901.0; // wider than its column: written in full
    // All zero while imagesReceived is not: the expected Acquired cell still holds 12345678901, so
    // that column follows imagesReceived and not this structure.
    third.stat = {0, 0, 0, 0, 0};
    // The expected cell is -1/0/0, so a negative value is printed like any other, not hidden or
    // replaced.
    third.defectStat = {-1.0, 0, 0};
    third.gbitRate = 0.0;
    return {first, second, third};
}

// The sections in the order of the report, reading the SDK through the readers given.
std::string composeReport(const SystemInformation& systemInformation, const std::vector<Measurement>& measurements)
{
    // The sections are appended to one stream, so the order of the calls below is the order of the
    // lines in expectedReport.
    std::stringstream report;
    writeReportHeader(report, reportTime);
    // Given with the width first but expected in key order: height, reportFileDir, width.
    writeStartupOptions(report, {{"--width", "4096"}, {"--height", "1024"}, {"--reportFileDir", "out"}});
    // This reader leaves the four version parts as it received them, and the report then says that
    // the driver file was not found.
    writeSystemInformation(report, systemInformation, reportTime,
                           [](const wchar_t*, uint32_t&, uint32_t&, uint32_t&, uint32_t&) {});
    // Five different numbers, so that 3.1.0.22.7 also proves the order of the parts.
    writeLibraryVersion(report, [](uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e) {
        *a = 3;
        *b = 1;
        *c = 0;
        *d = 22;
        *e = 7;
        return QVI_ERR_SUCCESS;
    });
    qviDeviceList discovery{};
    discovery.count = 2;
    writeDetectedDevices(report, discovery, [](uint32_t index, qviDeviceInfo* info) {
        // A device that cannot be read gets an error line with its index, and the listing goes on:
        // index 1 still has its full block.
        if (index == 0) {
            return QVI_ERR_INVALID_HANDLE;
        }
        *info = makeDeviceInfo();
        return QVI_ERR_SUCCESS;
    });
    // The pairs come out sorted by key in byte order, so FPGA precedes Firmware because a capital
    // P sorts before a small i.
    writeTestedDevice(report, makeDeviceInfo(),
                      {{"Sensor File Version", "0815"},
                       {"Package Version", "1.7.0"},
                       {"FPGA Version", "n.n."},
                       {"Firmware Version", "2.4.1"}});
    writeMeasurements(report, measurements, "Mono8");
    writeReportFooter(report, "out/QVI_Performance_Report_Tue_Dec_15_01.55.22_2026.csv");
    return report.str();
}

// One entry for each line, without its line end but with its trailing tab. Table rows are two
// adjacent literals that join into one entry, so a comma between them would add a line and a comma
// lost elsewhere would merge two. Cells are padded to the width of their heading: 3.00 takes 12
// characters under "Duration [s]".
const std::vector<std::string> expectedReport = {
    "#############\tQuarvel Performance Measurement Report V 2.0\tTue Dec 15 01:55:22 2026\t",
    "\t",
    "Version Info\tDetailed Hash Info: REVISION\t",
    "\t",
    "Startup Options\t",
    " --height 1024 --reportFileDir out --width 4096\t",
    "\t",
    "#############\tSystem Information\t",
    "\t",
    "Test was run on computer: \tLAB-PC-7\t",
    "Time: \tTue Dec 15 01:55:22 2026\t",
    "OS: \tDebian GNU/Linux 12 (bookworm)\t   Release: \t12\t   Build:\t6.1.0-18-amd64\t",
    "Performance Test Tool Version: TBD out of revision info file\t",
    "Intel driver file C:\\Windows\\System32\\drivers\\ixn68x64.sys was not found.\t",
    "\t",
    "#############\tConnected NICs:\t",
    "\t",
    "#############\tNIC Index\t0\t",
    "\t",
    "Nameenp4s0\tUser Friendly name: Intel Corporation Ethernet Controller X710\t",
    "PCI info: domain:\t0\tbus: \t4\tslot: \t0\tfunc: \t0\t",
    "Current PCI-Config: Version: \t3\tCurrent link width: \t8\tMax. link width:\t8\t",
    "\t",
    "#############\tNIC Index\t1\t",
    "\t",
    "Nameenp5s0f1\tUser Friendly name: Intel Corporation I350 Gigabit\t",
    "PCI info: domain:\t1\tbus: \t5\tslot: \t0\tfunc: \t1\t",
    "Current PCI-Config: Version: \t4\tCurrent link width: \t4\tMax. link width:\t8\t",
    "\t",
    "QVI Version\t3.1.0.22.7\t",
    "Number of Detected Devices\t2\t",
    "Error Reading Device Info\t0\t",
    "\t",
    "#############\tAvailabe Device, Index\t1\t",
    "\t",
    "Name\tMirel LS-4096\t",
    "TL Name\tMirel Simulator\t",
    "Full Path\t/opt/gentl/Mirel.cti\t",
    "Consistent Camera Software Package\t1\t",
    "\t",
    "#############\tTested Device\t",
    "\t",
    "Name\tMirel LS-4096\t",
    "TL Name\tMirel Simulator\t",
    "Full Path\t/opt/gentl/Mirel.cti\t",
    "Consistent Camera Software Package\t1\t",
    "FPGA Version\tn.n.\t",
    "Firmware Version\t2.4.1\t",
    "Package Version\t1.7.0\t",
    "Sensor File Version\t0815\t",
    "\t",
    "#############\tFrame Properties\t",
    "\t",
    "Width\t4096\tHeight\t1024\tChannels\t1\tPixel Format\tMono8\t",
    "Exposure Time:    10.0 [us]\t",
    "Stream Parameter Set\t",
    "Filter Driver\t0\t",
    "Number of Buffers\t5\t",
    "Packet Size\t8192\t",
    "Used Feature for Time Setup: \tAcquisitionLineTime\t",
    "\t",
    "#############\tMeasurements\tStarted\tTue Dec 15 01:55:22 2026\t",
    "\t",
    "Duration [s]\tLine/Frame Time [us]\tAcquired\tDropped\tUnderrun\tCorrupted (N/Min/Max)\t"
    "Packets OK\tPackets Error\tFirst Frame Packets Error\tGBit/s\t\t",
    "3.00        \t20.00               \t150     \t0      \t0       \t0/0/0                \t"
    "18000     \t0            \t0                        \t1.64  \t\t",
    "3.01        \t15.50               \t193     \t1      \t2       \t2/1/5                \t"
    "23160     \t3            \t1                        \t2.12  \t\t",
    "2.50        \t100000.00           \t12345678901\t0      \t0       \t-1/0/0               \t"
    "0         \t0            \t0                        \t0.00  \t\t",
    "\t",
    "#############\tPerformance Report File\t",
    "\t",
    "out/QVI_Performance_Report_Tue_Dec_15_01.55.22_2026.csv\t",
    "\t",
    "#############\tPerformance Measurement Successfully Finished\t",
};

TEST(ReportWhole, RunWithThreeMeasurementsMatchesLineByLine)
{
    // Must exist before the report is composed, as the expected times are in UTC.
    UtcTimeZone utc;
    TestSupport::StdoutCapture capturedOut;
    const std::string text = composeReport(makeSystemInformation(), makeMeasurements());
    const std::string console = capturedOut.take();

    ASSERT_FALSE(text.empty());
    // Checked on the text itself, because splitLines gives the same lines whether or not the last
    // one is terminated.
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = splitLines(text);
    // Fatal on purpose: the loop below indexes both vectors with the same number.
    ASSERT_EQ(lines.size(), expectedReport.size());
    // The revision is the build's own.
    EXPECT_THAT(lines[2], testing::MatchesRegex("Version Info\tDetailed Hash Info: ([0-9a-f]{7,}(-dirty)?|unknown)\t"));
    // With the revision checked by pattern, the placeholder is put in its place so that the loop
    // can compare this line like the others.
    lines[2] = expectedReport[2];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], expectedReport[i]) << "line " << i + 1;
    }

    // The console shows every line followed by an empty line.
    std::string echoed;
    // Rebuilt from the report itself, so a report of "a" and "b" must appear on the console as a,
    // blank, b, blank.
    for (const auto& line : splitLines(text)) {
        echoed += line + "\n\n";
    }
    EXPECT_EQ(console, echoed);
}

TEST(ReportSystemInformation, DriverLineShowsTheVersionWhenFound)
{
    struct Case {
        uint32_t version[4];
        const char* line;
    };
    const Case cases[] = {
        {{12, 19, 300, 4},
         "Intel driver file C:\\Windows\\System32\\drivers\\ixn68x64.sys was found. Version: "
         "\t12.19.300.4\t"},
        {{0, 0, 0, 1},
         "Intel driver file C:\\Windows\\System32\\drivers\\ixn68x64.sys was found. Version: "
         "\t0.0.0.1\t"},
        {{0, 0, 0, 0}, "Intel driver file C:\\Windows\\System32\\drivers\\ixn68x64.sys was not found.\t"},
    };
    for (const auto& c : cases) {
        std::stringstream report;
        std::wstring askedFor;
        TestSupport::StdoutCapture capturedOut;
        // An empty record has no cards, which makes the section short enough to index. The local
        // time line is at index 4 and is not compared, so the time zone need not be fixed here.
        writeSystemInformation(report, SystemInformation{}, reportTime,
                               [&](const wchar_t* path, uint32_t& a, uint32_t& b, uint32_t& d, uint32_t& e) {
                                   askedFor = path;
                                   a = c.version[0];
                                   b = c.version[1];
                                   d = c.version[2];
                                   e = c.version[3];
                               });
        capturedOut.take();
        EXPECT_EQ(askedFor, L"C:\\Windows\\System32\\drivers\\ixn68x64.sys");
        const auto lines = splitLines(report.str());
        // Blank, title, blank, five lines from computer name to driver, blank, card title, blank:
        // 11 lines, with the driver at index 7.
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_EQ(lines[7], c.line);
        // No card: the title, one blank line and nothing more.
        EXPECT_EQ(lines[9], "#############\tConnected NICs:\t");
        EXPECT_EQ(lines[10], "\t");
    }
}

// The counts add up the parts finished before the failure: 3 lines of heading, 7 up to the card
// title, 6 for a complete card and 3 that open the next. A bad name on the second card thus leaves
// 3 + 7 + 6 + 3 = 19 lines.
TEST(ReportSystemInformation, UnconvertibleNameEndsTheSectionBeforeItsLine)
{
    struct Case {
        const char* name;
        void (*spoil)(SystemInformation&);
        std::size_t linesWritten;
    };
    const Case cases[] = {
        {"computer name", [](SystemInformation& s) { copyText(s.computerName, L"Pc\u00e9"); }, 3},
        {"card name", [](SystemInformation& s) { copyText(s.networkCards[1].name, L"eth\u00e9"); }, 3 + 7 + 6 + 3},
        {"friendly name", [](SystemInformation& s) { copyText(s.networkCards[0].friendlyName, L"\u00e9"); }, 3 + 7 + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one spoiled name cannot cause the failure expected of the
        // next.
        SystemInformation info = makeSystemInformation();
        c.spoil(info);
        std::stringstream report;
        TestSupport::StdoutCapture capturedOut;
        try {
            writeSystemInformation(report, info, reportTime,
                                   [](const wchar_t*, uint32_t&, uint32_t&, uint32_t&, uint32_t&) {});
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Illegal byte sequence");
        }
        capturedOut.take();
        // splitLines also keeps an unterminated last line, so a line begun before the name failed
        // to convert would raise this count.
        EXPECT_EQ(splitLines(report.str()).size(), c.linesWritten);
    }
}

TEST(ReportSystemInformation, NamesFillingTheirWholeFieldAreNotReadBeyondIt)
{
    SystemInformation info = makeSystemInformation();
    // Fills every element and leaves no terminator, so the writer has to stop at the field's size.
    // wmemset counts elements, while the memset below counts bytes.
    std::wmemset(info.computerName, L'x', std::size(info.computerName));
    std::memset(info.osProductName, 'p', sizeof info.osProductName);
    std::stringstream report;
    TestSupport::StdoutCapture capturedOut;
    writeSystemInformation(report, info, reportTime, [](const wchar_t*, uint32_t&, uint32_t&, uint32_t&, uint32_t&) {});
    capturedOut.take();
    const auto lines = splitLines(report.str());
    // The lengths 512 here and 260 below are those of the two fields and must change with them.
    EXPECT_EQ(lines[3], "Test was run on computer: \t" + std::string(512, 'x') + "\t");
    EXPECT_EQ(lines[5], "OS: \t" + std::string(260, 'p') + "\t   Release: \t12\t   Build:\t6.1.0-18-amd64\t");
}

} // namespace
