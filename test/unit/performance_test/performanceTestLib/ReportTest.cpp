// The report's file name, line rule and the sections that need no camera SDK.
#include "Report.h"

#include "ReportTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace QV::PerformanceTest;
namespace fs = std::filesystem;

namespace {

// 2026-12-15 01:55:22 and 2026-12-05 09:03:07 UTC.
constexpr std::time_t tuesdayDec15 = 1797299722;
// Day, hour, minute and second are all below 10 here, which shows the two kinds of padding: a
// blank for the day, zeros for the time.
constexpr std::time_t saturdayDec5 = 1796461387;

TEST(ReportPath, StampIsTheDateTextWithUnderscoresAndFullStops)
{
    // The expected texts are in UTC, so the time zone is fixed for the test. Otherwise they would
    // depend on the machine's setting.
    UtcTimeZone utc;
    struct Case {
        std::time_t time;
        const char* dateText;
        const char* stamp;
    };
    const Case cases[] = {
        {tuesdayDec15, "Tue Dec 15 01:55:22 2026", "Tue_Dec_15_01.55.22_2026"},
        // A day below 10 is padded with a blank, which gives two underscores in a row.
        {saturdayDec5, "Sat Dec  5 09:03:07 2026", "Sat_Dec__5_09.03.07_2026"},
    };
    for (const auto& c : cases) {
        // Both texts are checked from the same time, since the stamp is the date text with blanks
        // turned into underscores and colons into full stops.
        EXPECT_EQ(dateText(c.time), c.dateText);
        EXPECT_EQ(makeReportTimeStamp(c.time), c.stamp);
    }
}

// The name is taken by creating the (empty) file; the report writes it later.
std::vector<fs::path> entries(const fs::path& dir)
{
    // The order of a directory listing is unspecified. Callers therefore compare the content only
    // where one entry is expected, and otherwise just the count.
    return {fs::directory_iterator(dir), {}};
}

std::string contentOf(const fs::path& file)
{
    // A file that cannot be opened reads as an empty text, not as an error.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ReportPath, EmptyDirectoryMeansTheWorkingDirectoryAndCreatesNoDirectory)
{
    UtcTimeZone utc;
    TempDir temp;
    // Declared after the temporary folder, so it is destroyed before that folder is.
    WorkingDirectory cwd(temp.path());
    const std::string path = makeReportFilePath("", tuesdayDec15);
    // The result is a full path even for an empty directory argument, built on the current working
    // directory.
    EXPECT_EQ(path, fs::current_path().string() + "/QVI_Performance_Report_Tue_Dec_15_01.55.22_2026.csv");
    EXPECT_EQ(entries(temp.path()), std::vector<fs::path>{path});
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(ReportPath, MissingDirectoriesAreCreatedInFull)
{
    UtcTimeZone utc;
    TempDir temp;
    // None of the three levels exists before the call.
    const std::string dir = (temp.path() / "a" / "b" / "c").string();
    const std::string path = makeReportFilePath(dir, saturdayDec5);
    EXPECT_EQ(path, dir + "/QVI_Performance_Report_Sat_Dec__5_09.03.07_2026.csv");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(entries(dir), std::vector<fs::path>{path});
    // Taking a name only reserves it: the file exists but has no content yet.
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(ReportPath, ATakenNameGetsTheNextFreeSuffixAndNoReportIsReplaced)
{
    UtcTimeZone utc;
    TempDir temp;
    const std::string stem = (temp.path() / "QVI_Performance_Report_Tue_Dec_15_01.55.22_2026").string();
    std::ofstream(stem + ".csv") << "earlier report";
    std::ofstream(stem + "_3.csv") << "report of another run";
    // The plain name and "_3" are taken in advance. The first call gets "_2", as counting starts
    // at 2. The second finds "_2" and "_3" taken and gets "_4", the third gets "_5".
    const std::vector<std::string> expected{stem + "_2.csv", stem + "_4.csv", stem + "_5.csv"};
    for (const auto& name : expected) {
        EXPECT_EQ(makeReportFilePath(temp.path().string(), tuesdayDec15), name);
    }
    EXPECT_EQ(contentOf(stem + ".csv"), "earlier report");
    EXPECT_EQ(contentOf(stem + "_3.csv"), "report of another run");
    // Two files from before plus three new ones.
    EXPECT_EQ(entries(temp.path()).size(), 5u);
}

TEST(ReportPath, CallersRacingForOneNameEachTakeAnotherOne)
{
    TempDir temp;
    constexpr std::size_t callers = 8;
    // Sized before the threads start, so each thread writes to an element of its own and needs no
    // lock.
    std::vector<std::string> names(callers);
    {
        // A jthread joins when it is destroyed. The end of this block therefore waits for all
        // callers, and only then are the names read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < callers; ++i) {
            threads.emplace_back([&, i] { names[i] = makeReportFilePath(temp.path().string(), tuesdayDec15); });
        }
    }
    // std::unique drops only neighbouring duplicates, so the names have to be sorted first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "a name was handed out twice";
    EXPECT_EQ(entries(temp.path()).size(), callers);
}

TEST(ReportPath, ExistingFileOfTheDirectoryNameIsLeftAlone)
{
    TempDir temp;
    const fs::path file = temp.path() / "notADirectory";
    std::ofstream(file) << "keep";
    // The path is returned even though no file can be created below a regular file. No time is
    // passed, so only the start of the name can be checked.
    const std::string path = makeReportFilePath(file.string());
    EXPECT_EQ(path.rfind(file.string() + "/QVI_Performance_Report_", 0), 0u);
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

TEST(ReportPath, ANameThatCannotBeTakenSaysWhy)
{
    UtcTimeZone utc;
    TempDir temp;
    const fs::path file = temp.path() / "notADirectory";
    std::ofstream(file) << "keep";
    // Unlike makeReportFilePath, this gives the reason along with the path that was tried, so a
    // caller can report both.
    const ReportFileName name = takeReportFileName(file.string(), tuesdayDec15);
    EXPECT_EQ(name.path, file.string() + "/QVI_Performance_Report_Tue_Dec_15_01.55.22_2026.csv");
    EXPECT_EQ(name.error, std::errc::not_a_directory);
    // The counterpart: with a usable folder the same call leaves the error empty.
    EXPECT_FALSE(takeReportFileName(temp.path().string(), tuesdayDec15).error);
}

// Every name of the second taken, by reports or by anything else: the folder is named as the
// place without a free name, and no file is made.
TEST(ReportPath, NoFreeNameSaysSoWithTheFolder)
{
    UtcTimeZone utc;
    TempDir temp;
    const std::string stem = (temp.path() / "QVI_Performance_Report_Tue_Dec_15_01.55.22_2026").string();
    std::ofstream(stem + ".csv") << "earlier report";
    // Suffixes 2 to 9999 make 9998 files, and together with the plain name 9999 names are taken.
    // The search has to give up after the last of them.
    for (int suffix = 2; suffix <= 9999; ++suffix) {
        std::ofstream(stem + "_" + std::to_string(suffix) + ".csv");
    }
    const auto before = std::distance(fs::directory_iterator(temp.path()), {});
    const ReportFileName name = takeReportFileName(temp.path().string(), tuesdayDec15);
    EXPECT_EQ(name.error, std::errc::file_exists);
    EXPECT_EQ(name.folder, temp.path().string());
    // The path names the first choice without a suffix, not the last name that was tried.
    EXPECT_EQ(name.path, stem + ".csv");
    EXPECT_FALSE(name.file.pending());
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), {}), before);
}

// The name is never taken through a link put there: a link, even one that leads nowhere, is a
// taken name.
TEST(ReportPath, ALinkAtTheNameIsATakenName)
{
    UtcTimeZone utc;
    TempDir temp;
    const fs::path first = temp.path() / "QVI_Performance_Report_Tue_Dec_15_01.55.22_2026.csv";
    // The target does not exist. Creating a file through this link would make "nowhere" appear,
    // which the last check rules out.
    fs::create_symlink(temp.path() / "nowhere", first);
    const ReportFileName name = takeReportFileName(temp.path().string(), tuesdayDec15);
    EXPECT_FALSE(name.error);
    EXPECT_EQ(name.path, (temp.path() / "QVI_Performance_Report_Tue_Dec_15_01.55.22_2026_2.csv").string());
    EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
}

TEST(ReportPath, UncreatableDirectoryRaisesTheFileSystemError)
{
    TempDir temp;
    const fs::path file = temp.path() / "file";
    std::ofstream(file) << "x";
    // Here the folder itself cannot be created, and that throws. A regular file in place of the
    // folder, as in the tests above, does not.
    EXPECT_THROW(makeReportFilePath((file / "sub").string()), fs::filesystem_error);
}

TEST(ReportLine, EveryCellIsFollowedByATabAndEchoedWithAnEmptyLine)
{
    struct Case {
        const char* name;
        // Wrapped in a function because the calls differ in the number and types of their cells,
        // while the checks are the same for all.
        std::function<void(std::ostream&)> write;
        const char* line; // the line in the report, without its line end
    };
    // The tab is added after each cell without looking at its content: an empty text gives a lone
    // tab, and a text that already ends in a tab gets a second one.
    const std::vector<Case> cases = {
        {"blank", [](std::ostream& r) { writeReportLine(r, ""); }, "\t"},
        {"one text", [](std::ostream& r) { writeReportLine(r, "Startup Options"); }, "Startup Options\t"},
        {"two texts", [](std::ostream& r) { writeReportLine(r, "Name", "cam"); }, "Name\tcam\t"},
        {"frame properties",
         [](std::ostream& r) {
             writeReportLine(r, "Width", 4096u, "Height", 1u, "Channels", 3u, "Pixel Format", std::string("RGB8"));
         },
         "Width\t4096\tHeight\t1\tChannels\t3\tPixel Format\tRGB8\t"},
        {"pci location",
         [](std::ostream& r) {
             writeReportLine(r, "PCI info: domain:", 0ul, "bus: ", 4ul, "slot: ", 12ul, "func: ", 1ul);
         },
         "PCI info: domain:\t0\tbus: \t4\tslot: \t12\tfunc: \t1\t"},
        {"label and signed count",
         [](std::ostream& r) { writeReportLine(r, "Error Reading Device Info", int64_t{-3}); },
         "Error Reading Device Info\t-3\t"},
        {"two strings", [](std::ostream& r) { writeReportLine(r, std::string("Packet Size"), std::string("")); },
         "Packet Size\t\t"},
        {"composed line with its own tabs", [](std::ostream& r) { writeReportLine(r, std::string("a\tb\t")); },
         "a\tb\t\t"},
        {"cell by cell", [](std::ostream& r) { writeReportCells(r, reportSectionMarker, "NIC Index", 2); },
         "#############\tNIC Index\t2\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stringstream report;
        TestSupport::StdoutCapture capturedOut;
        c.write(report);
        const std::string console = capturedOut.take();
        EXPECT_EQ(report.str(), std::string(c.line) + "\n");
        // The console gets one line feed more than the report, which makes the empty line after
        // each echoed line.
        EXPECT_EQ(console, std::string(c.line) + "\n\n");
    }
}

TEST(ReportSections, HeaderNamesTheReportTimeAndRevision)
{
    UtcTimeZone utc;
    std::stringstream report;
    TestSupport::StdoutCapture capturedOut;
    writeReportHeader(report, tuesdayDec15);
    capturedOut.take();
    const auto lines = splitLines(report.str());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "#############\tQuarvel Performance Measurement Report V 2.0\tTue Dec 15 01:55:22 2026\t");
    EXPECT_EQ(lines[1], "\t");
    // The revision depends on the build, so only its form is checked: at least seven hexadecimal
    // digits, perhaps followed by "-dirty", or the word "unknown".
    EXPECT_THAT(lines[2], testing::MatchesRegex("Version Info\tDetailed Hash Info: ([0-9a-f]{7,}(-dirty)?|unknown)\t"));
    EXPECT_EQ(lines[3], "\t");
}

TEST(ReportSections, StartupOptionsAreOneCellInKeyOrder)
{
    struct Case {
        std::map<std::string, std::string> options;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{}, {"Startup Options\t", "\t"}},
        {{{"--width", "4096"}, {"--height", "1024"}}, {"Startup Options\t", " --height 1024 --width 4096\t"}},
    };
    for (const auto& c : cases) {
        std::stringstream report;
        TestSupport::StdoutCapture capturedOut;
        writeStartupOptions(report, c.options);
        capturedOut.take();
        EXPECT_EQ(splitLines(report.str()), c.lines);
    }
}

TEST(ReportSections, LibraryVersionShowsTheFiveNumbers)
{
    std::stringstream report;
    TestSupport::StdoutCapture capturedOut;
    // The function that reads the version is passed in, so the numbers can be chosen here. The
    // last one is above 2147483647 and would come out negative if it were printed as a signed
    // 32-bit value.
    writeLibraryVersion(report, [](uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d, uint32_t* e) {
        *a = 3;
        *b = 1;
        *c = 0;
        *d = 22;
        *e = 4000000000u;
        return QVI_ERR_SUCCESS;
    });
    capturedOut.take();
    EXPECT_EQ(report.str(), "QVI Version\t3.1.0.22.4000000000\t\n");
}

TEST(ReportSections, NoDetectedDeviceIsOneLine)
{
    std::stringstream report;
    // Value-initialised, so the list counts no devices and the reader passed below must not be
    // called at all.
    qviDeviceList list{};
    TestSupport::StdoutCapture capturedOut;
    writeDetectedDevices(report, list, [](uint32_t, qviDeviceInfo*) -> qviErr {
        ADD_FAILURE() << "no device to read";
        return QVI_ERR_SUCCESS;
    });
    capturedOut.take();
    EXPECT_EQ(report.str(), "No Device Detected\t\n");
}

TEST(ReportTable, ValuesArePaddedToTheirColumnWidth)
{
    Measurement m = makeMeasurement();
    // Chosen to show the rounding to two decimals: this becomes "3.00", and the rate of 0.456
    // below becomes "0.46".
    m.duration = 3.0000004;
    m.lineOrFrameTime = 100000.0;
    m.imagesReceived = 150.0;
    // The three values share one cell, joined by slashes as "-1/0/0".
    m.defectStat = {-1.0, 0, 0};
    m.stat.framesDropped = 0;
    m.stat.framesUnderrun = 2;
    m.stat.networkPacketsOK = 123456789012;
    m.stat.networkPacketsError = 0;
    // Differs from the zero in the overall statistics, so a mix-up of the two error columns would
    // show.
    m.firstFrameStat.networkPacketsError = 7;
    m.gbitRate = 0.456;
    EXPECT_EQ(formatMeasurementTableRow(measurementTableValues(m)),
              "3.00        \t100000.00           \t150     \t0      \t2       \t"
              "-1/0/0               \t123456789012\t0            \t7                        \t"
              "0.46  \t");
}

TEST(ReportTable, RowWithAnotherCellCountIsInconsistent)
{
    // One cell less than the ten of a complete row.
    const std::vector<std::string> nine(9, "1");
    // The exception is a plain text and not a std::exception, so it is caught by that type to
    // compare the message.
    try {
        formatMeasurementTableRow(nine);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "Report Table Inconsistent");
    }
}

TEST(ReportSections, NoMeasurementsIsOneLine)
{
    std::stringstream report;
    TestSupport::StdoutCapture capturedOut;
    // The pixel format is passed but does not appear, since without measurements there is no table
    // to describe.
    writeMeasurements(report, {}, "Mono8");
    capturedOut.take();
    EXPECT_EQ(report.str(), "No Measurements Available\t\n");
}

TEST(ReportSections, FooterNamesTheReportFile)
{
    std::stringstream report;
    TestSupport::StdoutCapture capturedOut;
    // The mixed separators show that the path is written exactly as given. It stands two lines
    // below its title, a distance the tests of the finished report rely on.
    writeReportFooter(report, "out\\dir/QVI_Performance_Report_x.csv");
    capturedOut.take();
    EXPECT_EQ(report.str(), "\t\n"
                            "#############\tPerformance Report File\t\n"
                            "\t\n"
                            "out\\dir/QVI_Performance_Report_x.csv\t\n"
                            "\t\n"
                            "#############\tPerformance Measurement Successfully Finished\t\n");
}

} // namespace
