// The check method of "--checkImageConsistency": only the two ramps arm the check and "None" or
// no key leaves it off; any other text is refused before anything is measured. A requested check
// that the camera cannot make fails the test program's verdict instead of passing unchecked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "PerformanceToolRun.h"
#include "sweep_TestSupport.h"

namespace {

using QV::PerformanceTest::createSource;
using QV::PerformanceTest::OptionMap;
using SweepTest::CameraSet;
using SweepTest::lineScanCamera;
using testing::HasSubstr;
using testing::Not;

enum class Outcome { Refused, Off, Armed };

struct MethodCase {
    std::optional<std::string> method; // no value: the key is not given
    Outcome outcome;
};

void PrintTo(const MethodCase& c, std::ostream* os)
{
    *os << (c.method ? "\"" + *c.method + "\"" : std::string("no key"));
}

class ImageCheckMethod : public testing::TestWithParam<MethodCase> {
protected:
    TestSupport::TempDir m_reports;
};

TEST_P(ImageCheckMethod, OnlyTheRampsArmTheCheckAndOtherTextsAreRefused)
{
    const MethodCase& c = GetParam();
    // Every second image corrupted: a run with the check off would find none and pass.
    CameraSet cameras(lineScanCamera("[camera.faults]\ncorrupt_every = 2\n"));
    OptionMap options{{"--deviceSelection", "auto"},
                      {"--single_test_duration", "0"},
                      {"--start_line_time", "200"},
                      {"--stop_line_time", "200"},
                      {"--reportFileDir", m_reports.path().string()}};
    if (c.method) {
        options["--checkImageConsistency"] = *c.method;
    }
    auto source = SweepTest::makeSource(options);
    ASSERT_NE(source, nullptr);
    bool initialised = false;
    bool processed = false;
    std::string result;
    const auto console = SweepTest::captureConsole([&] {
        initialised = source->Init();
        if (initialised) {
            processed = source->Process(result);
        }
    });
    const auto records = source->getStatistics();
    source.reset();

    if (c.outcome == Outcome::Refused) {
        EXPECT_FALSE(initialised);
        EXPECT_THAT(console.err,
                    HasSubstr("Error: 1, Error Invalid Image Consistency Check Method \"" + *c.method + "\""));
        // Refused before the camera was opened, so before the first step.
        EXPECT_THAT(console.out, Not(HasSubstr("Used Device")));
        EXPECT_TRUE(records.empty());
        EXPECT_TRUE(std::filesystem::is_empty(m_reports.path())) << "no report file is left";
        return;
    }
    ASSERT_TRUE(initialised) << console.err;
    ASSERT_TRUE(processed) << console.err;
    ASSERT_EQ(records.size(), 1u);
    if (c.outcome == Outcome::Off) {
        EXPECT_EQ(records[0].defectStat.defectFrameCount, -1.0);
        EXPECT_THAT(console.out, Not(HasSubstr("Applying Gradient Check")));
    } else {
        EXPECT_GT(records[0].defectStat.defectFrameCount, 0.0);
        EXPECT_THAT(console.out, HasSubstr("Applying Gradient Check"));
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ImageCheckMethod,
                         testing::Values(MethodCase{"greyhorizontalramp", Outcome::Refused},
                                         MethodCase{"GreyHorizontalRamp ", Outcome::Refused},
                                         MethodCase{"Grey", Outcome::Refused}, MethodCase{"none", Outcome::Refused},
                                         MethodCase{"", Outcome::Refused}, MethodCase{"None", Outcome::Off},
                                         MethodCase{std::nullopt, Outcome::Off},
                                         MethodCase{"GreyHorizontalRamp", Outcome::Armed},
                                         MethodCase{"GreyHorizontalRampMoving", Outcome::Armed}));

TEST(ImageCheckWithoutTestPattern, SaysSoOnTheConsoleAndFailsTheVerdict)
{
    CameraSet cameras(lineScanCamera("omit = [\"TestPattern\"]\n"));
    TestSupport::TempDir reports;
    const OptionMap options{{"--deviceSelection", "auto"},
                            {"--single_test_duration", "0"},
                            {"--start_line_time", "200"},
                            {"--stop_line_time", "200"},
                            {"--checkImageConsistency", "GreyHorizontalRamp"},
                            {"--reportFileDir", reports.path().string()}};
    std::vector<testing::TestPartResult> verdict;
    const auto console = SweepTest::captureConsole([&] {
        verdict = TestSupport::capturedResults(
            [&] { QVI::Testing::runAndCheckPerformanceTool(createSource("QVI", options), options, ""); });
    });
    EXPECT_THAT(console.out, HasSubstr("Image consistency check cannot be used, test pattern not available"));
    // A loaded machine may add losses of its own; the one record must fail for the missing check.
    const auto checkFailures = std::count_if(verdict.begin(), verdict.end(), [](const auto& result) {
        return result.nonfatally_failed() &&
               std::string(result.message())
                       .find("Image consistency check GreyHorizontalRamp was requested but not made: the camera "
                             "offers no test pattern") != std::string::npos;
    });
    EXPECT_EQ(checkFailures, 1) << console.err;
}

} // namespace
