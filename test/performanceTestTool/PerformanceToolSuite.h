#pragma once

#include "PerformanceToolTestData.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace QVI::Testing {

// Saves the producer search path, points it at the working directory and asserts (fatally)
// that it took effect and differs from the saved value.
void setUpGenTLPath(std::string& curPath, std::string& updatedGenTLPath);

// Sets the producer search path to path, or removes it for an empty path, and asserts the result.
void setGenTLPath(const std::string& path);

// Adds "--reportFileDir" = <working dir>/<outDir>/<report name without extension> unless the
// options already name a report directory.
void setDefaultReportFileDir(std::map<std::string, std::string>& arguments, const std::string& outDir,
                             const std::string& reportFileName);

// The legacy argument vector of a row: "UnitTest", then each option's key and value in key
// order. The entries point into arguments, which must outlive the vector; its size is the count.
std::vector<const char*> makeLegacyArgv(const std::map<std::string, std::string>& arguments);

std::string getRefReportDir();
std::string getHardwareRefReportDir();

// Both suites leave the process environment as they found it.
class BasePerformanceToolSuite : public testing::TestWithParam<PerformanceToolTestData> {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string curPath;
    std::string updatedGenTLPath;
};

class HardwarePerformanceToolSuite : public testing::TestWithParam<PerformanceToolTestData> {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string curPath;
    std::string updatedGenTLPath;
};

} // namespace QVI::Testing
