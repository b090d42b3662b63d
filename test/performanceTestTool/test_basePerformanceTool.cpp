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

namespace QVI::Testing {

TEST_P(BasePerformanceToolSuite, BasePerformanceToolSuccess)
{
    PerformanceToolTestData testData = GetParam();
    setDefaultReportFileDir(testData.arguments, "MirelSimulatorTestOut", testData.reportFileName);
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

    const std::string refReportPath = getRefReportDir() + "/" + testData.reportFileName;
    runAndCheckPerformanceTool(src, testData.arguments, refReportPath);
}

TEST_P(HardwarePerformanceToolSuite, HardwarePerformanceToolSuccess)
{
    PerformanceToolTestData testData = GetParam();
    setDefaultReportFileDir(testData.arguments, "HWTestOut", testData.reportFileName);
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

    const std::string refReportPath = getHardwareRefReportDir() + "/" + testData.reportFileName;

    // The legacy sources read their settings from the process-wide record, so every row refills it.
    const std::vector<const char*> legacyArgv = makeLegacyArgv(testData.arguments);
    int libraryIndex = 0;
    std::map<std::string, std::string> rawPairs = testData.arguments;
    QV::PerformanceTest::legacyParameters = QV::PerformanceTest::parseLegacyArguments(
        legacyArgv.data(), static_cast<uint32_t>(legacyArgv.size()), libraryIndex, rawPairs);

    runAndCheckPerformanceTool(src, testData.arguments, refReportPath);
}

INSTANTIATE_TEST_SUITE_P(BasePerformanceToolSuccess, BasePerformanceToolSuite,
                         testing::ValuesIn(basePerformanceToolTestData));
INSTANTIATE_TEST_SUITE_P(DISABLED_HardwarePerformanceToolSuccess, HardwarePerformanceToolSuite,
                         testing::ValuesIn(hardwarePerformanceToolTestData));

} // namespace QVI::Testing
