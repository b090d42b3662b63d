// The unit tests run in a scratch working directory of their own, wherever they are started:
// files that the code under test writes to the working directory (reports without a report
// directory, for one) never land in the caller's folder and are removed at the end.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class ScratchWorkingDirectory : public testing::Environment {
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "unitTestsCwdXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create the scratch working directory");
        }
        m_scratch = pattern;
        m_owner = getpid();
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_scratch);
    }
    // Only here, never in a destructor: a death test's child process ends through exit() and
    // must not remove the directory its parent still works in.
    void TearDown() override
    {
        if (m_scratch.empty() || getpid() != m_owner) {
            return;
        }
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_scratch, ignored);
    }

private:
    std::filesystem::path m_scratch;
    std::filesystem::path m_previous;
    pid_t m_owner = 0;
};

// gtest owns the environment.
[[maybe_unused]] testing::Environment* const scratchEnvironment =
    testing::AddGlobalTestEnvironment(new ScratchWorkingDirectory);

} // namespace
