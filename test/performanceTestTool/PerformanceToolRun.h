#pragma once

#include "performanceTestLib/Source.h"

#include <map>
#include <memory>
#include <string>

namespace QVI::Testing {

// Runs Init, Process and Finish of src (each only after the previous one succeeded) and, when the
// source keeps measurement records, expects every record to match the requested image size and
// line-time range and to have lost nothing, and, when a ramp check was asked for, to have been
// checked. Failures are googletest expectations of the caller's test.
void runAndCheckPerformanceTool(std::shared_ptr<QV::PerformanceTest::ISource> src,
                                const std::map<std::string, std::string>& params, std::string refReportPath);

} // namespace QVI::Testing
