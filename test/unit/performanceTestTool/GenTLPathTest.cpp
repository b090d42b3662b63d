/*
 * Tests how the test program's fixtures borrow the GenTL producer path variable, and how it builds
 * report directories and legacy argument vectors. A fixture's SetUp saves the variable and points
 * it at the working directory, a test body may replace it, and TearDown puts the saved state back.
 * The fixtures are driven by hand through a probe, with their failures captured as data, so an
 * expected failure does not fail the unit test itself. The remaining tests call the helper
 * functions directly.
 */
#include "performanceTestTool/PerformanceToolSuite.h"
#include "support/TestSupport.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace QVI::Testing {
namespace {

using testing::HasSubstr;
using TestSupport::capturedResults;

const char* const envVar = "GENICAM_GENTL64_PATH";

// Keeps an unset variable apart from one set to empty text, which the restore checks depend on.
std::optional<std::string> envValue()
{
    const char* value = std::getenv(envVar);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string cwd()
{
    return std::filesystem::current_path().string();
}

// Gives a test access to a suite fixture's SetUp, TearDown and saved values.
template <class Fixture>
class FixtureProbe : public Fixture {
public:
    using Fixture::curPath;
    using Fixture::SetUp;
    using Fixture::TearDown;
    using Fixture::updatedGenTLPath;
    // The inherited TestBody is pure virtual, so the probe needs a body before it can be created
    // as a plain member. It stays empty because the tests call SetUp and TearDown themselves.
    void TestBody() override {}
};

template <class Fixture>
class TestProgramGenTLPathFixture : public testing::Test {
protected:
    // Keeps the unit-test process's own producer path whatever a test does to it.
    TestSupport::ScopedEnv environment{envVar};
    // Declared after the environment guard, so the probe is destroyed first and the guard has the
    // last word on the variable.
    FixtureProbe<Fixture> probe;
};

using SuiteFixtures = testing::Types<BasePerformanceToolSuite, HardwarePerformanceToolSuite>;
TYPED_TEST_SUITE(TestProgramGenTLPathFixture, SuiteFixtures);

TYPED_TEST(TestProgramGenTLPathFixture, UnsetVariableIsSetForTheTestAndRemovedAfterIt)
{
    ::unsetenv(envVar);

    EXPECT_THAT(capturedResults([&] { this->probe.SetUp(); }), testing::IsEmpty());
    EXPECT_EQ(envValue(), cwd());
    // An unset variable is saved as empty text, and TearDown turns that back into removal rather
    // than setting an empty value.
    EXPECT_EQ(this->probe.curPath, "");
    EXPECT_EQ(this->probe.updatedGenTLPath, cwd());

    EXPECT_THAT(capturedResults([&] { this->probe.TearDown(); }), testing::IsEmpty());
    EXPECT_EQ(envValue(), std::nullopt);
}

// SetUp insists that the old value differs from the working directory. It must have saved that
// value before failing, because googletest runs TearDown even after a fatal failure in SetUp.
TYPED_TEST(TestProgramGenTLPathFixture, VariableHoldingTheWorkingDirectoryFailsSetUpAndIsRestored)
{
    ::setenv(envVar, cwd().c_str(), 1);

    const auto results = capturedResults([&] { this->probe.SetUp(); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].fatally_failed());
    EXPECT_THAT(results[0].message(), HasSubstr("workingDir != curPath"));

    EXPECT_THAT(capturedResults([&] { this->probe.TearDown(); }), testing::IsEmpty());
    EXPECT_EQ(envValue(), cwd());
}

// The body's path replaces the whole value instead of being added to it, and TearDown returns to
// the value from before SetUp, not to the working directory SetUp had put in.
TYPED_TEST(TestProgramGenTLPathFixture, ProducerDirectorySetByTheBodyIsUndoneByTearDown)
{
    ::setenv(envVar, "/opt/producers:/usr/lib/producers", 1);
    const std::string s2i = "C:\\Program Files\\Quarvel\\BRX2\\GenTL\\s2i";

    EXPECT_THAT(capturedResults([&] {
                    this->probe.SetUp();
                    setGenTLPath(s2i);
                }),
                testing::IsEmpty());
    EXPECT_EQ(envValue(), s2i);

    EXPECT_THAT(capturedResults([&] { this->probe.TearDown(); }), testing::IsEmpty());
    EXPECT_EQ(envValue(), "/opt/producers:/usr/lib/producers");
}

class TestProgramSetGenTLPath : public testing::Test {
protected:
    TestSupport::ScopedEnv environment{envVar};
};

TEST_F(TestProgramSetGenTLPath, EmptyPathRemovesTheVariable)
{
    ::setenv(envVar, "/opt/producers", 1);
    EXPECT_THAT(capturedResults([] { setGenTLPath(""); }), testing::IsEmpty());
    EXPECT_EQ(envValue(), std::nullopt);
    // Removing what is not there is no failure either.
    EXPECT_THAT(capturedResults([] { setGenTLPath(""); }), testing::IsEmpty());
}

TEST(TestProgramReportDirectories, DefaultReportDirectoryDropsOnlyTheLastSuffix)
{
    struct Case {
        std::string reportFileName;
        std::string expectedLastComponent;
    };
    // A name without a dot is kept whole, and of two suffixes just the last goes: "report.v2.txt"
    // becomes "report.v2".
    const Case cases[] = {
        {"reportFileNameQVIminParams.txt", "reportFileNameQVIminParams"},
        {"reportWithoutDot", "reportWithoutDot"},
        {"report.v2.txt", "report.v2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportFileName);
        std::map<std::string, std::string> arguments{{"--deviceSelection", "auto"}};
        setDefaultReportFileDir(arguments, "MirelSimulatorTestOut", c.reportFileName);
        EXPECT_EQ(arguments.at("--reportFileDir"), cwd() + "/MirelSimulatorTestOut/" + c.expectedLastComponent);
        EXPECT_EQ(arguments.at("--deviceSelection"), "auto");
        // One key was added to the one already there, and nothing else.
        EXPECT_EQ(arguments.size(), 2u);
    }
}

TEST(TestProgramReportDirectories, ExplicitReportDirectoryWins)
{
    std::map<std::string, std::string> arguments{{"--reportFileDir", "/tmp/explicit"}};
    setDefaultReportFileDir(arguments, "HWTestOut", "reportFileNameQVIParamsKithara.txt");
    // The whole map is compared, so neither a changed value nor an extra key would pass.
    EXPECT_EQ(arguments, (std::map<std::string, std::string>{{"--reportFileDir", "/tmp/explicit"}}));
}

TEST(TestProgramReportDirectories, ReferenceDirectoriesLieInTheWorkingDirectory)
{
    EXPECT_EQ(getRefReportDir(), cwd() + "/refReports");
    EXPECT_EQ(getHardwareRefReportDir(), cwd() + "/refReports4Hardware");
}

TEST(TestProgramLegacyArgv, RowBecomesProgramNameThenKeysAndValuesInKeyOrder)
{
    // A copy of the row, so the added report directory does not reach the shared table. The added
    // key comes first in the result because '-' sorts before letters.
    auto arguments = hardwarePerformanceToolTestData.at(7).arguments;
    arguments["--reportFileDir"] = "/w/HWTestOut/r";
    const auto argv = makeLegacyArgv(arguments);
    EXPECT_THAT(std::vector<std::string>(argv.begin(), argv.end()),
                testing::ElementsAre("UnitTest", "--reportFileDir", "/w/HWTestOut/r", "gevLib", "0", "height", "1024",
                                     "line_time_step_width", "50", "ring_buffer_count", "7", "single_test_duration",
                                     "3", "start_line_time", "100", "stop_line_time", "150", "use_filter_driver", "1",
                                     "width", "512"));
    // The program name plus ten pairs: nine options from the row and the report directory, 1 + 2 *
    // 10 = 21.
    EXPECT_EQ(argv.size(), 21u);
}

TEST(TestProgramLegacyArgv, VectorGrowsWithTheRow)
{
    std::map<std::string, std::string> arguments;
    for (int i = 0; i < 60; ++i) {
        // Two digits keep text order equal to number order; unpadded, "key10" would sort before
        // "key2".
        arguments[fmt::format("key{:02}", i)] = std::to_string(i);
    }
    const auto argv = makeLegacyArgv(arguments);
    // Sixty pairs after the program name make 1 + 2 * 60 = 121 entries, so the last key sits at 1
    // + 2 * 59 = 119 and its value at 120.
    ASSERT_EQ(argv.size(), 121u);
    EXPECT_STREQ(argv[119], "key59");
    EXPECT_STREQ(argv[120], "59");
    // An empty row still yields the program name.
    EXPECT_EQ(makeLegacyArgv({}).size(), 1u);
}

} // namespace
} // namespace QVI::Testing
