// Run-end cases of the report in child processes: a folder and a camera shared with the child,
// death tests that start the child afresh, and what the child does first.
#pragma once

#include "SweepTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ReportChild {

using TestSupport::ScopedEnv;
using TestSupport::TempDir;
namespace fs = std::filesystem;

// The test's files, shared with the child that its death test starts afresh: the test makes the
// folder, the child finds it in the environment it inherits and makes no files of its own (the
// signal ends it before it could remove them).
class SharedFolder {
public:
    SharedFolder()
    {
        if (const char* inherited = std::getenv(variable)) {
            m_path = inherited;
            return;
        }
        m_own.emplace();
        m_path = m_own->path();
        m_env.emplace(variable, m_path.string());
    }

    const fs::path& path() const { return m_path; }
    bool inChild() const { return !m_own; }

private:
    static constexpr const char* variable = "PTT_TEST_SHARED_FOLDER";
    std::optional<TempDir> m_own;
    fs::path m_path;
    std::optional<ScopedEnv> m_env;
};

// The simulated camera for a sweep, its producer in the shared folder; the child inherits the
// search path.
class SharedCamera {
public:
    explicit SharedCamera(const SharedFolder& shared)
    {
        if (shared.inChild()) {
            return;
        }
        const fs::path producers = shared.path() / "producers";
        fs::create_directories(producers);
        TestSupport::writeProducer(producers, SweepTest::lineScanCamera(), "Sweep");
        m_searchPath.emplace("GENICAM_GENTL64_PATH", producers.string());
    }

private:
    std::optional<ScopedEnv> m_searchPath;
};

// The child starts afresh instead of forking a process with threads (sanitizers' among them).
class DeathTestsStartAfresh {
public:
    DeathTestsStartAfresh() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    ~DeathTestsStartAfresh() { GTEST_FLAG_SET(death_test_style, m_style); }
    DeathTestsStartAfresh(const DeathTestsStartAfresh&) = delete;
    DeathTestsStartAfresh& operator=(const DeathTestsStartAfresh&) = delete;

private:
    std::string m_style = GTEST_FLAG_GET(death_test_style);
};

// In the child: the scratch working folder it was started in would outlive it, so the child
// leaves and removes it before anything signals it. Only a child started afresh has a folder of
// its own; DeathTestsStartAfresh makes sure of that.
inline void leaveOwnWorkingFolder()
{
    const fs::path own = fs::current_path();
    if (chdir("/") != 0) {
        std::_Exit(3);
    }
    std::error_code ignored;
    fs::remove_all(own, ignored);
}

// A sweep of one short step whose report goes below reports.
inline SweepTest::OptionMap oneStepOptions(const fs::path& reports)
{
    return SweepTest::OptionMap{{"--deviceSelection", "auto"},
                                {"--single_test_duration", "0"},
                                {"--start_line_time", "200"},
                                {"--stop_line_time", "200"},
                                {"--reportFileDir", reports.string()}};
}

// The files below folder, by their relative paths; none when the folder does not exist.
inline std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    if (!fs::exists(folder)) {
        return names;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A child started from a script that runs in the background inherits SIGINT ignored, and the
// program rightly leaves an ignored signal alone; the child takes the dispositions of a program
// started from a terminal, so the case does not depend on how the tests were started. Ended by
// SIGQUIT, it leaves no core file.
inline void takeDefaultSignalDispositions()
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        std::signal(signalNumber, SIG_DFL);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    prctl(PR_SET_DUMPABLE, 0);
}

} // namespace ReportChild
