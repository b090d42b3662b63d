// The image check's options. The method of "--checkImageConsistency": only the two ramps arm the
// check and "None" or no key leaves it off; any other text is refused before anything is measured.
// The option text of "--checkImageConsistencyOption" of an armed check: an unknown one refuses the
// sweep before any image, because every image would fail its check and no corrupted image could
// ever be counted. A requested check that the camera cannot make fails the test program's verdict
// instead of passing unchecked.
#include "SweepTestSupport.h"
#include "performanceTestTool/PerformanceToolRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace {

using QV::PerformanceTest::createSource;
using QV::PerformanceTest::OptionMap;
using SweepTest::Producer;
using SweepTest::lineScanCamera;
using testing::HasSubstr;
using testing::Not;

// Refused: Init refuses the method before the camera is opened. RefusedOption: Init passes and
// the sweep refuses the option before its first step.
enum class Outcome { Refused, RefusedOption, Off, Armed };

struct OptionsCase {
    std::optional<std::string> method; // no value: the key is not given
    std::optional<std::string> option;
    Outcome outcome;
};

void PrintTo(const OptionsCase& c, std::ostream* os)
{
    *os << (c.method ? "\"" + *c.method + "\"" : std::string("no method"));
    *os << (c.option ? " \"" + *c.option + "\"" : std::string(""));
}

class ImageCheckOptions : public testing::TestWithParam<OptionsCase> {
protected:
    TestSupport::TempDir m_reports;
};

TEST_P(ImageCheckOptions, OnlyKnownTextsAreMeasuredAndOnlyTheRampsArmTheCheck)
{
    const OptionsCase& c = GetParam();
    // Every second image corrupted: a run with the check off would find none and pass.
    Producer cameras(lineScanCamera().corruptEvery(2));
    OptionMap options{{"--deviceSelection", "auto"},
                      {"--single_test_duration", "0"},
                      {"--start_line_time", "200"},
                      {"--stop_line_time", "200"},
                      {"--reportFileDir", m_reports.path().string()}};
    if (c.method) {
        options["--checkImageConsistency"] = *c.method;
    }
    if (c.option) {
        options["--checkImageConsistencyOption"] = *c.option;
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

    switch (c.outcome) {
    case Outcome::Refused:
        EXPECT_FALSE(initialised);
        EXPECT_THAT(console.err,
                    HasSubstr("Error: 1, Error Invalid Image Consistency Check Method \"" + *c.method + "\""));
        // Refused before the camera was opened, so before the first step.
        EXPECT_THAT(console.out, Not(HasSubstr("Used Device")));
        EXPECT_TRUE(records.empty());
        EXPECT_TRUE(std::filesystem::is_empty(m_reports.path())) << "no report file is left";
        return;
    case Outcome::RefusedOption:
        ASSERT_TRUE(initialised) << console.err;
        EXPECT_FALSE(processed);
        EXPECT_THAT(console.err, HasSubstr("Error: 1, Error Invalid Image Consistency Check Option " + *c.option));
        EXPECT_TRUE(records.empty());
        EXPECT_THAT(console.out, Not(HasSubstr("[INFO] - Image ")));
        EXPECT_THAT(console.out, Not(HasSubstr("Setup of Measurement")));
        EXPECT_THAT(console.out, Not(HasSubstr("Applying Gradient Check")));
        return;
    case Outcome::Off:
    case Outcome::Armed:
        ASSERT_TRUE(initialised) << console.err;
        ASSERT_TRUE(processed) << console.err;
        ASSERT_EQ(records.size(), 1u);
        break;
    }
    if (c.outcome == Outcome::Off) {
        EXPECT_EQ(records[0].defectStat.defectFrameCount, -1.0);
        EXPECT_THAT(console.out, Not(HasSubstr("Applying Gradient Check")));
    } else {
        EXPECT_GT(records[0].defectStat.defectFrameCount, 0.0);
        EXPECT_THAT(console.out, HasSubstr("Applying Gradient Check"));
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ImageCheckOptions,
                         testing::Values(OptionsCase{"greyhorizontalramp", std::nullopt, Outcome::Refused},
                                         OptionsCase{"GreyHorizontalRamp ", std::nullopt, Outcome::Refused},
                                         OptionsCase{"Grey", std::nullopt, Outcome::Refused},
                                         OptionsCase{"none", std::nullopt, Outcome::Refused},
                                         OptionsCase{"", std::nullopt, Outcome::Refused},
                                         OptionsCase{"None", std::nullopt, Outcome::Off},
                                         OptionsCase{std::nullopt, std::nullopt, Outcome::Off},
                                         OptionsCase{"GreyHorizontalRamp", std::nullopt, Outcome::Armed},
                                         OptionsCase{"GreyHorizontalRampMoving", std::nullopt, Outcome::Armed},
                                         OptionsCase{"GreyHorizontalRamp", "full", Outcome::RefusedOption},
                                         // The option names are case-sensitive.
                                         OptionsCase{"GreyHorizontalRampMoving", "stsisd", Outcome::RefusedOption},
                                         OptionsCase{"GreyHorizontalRamp", "STSISD ", Outcome::RefusedOption},
                                         // Not armed: the option text is never used.
                                         OptionsCase{"None", "full", Outcome::Off}));

// No test pattern, or none with the requested ramp (checked against another, every image would
// count as corrupt): the check is not made, and the verdict fails for that, not on corrupt images.
TEST(ImageCheckWithoutTestPattern, SaysSoOnTheConsoleAndFailsTheVerdict)
{
    struct Case {
        const char* name;
        TestSupport::Camera camera;
        const char* requested;
    };
    const Case cases[] = {
        {"no test pattern", lineScanCamera().omit({"TestPattern"}), "GreyHorizontalRamp"},
        {"only the static ramp", lineScanCamera().testPatterns({"Off", "GreyHorizontalRamp"}),
         "GreyHorizontalRampMoving"},
        {"only the moving ramp", lineScanCamera().testPatterns({"Off", "GreyHorizontalRampMoving"}),
         "GreyHorizontalRamp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Producer cameras(c.camera);
        TestSupport::TempDir reports;
        const OptionMap options{{"--deviceSelection", "auto"},
                                {"--single_test_duration", "0"},
                                {"--start_line_time", "200"},
                                {"--stop_line_time", "200"},
                                {"--checkImageConsistency", c.requested},
                                {"--reportFileDir", reports.path().string()}};
        std::vector<testing::TestPartResult> verdict;
        const auto console = SweepTest::captureConsole([&] {
            verdict = TestSupport::capturedResults(
                [&] { QVI::Testing::runAndCheckPerformanceTool(createSource("QVI", options), options, ""); });
        });
        EXPECT_THAT(console.out, HasSubstr("Image consistency check cannot be used, test pattern not available"));
        // A loaded machine may add losses of its own; the one record must fail for the missing
        // check, and not for corrupt images.
        const auto failedWith = [&](const std::string& text) {
            return std::count_if(verdict.begin(), verdict.end(), [&](const auto& result) {
                return result.nonfatally_failed() && std::string(result.message()).find(text) != std::string::npos;
            });
        };
        EXPECT_EQ(failedWith(std::string("Image consistency check ") + c.requested +
                             " was requested but not made: the camera does not offer that test pattern"),
                  1)
            << console.err;
        EXPECT_EQ(failedWith("cur.defectStat.defectFrameCount < 1"), 0);
    }
}

} // namespace
