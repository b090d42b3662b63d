// Every way a run ends leaves its whole report at its name or none, and a failure names what
// went wrong. Each case is a whole run in a child process: the console's reader gone, a disk full
// at the report's first byte or in its middle, a sync that fails, a write that makes no
// progress, the report's name deleted while the report is pending.
#include "PendingReportFile.h"
#include "ReportChildSupport.h"
#include "ReportTestSupport.h"
#include "SweepTestSupport.h"
#include "performanceTestTool/ProgramProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include <unistd.h>

namespace {

using QV::PerformanceTest::OptionMap;
using QV::PerformanceTest::PendingReportFile;
using ReportChild::DeathTestsStartAfresh;
using ReportChild::leaveOwnWorkingFolder;
using ReportChild::namesIn;
using ReportChild::oneStepOptions;
using ReportChild::SharedCamera;
using ReportChild::SharedFolder;
namespace fs = std::filesystem;

enum class Fault { consoleReaderGone, diskFullAtFirstByte, diskFullMidFile, syncFails, writeOfZero, nameDeleted };

struct RunEndCase {
    const char* name;
    Fault fault;
    // Finish succeeds and the whole report is at its name; otherwise no report is left.
    bool finishes;
    // What the console says went wrong (a regular expression; empty: anything).
    const char* says;
};

void PrintTo(const RunEndCase& c, std::ostream* os)
{
    *os << c.name;
}

const RunEndCase runEndCases[] = {
    {"ConsoleReaderGone", Fault::consoleReaderGone, true, ""},
    {"DiskFullAtFirstByte", Fault::diskFullAtFirstByte, false, "No space left on device"},
    {"DiskFullMidFile", Fault::diskFullMidFile, false, "No space left on device"},
    {"SyncFails", Fault::syncFails, false, "Input/output error"},
    {"WriteOfZero", Fault::writeOfZero, false, "Input/output error"},
    {"NameDeleted", Fault::nameDeleted, true, ""},
};

ssize_t diskFull(int, const void*, std::size_t)
{
    errno = ENOSPC;
    return -1;
}

// The first write puts a part of the report on the disk, the disk is then full.
ssize_t diskFullAfterAPart(int file, const void* data, std::size_t size)
{
    static bool written = false;
    if (written) {
        return diskFull(file, data, size);
    }
    written = true;
    return ::write(file, data, size / 2);
}

int syncFails(int)
{
    errno = EIO;
    return -1;
}

ssize_t writesNothing(int, const void*, std::size_t)
{
    return 0;
}

// In the child: the console's reader goes away before the run begins.
void closeConsoleReader()
{
    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
        std::_Exit(3);
    }
    close(fds[0]);
    close(fds[1]);
}

// In the child, between the sweep and Finish.
void injectBeforeFinish(Fault fault, const fs::path& reports)
{
    PendingReportFile::FileCalls calls{::write, ::fsync};
    switch (fault) {
    case Fault::diskFullAtFirstByte:
        calls.write = diskFull;
        break;
    case Fault::diskFullMidFile:
        calls.write = diskFullAfterAPart;
        break;
    case Fault::syncFails:
        calls.sync = syncFails;
        break;
    case Fault::writeOfZero:
        calls.write = writesNothing;
        break;
    case Fault::nameDeleted:
        for (const auto& name : namesIn(reports)) {
            fs::remove(reports / name);
        }
        break;
    case Fault::consoleReaderGone:
        break;
    }
    PendingReportFile::replaceFileCalls(calls);
}

class ReportRunEnd : public testing::TestWithParam<RunEndCase> {};

TEST_P(ReportRunEnd, LeavesTheWholeReportOrNoneAndSaysWhatWentWrong)
{
    const RunEndCase& c = GetParam();
    DeathTestsStartAfresh style;
    SharedFolder shared;
    SharedCamera camera(shared);
    const fs::path reports = shared.path() / "reports";
    const OptionMap options = oneStepOptions(reports);
    EXPECT_EXIT(
        {
            // A run that does not end is a failure of its own.
            alarm(120);
            leaveOwnWorkingFolder();
            QVI::Testing::prepareProgramProcess();
            if (c.fault == Fault::consoleReaderGone) {
                closeConsoleReader();
            }
            auto source = SweepTest::makeSource(options);
            std::string result;
            if (!source || !source->Init() || !source->Process(result)) {
                std::_Exit(2);
            }
            injectBeforeFinish(c.fault, reports);
            bool finished = false;
            if (c.fault == Fault::consoleReaderGone) {
                finished = source->Finish();
            } else {
                const auto console = SweepTest::captureConsole([&] { finished = source->Finish(); });
                std::fputs((console.out + console.err).c_str(), stderr);
            }
            std::_Exit(finished ? 0 : 1);
        },
        testing::ExitedWithCode(c.finishes ? 0 : 1), c.says);
    const auto names = namesIn(reports);
    if (!c.finishes) {
        EXPECT_THAT(names, testing::IsEmpty());
        return;
    }
    ASSERT_EQ(names.size(), 1u);
    std::ifstream in(reports / names.front());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_THAT(text, testing::StartsWith("#############\tQuarvel Performance Measurement Report V 2.0\t"));
    EXPECT_THAT(text, testing::EndsWith("#############\tPerformance Measurement Successfully Finished\t\n"));
}

// A report cut short while it is composed keeps its lines and the reason it ends there; on a disk
// that cannot take them no file is left.
TEST(ReportCutShort, OnAFullDiskLeavesNoFile)
{
    SweepTest::Producer cameras(TestSupport::Camera().omit({"PixelFormat"}));
    const TestSupport::TempDir reports;
    auto source = SweepTest::makeSource({{"--deviceSelection", "auto"}, {"--reportFileDir", reports.path().string()}});
    ASSERT_TRUE(source && source->Init());
    bool finished = true;
    const auto console = SweepTest::captureConsole([&] {
        const FileCallsReplaced full({diskFull, ::fsync});
        finished = source->Finish();
    });
    EXPECT_FALSE(finished);
    EXPECT_THAT(console.err, testing::HasSubstr("Error Getting Pixel Formats"));
    EXPECT_THAT(namesIn(reports.path()), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportRunEnd, testing::ValuesIn(runEndCases),
                         [](const testing::TestParamInfo<RunEndCase>& info) { return info.param.name; });

} // namespace
