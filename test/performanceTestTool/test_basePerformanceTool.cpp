// The program's measurement suites: one test per row of each parameter table.
#include "PerformanceToolRun.h"
#include "PerformanceToolSuite.h"
#include "PerformanceToolTestData.h"
#include "performanceTestLib/LegacyParameters.h"
#include "performanceTestLib/SourceFactory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QVI::Testing {

namespace {

// What the hardware rows do beyond the base rows: the legacy sources read their settings from the
// process-wide record, so every such row refills it.
enum class LegacyRecord { untouched, refilled };

// The body of both suites: the row completed with its report directory below outDir, its
// producer path set, its source made and run, and the records checked.
void runPerformanceToolRow(PerformanceToolTestData testData, const std::string& outDir, const std::string& refReportDir,
                           LegacyRecord legacyRecord)
{
    setDefaultReportFileDir(testData.arguments, outDir, testData.reportFileName);
    SCOPED_TRACE(testData.strategy);

    if (testData.genTLPath != defaultGenTLSearchPathMarker) {
        setGenTLPath(testData.genTLPath);
    }

    std::shared_ptr<QV::PerformanceTest::ISource> src =
        QV::PerformanceTest::createSource(testData.strategy, testData.arguments);
    EXPECT_TRUE(src);
    if (!src) {
        return;
    }

    const std::string refReportPath = refReportDir + "/" + testData.reportFileName;

    if (legacyRecord == LegacyRecord::refilled) {
        const std::vector<const char*> legacyArgv = makeLegacyArgv(testData.arguments);
        int libraryIndex = 0;
        std::map<std::string, std::string> rawPairs = testData.arguments;
        QV::PerformanceTest::legacyParameters = QV::PerformanceTest::parseLegacyArguments(
            legacyArgv.data(), static_cast<uint32_t>(legacyArgv.size()), libraryIndex, rawPairs);
    }

    runAndCheckPerformanceTool(src, testData.arguments, refReportPath);
}

} // namespace

TEST_P(BasePerformanceToolSuite, BasePerformanceToolSuccess)
{
    runPerformanceToolRow(GetParam(), "MirelSimulatorTestOut", getRefReportDir(), LegacyRecord::untouched);
}

TEST_P(HardwarePerformanceToolSuite, HardwarePerformanceToolSuccess)
{
    runPerformanceToolRow(GetParam(), "HWTestOut", getHardwareRefReportDir(), LegacyRecord::refilled);
}

INSTANTIATE_TEST_SUITE_P(BasePerformanceToolSuccess, BasePerformanceToolSuite,
                         testing::ValuesIn(basePerformanceToolTestData));
INSTANTIATE_TEST_SUITE_P(DISABLED_HardwarePerformanceToolSuccess, HardwarePerformanceToolSuite,
                         testing::ValuesIn(hardwarePerformanceToolTestData));

} // namespace QVI::Testing
