#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace QVI::Testing {

// Defined in this order in one source: the base table copies defaultGenTLSearchPathMarker,
// so the marker must be built before the tables.
extern const std::string setCommandPrefix;
extern const std::string equalsSign;
extern const std::string genTLPathEnvVar;
extern const std::string simulatorProducerFile;
extern const std::string refReportDir;
extern const std::string hardwareRefReportDir;
extern const std::string defaultGenTLSearchPathMarker;

// One measurement as a test runs it: library, producer directory, options and report name.
struct PerformanceToolTestData {
    std::string strategy;
    std::string genTLPath;
    std::map<std::string, std::string> arguments;
    std::string reportFileName;
};

// googletest shows a test's parameter with this.
std::ostream& operator<<(std::ostream& os, const PerformanceToolTestData& data);

// Rows against the producer found in the working directory (the simulator).
extern const std::vector<PerformanceToolTestData> basePerformanceToolTestData;
// Rows against installed producers and a real camera.
extern const std::vector<PerformanceToolTestData> hardwarePerformanceToolTestData;

} // namespace QVI::Testing
