/*
 * Tests the routine that runs a source through Init, Process and Finish and then judges the
 * measurement records it offers. Fake sources script the result of each step and log the calls,
 * while their records are prepared by hand, so one deviation at a time can be tied to the exact
 * check that reports it. Failures are captured instead of reported, and are then compared by the
 * expression text googletest prints. One test uses a real source to show a refused option ending
 * in the same failures as a scripted Init failure.
 */
#include "performanceTestLib/SourceFactory.h"
#include "performanceTestLib/Statistics.h"
#include "performanceTestTool/PerformanceToolRun.h"
#include "pixel_formats/PixelFormats.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace QVI::Testing {
namespace {

using QV::PerformanceTest::Measurement;
using testing::HasSubstr;
using testing::IsEmpty;
using TestSupport::capturedResults;

// The expression texts of the failures, in the order they were reported.
std::vector<std::string> failedExpressions(const std::vector<testing::TestPartResult>& results)
{
    std::vector<std::string> texts;
    for (const auto& r : results) {
        const std::string message = r.message();
        // A failed boolean check prints "Value of: ", then the expression, then a line break. From
        // "Value of: res" this takes "res", skipping the 10 characters of the label. A message
        // without the label, such as one from another kind of check, is kept whole. The texts are
        // the routine's source expressions, so rewording a check there, even its spacing, changes
        // what the tests below must expect.
        const auto begin = message.find("Value of: ");
        const auto end = message.find('\n', begin);
        texts.push_back(begin == std::string::npos ? message : message.substr(begin + 10, end - begin - 10));
    }
    return texts;
}

enum class Step { Init, Process, Finish };

// A source whose steps return a chosen result or throw, recording which steps ran.
class FakeSource : public QV::PerformanceTest::ISource {
public:
    // A step without an entry here succeeds, so a test scripts just the step it wants to go wrong.
    std::map<Step, std::function<bool()>> behaviour;
    std::vector<Step> called;

    bool Init() override { return run(Step::Init); }
    bool Process(std::string&) override { return run(Step::Process); }
    bool Finish() override { return run(Step::Finish); }

private:
    bool run(Step step)
    {
        // Logged before the behaviour runs, so a step that throws still counts as called.
        called.push_back(step);
        const auto it = behaviour.find(step);
        return it == behaviour.end() || it->second();
    }
};

// Adds the statistics interface to the scripted steps. The plain fake lacks it, which is how a
// source without records is represented.
class FakeStatisticsSource : public FakeSource, public QV::PerformanceTest::IStatistics {
public:
    // Returned whatever the steps did, so a test can plant records that must not be looked at.
    std::vector<Measurement> records;
    std::vector<Measurement> getStatistics() override { return records; }
};

// A record that passes the checks made against allParams as long as the line time lies from 100 to
// 200. Value initialisation leaves the error and loss counters at zero, so tests set just the
// field they want to break.
Measurement goodRecord(double lineTime)
{
    Measurement m{};
    m.lineOrFrameTime = lineTime;
    m.stat.framesAcquired = 30;
    m.stat.networkPacketsOK = 3000;
    m.defectStat.defectFrameCount = -1.0; // check not armed
    m.imgInfo.width = 512;
    m.imgInfo.height = 1024;
    return m;
}

// The sizes match goodRecord, and the two line times become the inclusive bounds for a record.
const std::map<std::string, std::string> allParams{
    {"--height", "1024"}, {"--width", "512"}, {"--start_line_time", "100"}, {"--stop_line_time", "200"}};

std::vector<testing::TestPartResult> runChecked(const std::shared_ptr<QV::PerformanceTest::ISource>& src,
                                                const std::map<std::string, std::string>& params)
{
    // The wrapper keeps failures away from the running test. An exception that the routine lets
    // out is not what it is for; the last test calls the routine directly for that.
    return capturedResults([&] { runAndCheckPerformanceTool(src, params, "/refReports/r.txt"); });
}

TEST(TestProgramRunAndCheck, GoodRunPassesAndCallsEveryStep)
{
    auto src = std::make_shared<FakeStatisticsSource>();
    src->records = {goodRecord(100.0), goodRecord(150.0), goodRecord(200.0)};
    EXPECT_THAT(runChecked(src, allParams), IsEmpty());
    // The order counts as well as the set of steps, since the log is compared as a sequence.
    EXPECT_EQ(src->called, (std::vector<Step>{Step::Init, Step::Process, Step::Finish}));
}

// The failed step is reported without stopping the routine, which then goes on to the records.
// Their absence is fatal, because there is nothing left to judge. Process and Finish are both
// skipped, not just the step that follows.
TEST(TestProgramRunAndCheck, FailedInitSkipsTheOtherStepsAndEndsAtTheMissingRecords)
{
    auto src = std::make_shared<FakeStatisticsSource>();
    src->behaviour[Step::Init] = [] { return false; };
    const auto results = runChecked(src, allParams);
    EXPECT_THAT(failedExpressions(results), testing::ElementsAre("res", "results.size() > 0"));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].nonfatally_failed());
    EXPECT_TRUE(results[1].fatally_failed());
    EXPECT_EQ(src->called, std::vector<Step>{Step::Init});
}

// A row with a key the SDK source does not know fails at Init, which names the key; the report
// is not mentioned, as it plays no part.
TEST(TestProgramRunAndCheck, RefusedRowFailsAtInitNamingTheKey)
{
    // "--Width" differs from a known key by its capital letter alone, so keys are matched by case.
    const auto src = QV::PerformanceTest::createSource("QVI", {{"--Width", "512"}, {"--deviceSelection", "auto"}});
    std::vector<testing::TestPartResult> results;
    // The source reports the refused key on the console, not through a test failure, so both
    // channels are captured in the same run.
    const TestSupport::Console console = TestSupport::captureConsole([&] { results = runChecked(src, {}); });
    EXPECT_THAT(failedExpressions(results), testing::ElementsAre("res", "results.size() > 0"));
    EXPECT_THAT(console.out, HasSubstr("Unsupported option: --Width\n"));
    EXPECT_THAT(console.err, HasSubstr("Error: Unsupported option: --Width, Function: "));
    EXPECT_THAT(console.err + console.out, testing::Not(HasSubstr("Report File")));
    EXPECT_THAT(console.out, testing::Not(HasSubstr("Finish Performance Test")));
}

// An exception from a step ends the run: Finish is not called, and one failure carries the
// exception's text. Something thrown that is no exception object, such as the number 42, has no
// text and is reported as "Unknown Exception".
TEST(TestProgramRunAndCheck, EscapedExceptionIsReportedWithItsTextAndRecordsAreNotChecked)
{
    struct Case {
        const char* name;
        std::function<bool()> process;
        const char* text;
    };
    const Case cases[] = {
        {"library", []() -> bool { throw QV::PerformanceTest::Exception(5, "Error Opening Device"); },
         "Error Opening Device"},
        {"standard", []() -> bool { throw std::runtime_error("stream lost"); }, "stream lost"},
        {"other", []() -> bool { throw 42; }, "Unknown Exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = std::make_shared<FakeStatisticsSource>();
        src->behaviour[Step::Process] = c.process;
        // A line time of 0 is below the lower bound of 100, so looking at this record would add a
        // second failure to the one expected.
        src->records = {goodRecord(0.0)}; // would fail the line-time range if examined
        const auto results = runChecked(src, allParams);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_THAT(failedExpressions(results), testing::ElementsAre("std::get<0>(succ)"));
        EXPECT_THAT(results[0].message(), HasSubstr(c.text));
        EXPECT_EQ(src->called, (std::vector<Step>{Step::Init, Step::Process}));
    }
}

// Without the statistics interface there is no demand for at least one record, and the requested
// sizes have nothing to be compared with. A failing Finish is still reported, once.
TEST(TestProgramRunAndCheck, SourceWithoutRecordsIsJudgedByItsStepsOnly)
{
    auto src = std::make_shared<FakeSource>();
    EXPECT_THAT(runChecked(src, allParams), IsEmpty());

    src->behaviour[Step::Finish] = [] { return false; };
    EXPECT_THAT(failedExpressions(runChecked(src, allParams)), testing::ElementsAre("res"));
}

TEST(TestProgramRunAndCheck, EveryRecordIsCheckedAgainstTheRequestAndForLosses)
{
    struct Case {
        const char* name;
        std::function<void(Measurement&)> change;
        std::vector<std::string> failures;
    };
    // Each change breaks one rule at a time. The bounds are two separate checks, so 99.5 fails the
    // lower one alone, whereas NaN fails both because every ordered comparison with it is false.
    const Case cases[] = {
        {"as requested", [](Measurement&) {}, {}},
        {"other height",
         [](Measurement& m) { m.imgInfo.height = 512; },
         {"std::stoi(params.at(\"--height\")) == cur.imgInfo.height"}},
        {"other width",
         [](Measurement& m) { m.imgInfo.width = 1024; },
         {"std::stoi(params.at(\"--width\")) == cur.imgInfo.width"}},
        {"below start", [](Measurement& m) { m.lineOrFrameTime = 99.5; }, {"cur.lineOrFrameTime >= lowerBound"}},
        {"above stop", [](Measurement& m) { m.lineOrFrameTime = 200.5; }, {"cur.lineOrFrameTime <= upperBound"}},
        {"not a number",
         [](Measurement& m) { m.lineOrFrameTime = std::numeric_limits<double>::quiet_NaN(); },
         {"cur.lineOrFrameTime >= lowerBound", "cur.lineOrFrameTime <= upperBound"}},
        {"nothing acquired", [](Measurement& m) { m.stat.framesAcquired = 0; }, {"cur.stat.framesAcquired > 0"}},
        {"under-run", [](Measurement& m) { m.stat.framesUnderrun = 1; }, {"cur.stat.framesUnderrun < 1"}},
        {"packet error", [](Measurement& m) { m.stat.networkPacketsError = 2; }, {"cur.stat.networkPacketsError < 1"}},
        {"dropped frames are not judged", [](Measurement& m) { m.stat.framesDropped = 3; }, {}},
        {"check armed, no defect", [](Measurement& m) { m.defectStat.defectFrameCount = 0.0; }, {}},
        {"one defective image",
         [](Measurement& m) {
             // A single defective image trips three checks at once: the image count of 1 and both
             // per-image defect counts of 4 exceed the permitted 0. The checks are not fatal, so
             // the first does not hide the others.
             m.defectStat = {1.0, 4, 4};
         },
         {"cur.defectStat.defectFrameCount < 1", "cur.defectStat.minNofDefectsPerFrame <1",
          "cur.defectStat.maxNofDefectsPerFrame < 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = std::make_shared<FakeStatisticsSource>();
        src->records = {goodRecord(150.0), goodRecord(150.0), goodRecord(200.0)};
        // The middle record is the one changed, so a routine that looked just at the first or the
        // last would miss it.
        c.change(src->records[1]);
        EXPECT_EQ(failedExpressions(runChecked(src, allParams)), c.failures);
    }
}

// With no stop time given, 35000 passes although it is far above the 200 used elsewhere, and a
// 4096 x 1 image passes because no size was requested.
TEST(TestProgramRunAndCheck, OnlyRequestedSizesAndRangesAreChecked)
{
    auto src = std::make_shared<FakeStatisticsSource>();
    Measurement m = goodRecord(35000.0);
    m.imgInfo = {4096, 1, 4096, 1, QV::Pfnc::Mono8};
    src->records = {m};
    EXPECT_THAT(runChecked(src, {{"--deviceSelection", "auto"}, {"--start_line_time", "100"}}), IsEmpty());
}

TEST(TestProgramRunAndCheck, EqualStartAndStopRequireExactlyThatLineTime)
{
    const std::map<std::string, std::string> params{{"--start_line_time", "200"}, {"--stop_line_time", "200"}};
    auto src = std::make_shared<FakeStatisticsSource>();
    src->records = {goodRecord(200.0)};
    EXPECT_THAT(runChecked(src, params), IsEmpty());
    // The bounds carry no tolerance: 200.001 still satisfies the lower bound of 200 but exceeds
    // the upper one.
    src->records = {goodRecord(200.001)};
    EXPECT_THAT(failedExpressions(runChecked(src, params)), testing::ElementsAre("cur.lineOrFrameTime <= upperBound"));
}

TEST(TestProgramRunAndCheck, ARequestedRampCheckMustHaveBeenMade)
{
    struct Case {
        const char* method;
        double defectFrameCount;
        bool fails;
    };
    // A count of -1 means that no check was made, while 0 means a check that found nothing. The -1
    // would slip through the "less than 1" rule, so a requested ramp needs the extra lower limit
    // of 0. With "None" the -1 is the expected value.
    const Case cases[] = {
        {"GreyHorizontalRamp", -1.0, true},
        {"GreyHorizontalRampMoving", -1.0, true},
        {"GreyHorizontalRamp", 0.0, false},
        {"None", -1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.defectFrameCount));
        auto src = std::make_shared<FakeStatisticsSource>();
        src->records = {goodRecord(150.0)};
        src->records[0].defectStat.defectFrameCount = c.defectFrameCount;
        const auto results = runChecked(src, {{"--checkImageConsistency", c.method}});
        ASSERT_EQ(results.size(), c.fails ? 1u : 0u);
        if (c.fails) {
            EXPECT_THAT(failedExpressions(results), testing::ElementsAre("cur.defectStat.defectFrameCount >= 0"));
            EXPECT_THAT(results[0].message(),
                        HasSubstr(std::string("Image consistency check ") + c.method + " was requested but not made"));
        }
    }
}

// The size text is converted while a record is being compared, so one record is needed to get
// there. That conversion lies outside the handling that turns step exceptions into failures, and
// std::stoi's error for "high" reaches the caller.
TEST(TestProgramRunAndCheck, NonNumericSizeOptionEscapesTheRoutine)
{
    auto src = std::make_shared<FakeStatisticsSource>();
    src->records = {goodRecord(150.0)};
    EXPECT_THROW(runAndCheckPerformanceTool(src, {{"--height", "high"}}, ""), std::invalid_argument);
}

} // namespace
} // namespace QVI::Testing
