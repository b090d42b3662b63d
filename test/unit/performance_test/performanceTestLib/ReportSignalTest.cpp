// SIGINT, SIGTERM, SIGHUP and SIGQUIT while a report file is pending, one signal or two in a row:
// the file is removed and the process still ends by the signal. Each case runs in a child
// process that the signal ends.
#include "PendingReportFile.h"
#include "ReportChildSupport.h"
#include "SweepTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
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
using ReportChild::takeDefaultSignalDispositions;
namespace fs = std::filesystem;

struct SignalCase {
    int number;
    const char* name;
    // Two signals in a row, as timeout sends them to the program and to its group: the second
    // may be taken by another thread while the first is handled.
    int count;
};

void PrintTo(const SignalCase& c, std::ostream* os)
{
    *os << c.name;
}

const auto signalCases =
    testing::Values(SignalCase{SIGINT, "SIGINT", 1}, SignalCase{SIGTERM, "SIGTERM", 1}, SignalCase{SIGHUP, "SIGHUP", 1},
                    SignalCase{SIGQUIT, "SIGQUIT", 1}, SignalCase{SIGTERM, "SIGTERMTwiceInARow", 2},
                    SignalCase{SIGINT, "SIGINTTwiceInARow", 2});

std::string caseName(const testing::TestParamInfo<SignalCase>& info)
{
    return info.param.name;
}

// A pending file with something in it, created as a report is.
PendingReportFile createPending(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::error_code error;
    PendingReportFile file = PendingReportFile::create(path.string(), error);
    if (error || file.write("partial")) {
        std::_Exit(4);
    }
    return file;
}

// The process has a minute to end by the signals sent to it.
[[noreturn]] void waitToBeEnded()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::_Exit(1);
}

// Sends the signals from a thread of their own, so a second one can be taken by another thread
// while the first is handled; the process has a minute to end by them.
[[noreturn]] void sendAndWait(int signalNumber, int count)
{
    std::thread([signalNumber, count] {
        for (int i = 0; i < count; ++i) {
            kill(getpid(), signalNumber);
        }
    }).detach();
    waitToBeEnded();
}

class PendingReportSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(PendingReportSignal, RemovesThePendingFilesAndEndsTheProcessByTheSignal)
{
    const int signalNumber = GetParam().number;
    DeathTestsStartAfresh style;
    SharedFolder shared;
    const fs::path folder = shared.path();
    // Files taken and released by several threads at once; every odd one is released.
    constexpr int threads = 4;
    constexpr int filesPerThread = 8;
    EXPECT_EXIT(
        {
            takeDefaultSignalDispositions();
            std::vector<std::vector<PendingReportFile>> pending(threads);
            {
                std::vector<std::jthread> workers;
                for (int t = 0; t < threads; ++t) {
                    workers.emplace_back([&, t] {
                        for (int i = 0; i < filesPerThread; ++i) {
                            pending[t].push_back(createPending(folder / ("t" + std::to_string(t)) / std::to_string(i)));
                            if (i % 2 == 1) {
                                pending[t].back().release();
                            }
                        }
                    });
                }
            }
            // The removal does not depend on the working directory of the moment.
            leaveOwnWorkingFolder();
            sendAndWait(signalNumber, GetParam().count);
        },
        testing::KilledBySignal(signalNumber), "");
    std::vector<std::string> kept;
    for (int t = 0; t < threads; ++t) {
        for (int i = 1; i < filesPerThread; i += 2) {
            kept.push_back("t" + std::to_string(t) + "/" + std::to_string(i));
        }
    }
    EXPECT_EQ(namesIn(folder), kept);
}

INSTANTIATE_TEST_SUITE_P(Signals, PendingReportSignal, signalCases, caseName);

// The pending file renamed away and a user's file put at its name: the signal leaves the user's
// file alone.
class PendingReportNameSwapped : public testing::TestWithParam<SignalCase> {};

TEST_P(PendingReportNameSwapped, TheFileNowAtTheNameStays)
{
    const int signalNumber = GetParam().number;
    DeathTestsStartAfresh style;
    SharedFolder shared;
    const fs::path folder = shared.path();
    EXPECT_EXIT(
        {
            takeDefaultSignalDispositions();
            const PendingReportFile pending = createPending(folder / "report.csv");
            fs::rename(folder / "report.csv", folder / "moved.csv");
            std::ofstream(folder / "report.csv") << "the user's";
            leaveOwnWorkingFolder();
            // From this thread, which then waits for the handler: a thread that ends right after
            // sending could take the signal with it under a sanitizer that defers handlers.
            for (int i = 0; i < GetParam().count; ++i) {
                kill(getpid(), signalNumber);
            }
            waitToBeEnded();
        },
        testing::KilledBySignal(signalNumber), "");
    std::ifstream in(folder / "report.csv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's");
}

INSTANTIATE_TEST_SUITE_P(Signals, PendingReportNameSwapped, signalCases, caseName);

// Sends the signal to the whole process once standard output shows the text, so the signal comes
// when the sweep says a measurement runs, as an operator's Ctrl-C would.
class SignalOnOutput {
public:
    SignalOnOutput(std::string text, int signalNumber, int count)
        : m_text(std::move(text)), m_signal(signalNumber), m_count(count)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("no pipe");
        }
        std::cout.flush();
        m_savedOut = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        m_readEnd = fds[0];
        m_reader = std::thread([this] { watch(); });
    }
    ~SignalOnOutput()
    {
        std::cout.flush();
        dup2(m_savedOut, STDOUT_FILENO);
        close(m_savedOut);
        m_reader.join();
        close(m_readEnd);
    }
    SignalOnOutput(const SignalOnOutput&) = delete;
    SignalOnOutput& operator=(const SignalOnOutput&) = delete;

private:
    void watch()
    {
        std::string seen;
        bool sent = false;
        char buffer[4096];
        for (ssize_t n; (n = read(m_readEnd, buffer, sizeof buffer)) > 0;) {
            seen.append(buffer, static_cast<std::size_t>(n));
            if (!sent && seen.find(m_text) != std::string::npos) {
                sent = true;
                for (int i = 0; i < m_count; ++i) {
                    kill(getpid(), m_signal);
                }
            }
        }
    }

    std::string m_text;
    int m_signal;
    int m_count;
    int m_savedOut = -1;
    int m_readEnd = -1;
    std::thread m_reader;
};

class SweepSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(SweepSignal, LeavesNoReportAndEndsTheProgramByTheSignal)
{
    const int signalNumber = GetParam().number;
    DeathTestsStartAfresh style;
    SharedFolder shared;
    SharedCamera camera(shared);
    const fs::path reports = shared.path() / "reports";
    const OptionMap options{{"--deviceSelection", "auto"},     {"--single_test_duration", "3"},
                            {"--start_line_time", "200"},      {"--stop_line_time", "400"},
                            {"--line_time_step_width", "100"}, {"--reportFileDir", reports.string()}};
    EXPECT_EXIT(
        {
            takeDefaultSignalDispositions();
            leaveOwnWorkingFolder();
            auto source = SweepTest::makeSource(options);
            if (!source || !source->Init()) {
                std::_Exit(2);
            }
            SignalOnOutput signal("Run Measurement for Line/Frame Time 200", signalNumber, GetParam().count);
            std::string result;
            source->Process(result);
            std::_Exit(1);
        },
        testing::KilledBySignal(signalNumber), "");
    EXPECT_THAT(namesIn(reports), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, SweepSignal, signalCases, caseName);

TEST(PendingReportSignalAfterTheReport, ACompleteReportStays)
{
    DeathTestsStartAfresh style;
    SharedFolder shared;
    SharedCamera camera(shared);
    const fs::path reports = shared.path() / "reports";
    const OptionMap options = oneStepOptions(reports);
    EXPECT_EXIT(
        {
            takeDefaultSignalDispositions();
            leaveOwnWorkingFolder();
            auto source = SweepTest::makeSource(options);
            std::string result;
            const auto console = SweepTest::captureConsole([&] {
                if (!source || !source->Init() || !source->Process(result) || !source->Finish()) {
                    std::_Exit(2);
                }
            });
            std::raise(SIGTERM);
            std::_Exit(1);
        },
        testing::KilledBySignal(SIGTERM), "");
    const auto names = namesIn(reports);
    ASSERT_EQ(names.size(), 1u);
    std::ifstream in(reports / names.front());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_THAT(text, testing::EndsWith("#############\tPerformance Measurement Successfully Finished\t\n"));
}

} // namespace
