// The unit tests run in a scratch folder of their own, wherever they are started: files that the
// code under test writes to the working directory (reports without a report directory, for one)
// never land in the caller's folder. Temporary files go below it as well (TMPDIR), so test
// processes that run at once (CTest runs the tests in parallel) share no temporary name, not
// even a fixed one. The folder is removed at the end.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

constexpr const char* temporaryFolderVariable = "TMPDIR";

class ScratchWorkingDirectory : public testing::Environment {
public:
    void SetUp() override
    {
        m_scratch = TestSupport::makeScratchFolder(std::filesystem::temp_directory_path(), "unitTests");
        m_owner = getpid();
        const std::filesystem::path workingDirectory = m_scratch / "cwd";
        const std::filesystem::path temporary = m_scratch / "tmp";
        std::filesystem::create_directory(workingDirectory);
        std::filesystem::create_directory(temporary);
        if (const char* previous = std::getenv(temporaryFolderVariable)) {
            m_previousTemporary = previous;
        }
        setenv(temporaryFolderVariable, temporary.c_str(), 1);
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(workingDirectory);
    }
    // Only here, never in a destructor: a death test's child process ends through exit() and
    // must not remove the folder its parent still works in.
    void TearDown() override
    {
        if (m_scratch.empty() || getpid() != m_owner) {
            return;
        }
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        if (m_previousTemporary) {
            setenv(temporaryFolderVariable, m_previousTemporary->c_str(), 1);
        } else {
            unsetenv(temporaryFolderVariable);
        }
        std::filesystem::remove_all(m_scratch, ignored);
    }

private:
    std::filesystem::path m_scratch;
    std::filesystem::path m_previous;
    std::optional<std::string> m_previousTemporary;
    pid_t m_owner = 0;
};

// gtest owns the environment.
[[maybe_unused]] testing::Environment* const scratchEnvironment =
    testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory);

} // namespace
