// The SDK source's Finish against the simulated camera: the report file it writes.
#include "PerformanceTestQVI.h"
#include "ReportTestSupport.h"
#include "performanceTestLib/SourceFactory.h"
#include "qvi/QviSim.h"
#include "support/CameraSets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

using QV::PerformanceTest::createSource;
using QV::PerformanceTest::ISource;
using QV::PerformanceTest::OptionMap;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// One camera without the feature "DeviceFPGAVersion".
TestSupport::Camera cameraWithoutFpgaVersion()
{
    // Leaving this feature out does not fail Finish: the report shows "n.n." as the FPGA version
    // and the console gets a warning. Leaving out "PixelFormat", as a later test does, makes
    // Finish fail instead.
    return TestSupport::Camera().name("Mirel LS-2048").identifier("SN0001").omit({"DeviceFPGAVersion"});
}

// Keeps the simulated producer and the reports in separate temporary folders, so a test can count
// the files in m_reports without meeting anything but what the source or the test itself put
// there. A test that needs a camera calls addProducer first, then makeSource, Init and Finish.
class ReportSource : public testing::Test {
protected:
    // The producer goes into the folder that GENICAM_GENTL64_PATH names for the life of the
    // fixture. A test that skips this call runs with an empty producer folder and therefore
    // without a camera.
    void addProducer(const TestSupport::CameraSet& cameras)
    {
        TestSupport::writeProducer(m_producers.path(), cameras, "Mirel");
    }

    std::shared_ptr<ISource> makeSource(const OptionMap& options)
    {
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that has a result. A null source is recorded as a failure and still returned.
        auto source = createSource("QVI", options);
        EXPECT_NE(source, nullptr);
        return source;
    }

    // The one report file in the report directory.
    std::vector<std::string> reportLines(std::string& fileName)
    {
        // A default-constructed directory_iterator is the end iterator, so the empty braces close
        // the range.
        std::vector<fs::path> files(fs::directory_iterator(m_reports.path()), {});
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) {
            return {};
        }
        // Handed back without its folder, so that a caller can match the bare name against a
        // pattern or join it to the folder again.
        fileName = files.front().filename().string();
        // Binary mode passes the bytes on without translating line ends, so the search for '\r'
        // sees what was really written.
        std::ifstream in(files.front(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find('\r'), std::string::npos) << "LF line ends only";
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        return splitLines(text);
    }

    // A source initialised to report into m_reports; the report file its Init took, or an empty
    // path after a failure.
    fs::path initWithPendingReport(std::shared_ptr<ISource>& source)
    {
        // The producer is added here, so callers must not prepare a camera themselves. The source
        // is returned through the parameter because the caller still has to call Finish on it
        // after tampering with the file.
        addProducer(cameraWithoutFpgaVersion());
        source = makeSource({{"--reportFileDir", m_reports.path().string()}});
        if (source == nullptr || !source->Init()) {
            ADD_FAILURE() << "Init failed";
            return {};
        }
        // Init has already created the file at this point, although its text is written only by
        // Finish. That gap is what the callers use to move, delete or replace it.
        std::vector<fs::path> files(fs::directory_iterator(m_reports.path()), {});
        EXPECT_EQ(files.size(), 1u);
        return files.size() == 1 ? files.front() : fs::path{};
    }

    // The files below the folder, by their paths relative to it.
    static std::vector<std::string> namesBelow(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            // Folders are walked but not listed, so an empty folder leaves no trace in the result.
            if (!entry.is_directory()) {
                names.push_back(fs::relative(entry.path(), folder).string());
            }
        }
        return names;
    }

    // Gives lines.size() when the line is missing. The tests compare with that value to state that
    // a section is absent.
    static std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line)
    {
        const auto it = std::find(lines.begin(), lines.end(), line);
        return static_cast<std::size_t>(it - lines.begin());
    }

    // Each line of the list appears after the one before it.
    static void expectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
    {
        // Each search starts just after the previous hit. Other lines may stand in between, and a
        // line listed twice must also occur twice.
        auto from = lines.begin();
        for (const auto& line : expected) {
            const auto found = std::find(from, lines.end(), line);
            // ASSERT leaves only this helper, so the calling test carries on with its remaining
            // checks after a failure here.
            ASSERT_NE(found, lines.end()) << "missing or out of order: " << line;
            from = found + 1;
        }
    }

    // Also serves as a place outside the report folder, where the link test keeps the file that
    // must not be touched.
    TempDir m_producers;
    TempDir m_reports;
    // Must stay below m_producers: members are initialised in the order of declaration, and this
    // initialiser reads the path of that folder. Destruction runs the other way round, so this
    // member ends before the folder does.
    ScopedEnv m_genTLPath{"GENICAM_GENTL64_PATH", m_producers.path().string()};
};

TEST_F(ReportSource, FinishWritesTheReportOfTheOpenCamera)
{
    addProducer(cameraWithoutFpgaVersion());
    auto source = makeSource({{"--reportFileDir", m_reports.path().string()}});
    ASSERT_TRUE(source->Init());
    // Capturing starts after Init, so the console text checked below comes from Finish alone.
    TestSupport::StdoutCapture capturedOut;
    const bool finished = source->Finish();
    const std::string console = capturedOut.take();
    ASSERT_TRUE(finished);

    std::string fileName;
    const auto lines = reportLines(fileName);
    // The whole name has to match, which also rules out a numeric suffix, since the folder was
    // empty before. The day is two characters, the first of which may be an underscore: the 5th of
    // December appears as "Dec__5".
    EXPECT_TRUE(std::regex_match(
        fileName,
        std::regex(R"(QVI_Performance_Report_[A-Z][a-z]{2}_[A-Z][a-z]{2}_[_ 0-9]\d_\d\d\.\d\d\.\d\d_\d{4}\.csv)")))
        << fileName;
    // The rule holds for blank lines as well: they consist of a single tab and are never
    // completely empty.
    for (const auto& line : lines) {
        EXPECT_TRUE(!line.empty() && line.back() == '\t') << "line without its tab: " << line;
    }
    // Only the order is fixed here, other lines may come between these. The options line starts
    // with a blank because one is written in front of every option.
    expectInOrder(lines, {"Startup Options\t", " --reportFileDir " + m_reports.path().string() + "\t",
                          "#############\tSystem Information\t", "#############\tConnected NICs:\t",
                          "Number of Detected Devices\t1\t", "#############\tAvailabe Device, Index\t0\t",
                          "#############\tTested Device\t", "Name\tMirel LS-2048\t", "FPGA Version\tn.n.\t",
                          "Firmware Version\t3.2.0\t", "Package Version\t3.2.0.17\t", "Sensor File Version\t1.0.5\t",
                          "No Measurements Available\t", "#############\tPerformance Report File\t",
                          (m_reports.path() / fileName).string() + "\t",
                          "#############\tPerformance Measurement Successfully Finished\t"});
    EXPECT_THAT(lines.front(), testing::StartsWith("#############\tQuarvel Performance Measurement Report V 2.0\t"));
    EXPECT_EQ(lines.back(), "#############\tPerformance Measurement Successfully Finished\t");
    // An index equal to the number of lines means that the section is missing, as expected for a
    // run without measurements.
    EXPECT_EQ(indexOf(lines, "#############\tFrame Properties\t"), lines.size());

    EXPECT_THAT(console, HasSubstr("Finish Measurement, Writing Report\n\n"));
    EXPECT_THAT(console, HasSubstr("Warning: Unable to Get DeviceFPGAVersion"));
    // Every report line was echoed, followed by an empty line.
    EXPECT_THAT(console, HasSubstr("No Measurements Available\t\n\n"));
    // The camera and the SDK are released.
    EXPECT_TRUE(QviSim::openDevices().empty());
}

TEST_F(ReportSource, RunWithoutCameraReportsNoTestedDevice)
{
    // No producer is added, so no camera can be found. Init has to succeed all the same, and
    // Finish still writes a complete report with its closing section.
    auto source = makeSource({{"--reportFileDir", m_reports.path().string()}});
    ASSERT_TRUE(source->Init());
    TestSupport::StdoutCapture capturedOut;
    const bool finished = source->Finish();
    capturedOut.take();
    ASSERT_TRUE(finished);

    std::string fileName;
    const auto lines = reportLines(fileName);
    expectInOrder(lines, {"#############\tSystem Information\t", "No Device Detected\t",
                          "#############\tPerformance Report File\t",
                          "#############\tPerformance Measurement Successfully Finished\t"});
    // Nothing may stand between the library version and the note that no device was found, hence
    // the look at the line directly before it.
    EXPECT_THAT(lines[indexOf(lines, "No Device Detected\t") - 1], testing::StartsWith("QVI Version\t"));
    for (const char* absent : {"#############\tTested Device\t", "No Measurements Available\t"}) {
        EXPECT_EQ(indexOf(lines, absent), lines.size()) << absent;
    }
}

TEST_F(ReportSource, AFailureWhileComposingKeepsTheComposedLinesThenTheError)
{
    // Init gets by without this feature. The failure appears only in Finish, after the sections
    // about the system and the tested device have been composed.
    addProducer(TestSupport::Camera().name("Mirel LS-2048").omit({"PixelFormat"}));
    auto source = makeSource({{"--reportFileDir", m_reports.path().string()}});
    ASSERT_TRUE(source->Init());
    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    EXPECT_FALSE(source->Finish());
    const std::string errors = capturedErr.take();
    const std::string console = capturedOut.take();
    EXPECT_THAT(errors, HasSubstr("Error Getting Pixel Formats"));
    EXPECT_THAT(console, testing::Not(HasSubstr("Successfully Finished")));

    std::string fileName;
    const auto lines = reportLines(fileName);
    ASSERT_FALSE(lines.empty());
    expectInOrder(lines, {"#############\tSystem Information\t", "Number of Detected Devices\t1\t",
                          "#############\tTested Device\t", "Name\tMirel LS-2048\t", "Sensor File Version\t1.0.5\t"});
    // The error takes the place of the rest of the report: it is the last line, and the closing
    // section with the file name is missing.
    EXPECT_EQ(lines.back(), "Error\tError Getting Pixel Formats\t");
    EXPECT_EQ(indexOf(lines, "#############\tPerformance Report File\t"), lines.size());
}

// The report is written through the file that took its name: a link that someone puts at the
// name meanwhile is not written through, and Finish says that the report is not where its name
// leads.
TEST_F(ReportSource, ALinkSwappedInAtTheReportsNameIsNotWrittenThrough)
{
    std::shared_ptr<ISource> source;
    const fs::path reportFile = initWithPendingReport(source);
    ASSERT_FALSE(reportFile.empty());
    const fs::path moved = m_reports.path() / "moved";
    // Renaming keeps the file itself and only frees its name. The source goes on writing to the
    // same file, which is now found under "moved".
    fs::rename(reportFile, moved);
    // Lies outside the report folder, so the link leads to a file that has nothing to do with the
    // reports.
    const fs::path victim = m_producers.path() / "victim";
    std::ofstream(victim) << "someone else's file";
    fs::create_symlink(victim, reportFile);

    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    EXPECT_FALSE(source->Finish());
    const std::string errors = capturedErr.take();
    const std::string console = capturedOut.take();
    EXPECT_THAT(errors, HasSubstr("Error: 1, Error writing Report File " + reportFile.string() +
                                  ": the file at that name was replaced"));
    // The closing line must not reach the console when Finish fails, even though the moved file
    // does contain it, as the last check shows.
    EXPECT_THAT(console + errors, testing::Not(HasSubstr("Successfully Finished")));
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
    std::ifstream report(moved);
    const std::string text(std::istreambuf_iterator<char>(report), {});
    // The full report arrived in the file that Init created, so the replaced name costs the result
    // of Finish but not the text.
    EXPECT_THAT(text, testing::EndsWith("#############\tPerformance Measurement Successfully Finished\t\n"));
}

// A report whose file was deleted while it was pending, and whose name another file took
// meanwhile, fails Finish saying so; the other file is left as it was.
TEST_F(ReportSource, AReportDeletedAndItsNameTakenSaysSo)
{
    std::shared_ptr<ISource> source;
    const fs::path reportFile = initWithPendingReport(source);
    ASSERT_FALSE(reportFile.empty());
    // Unlike the renamed file of the test before, the pending file has no name left after this.
    // The new file at the same path is a different one, and the error text must tell the two
    // situations apart.
    fs::remove(reportFile);
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before Finish runs.
    std::ofstream(reportFile) << "someone else's file";

    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    EXPECT_FALSE(source->Finish());
    const std::string errors = capturedErr.take();
    const std::string console = capturedOut.take();
    // The match runs on to ", Function: " to make sure that the reason ends there and nothing else
    // is added to it.
    EXPECT_THAT(errors, HasSubstr("Error: 1, Error writing Report File " + reportFile.string() +
                                  ": the file was deleted while the report was pending and its name was taken by "
                                  "another file, Function: "));
    EXPECT_THAT(console + errors, testing::Not(HasSubstr("Successfully Finished")));
    std::ifstream in(reportFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
}

// Folders of the report renamed or moved during the run: the report is written where its folder
// is now, and the report's last section and the console name that path, not the one that no
// longer leads to it.
TEST_F(ReportSource, AReportFolderRenamedDuringTheRunIsFollowed)
{
    // Folders relative to a scratch folder.
    struct Case {
        const char* name;
        // Passed to the source as its report folder. It does not exist yet, Init creates it with
        // its parents.
        fs::path reportFolder;
        fs::path renamedFrom;
        fs::path renamedTo;
        // Where the report has to be found after the rename. For "campaign/run" with "campaign"
        // renamed to "archive" this is "archive/run".
        fs::path reportFolderAfter;
    };
    const Case cases[] = {
        {"the report's folder", "run", "run", "renamed", "renamed"},
        {"a folder above it", "campaign/run", "campaign", "archive", "archive/run"},
    };
    addProducer(cameraWithoutFpgaVersion());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a scratch folder of its own, so the renamed folders of one case cannot
        // disturb the next.
        const TempDir top;
        const fs::path before = top.path() / c.reportFolder;
        auto source = makeSource({{"--reportFileDir", before.string()}});
        ASSERT_TRUE(source->Init());
        // Has to come after Init, which makes the folder and takes the report's name in it.
        fs::rename(top.path() / c.renamedFrom, top.path() / c.renamedTo);

        TestSupport::StdoutCapture capturedOut;
        TestSupport::StderrCapture capturedErr;
        const bool finished = source->Finish();
        // Both streams are joined, so the checks do not depend on which of them carries the
        // warning.
        const std::string console = capturedOut.take() + capturedErr.take();
        EXPECT_TRUE(finished) << console;
        const fs::path after = top.path() / c.reportFolderAfter;
        std::vector<fs::path> files(fs::directory_iterator(after), {});
        ASSERT_EQ(files.size(), 1u);
        std::ifstream in(files.front());
        const auto lines = splitLines(std::string(std::istreambuf_iterator<char>(in), {}));
        const std::size_t title = indexOf(lines, "#############\tPerformance Report File\t");
        // The path stands two lines below the title, with a blank line between them. A missing
        // title gives lines.size() as its index, which fails this check before anything is read
        // past the end.
        ASSERT_LT(title + 2, lines.size());
        // Cuts off the tab that ends the cell, leaving the bare path.
        const std::string named = lines[title + 2].substr(0, lines[title + 2].size() - 1);
        // Compares the files and not the texts, so another spelling of the same path is accepted
        // as long as it leads to the report.
        EXPECT_TRUE(fs::exists(named) && fs::equivalent(named, files.front())) << named;
        EXPECT_EQ(lines.back(), "#############\tPerformance Measurement Successfully Finished\t");
        EXPECT_THAT(console, HasSubstr("Warning: The report's folder was renamed or moved during the run: the report "
                                       "is written to " +
                                       named + "\n"));
        EXPECT_THAT(console, HasSubstr(named + "\t\n\n"));
        // Looks for the old path including the file name. The old folder alone may still appear,
        // since the startup options repeat it as it was given.
        EXPECT_THAT(console, testing::Not(HasSubstr((before / files.front().filename()).string())));
    }
}

// Folders renamed while the report is being written: Finish cannot name a path that leads to it
// and fails saying so, and the report, which names the old path, is not left.
TEST_F(ReportSource, AReportFolderRenamedWhileTheReportIsWrittenFailsFinish)
{
    // Static because a member function of a local class cannot use the automatic variables of the
    // function around it.
    static fs::path from;
    static fs::path to;
    // The folder is renamed as the report's first bytes are written.
    struct RenameBeforeWriting {
        // A static member has the plain function type of ::write, so it can be passed in its
        // place.
        static ssize_t write(int file, const void* data, std::size_t size)
        {
            // Only the first call can rename the folder. Later calls find "from" gone, and the
            // error code takes up that failure where the other overload would throw.
            std::error_code alreadyRenamed;
            fs::rename(from, to, alreadyRenamed);
            return ::write(file, data, size);
        }
    };
    addProducer(cameraWithoutFpgaVersion());
    from = m_reports.path() / "run";
    to = m_reports.path() / "renamed";
    auto source = makeSource({{"--reportFileDir", from.string()}});
    ASSERT_TRUE(source->Init());
    // Noted before Finish, because the error message is expected to name the file by its old path.
    std::vector<fs::path> files(fs::directory_iterator(from), {});
    ASSERT_EQ(files.size(), 1u);

    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    bool finished = true;
    {
        // Lives in a block of its own around Finish, so that the replaced write does not stay in
        // force for the rest of the test. The real fsync is passed on unchanged.
        const FileCallsReplaced renaming({RenameBeforeWriting::write, ::fsync});
        finished = source->Finish();
    }
    const std::string errors = capturedErr.take();
    capturedOut.take();
    EXPECT_FALSE(finished);
    EXPECT_THAT(errors, HasSubstr("Error: 1, Error writing Report File " + files.front().string() +
                                  ": the report's folder was renamed or moved while the report was written"));
    // The report is removed from the folder under its new name, not merely looked for under the
    // old one.
    EXPECT_TRUE(fs::is_empty(to));
}

TEST_F(ReportSource, ARunThatEndsBeforeItsReportLeavesNoEmptyReport)
{
    addProducer(cameraWithoutFpgaVersion());
    {
        // The camera has no such pixel format: the initialisation fails after the name was taken.
        auto source = makeSource({{"--reportFileDir", m_reports.path().string()}, {"--pixelFormat", "Mono77"}});
        TestSupport::StdoutCapture capturedOut;
        TestSupport::StderrCapture capturedErr;
        EXPECT_FALSE(source->Init());
        capturedErr.take();
        capturedOut.take();
        // The source still exists here and so does its empty file. Only when the block ends and
        // the source is destroyed does the file disappear, which the check after the block
        // confirms.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_reports.path()), {}), 1) << "the name is taken at once";
    }
    EXPECT_TRUE(fs::is_empty(m_reports.path()));
}

// Refused options fail Init before the report's name is taken: Finish then has nothing to do, and
// no report error follows the refusal as if it were its cause.
TEST_F(ReportSource, RefusedOptionsLeaveNoReportAndNoReportError)
{
    addProducer({});
    auto source = makeSource({{"--unknown", "1"}, {"--reportFileDir", m_reports.path().string()}});
    TestSupport::StdoutCapture out;
    TestSupport::StderrCapture err;
    EXPECT_FALSE(source->Init());
    // Finish succeeds although Init failed: with no report pending there is nothing that could go
    // wrong.
    EXPECT_TRUE(source->Finish());
    const std::string errors = err.take();
    const std::string console = out.take();
    EXPECT_THAT(errors, HasSubstr("Error: 1, Unsupported option: --unknown, Function: "));
    EXPECT_THAT(errors, testing::Not(HasSubstr("Report File")));
    EXPECT_THAT(console, testing::Not(HasSubstr("Quarvel Performance Measurement Report")));
    EXPECT_TRUE(fs::is_empty(m_reports.path()));
}

TEST_F(ReportSource, AReportThatCannotBeWrittenFailsInitBeforeTheCameraIsOpened)
{
    addProducer(cameraWithoutFpgaVersion());
    const fs::path notAFolder = m_reports.path() / "file";
    std::ofstream(notAFolder) << "x";
    const fs::path readOnly = m_reports.path() / "readOnly";
    fs::create_directories(readOnly);
    // The folder can still be listed and entered, but no file can be created in it.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string reportName = "/QVI_Performance_Report_";
    struct Case {
        const char* name;
        fs::path folder;
        // The start of the path that the error must name. This is the report file where opening it
        // fails, but the folder where creating the folder already fails and no file name is tried.
        std::string failedPath;
        const char* reason;
    };
    const Case cases[] = {
        {"a file in place of the folder", notAFolder, notAFolder.string() + reportName, "Not a directory"},
        {"folder that cannot be made", notAFolder / "sub", (notAFolder / "sub").string(), "Not a directory"},
        {"read-only folder", readOnly, readOnly.string() + reportName, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Tests the actual access instead of the user's name, so every user who may write here in
        // spite of the permissions skips the case.
        if (c.folder == readOnly && access(readOnly.c_str(), W_OK) == 0) {
            // Permissions do not hold back this user (root); the other cases still run.
            continue;
        }
        const OptionMap options{{"--deviceSelection", "auto"}, {"--reportFileDir", c.folder.string()}};
        auto source = makeSource(options);
        TestSupport::StdoutCapture out;
        TestSupport::StderrCapture err;
        EXPECT_FALSE(source->Init());
        const std::string errors = err.take();
        const std::string console = out.take();
        // MatchesRegex has to cover the whole text, so this error must also be the first thing
        // written. The excluded line feeds keep path, reason and function name on one line.
        EXPECT_THAT(errors, testing::MatchesRegex("Error: 1, Error opening Report File " + c.failedPath +
                                                  "[^\n]*: " + c.reason + ", Function: [^\n]*reserveReportFile.*"));
        // The missing "Used Device" shows that Init stopped before it got to the camera.
        EXPECT_THAT(console, testing::Not(HasSubstr("Used Device")));
    }
    // Gives the owner write access again, without which nothing inside the folder could be
    // deleted.
    fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_EQ(namesBelow(m_reports.path()), std::vector<std::string>{"file"}) << "no report file was made";
}

} // namespace
