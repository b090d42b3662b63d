/*
 * Turns a time into a log file name from its local calendar fields.
 */
#include "LegacyLogName.h"

namespace QV::PerformanceTest {

std::string legacyLogFileName(std::time_t at)
{
    std::tm local{};
    localtime_r(&at, &local);
    char name[legacyLogPathSize]{};
    std::strftime(name, sizeof name, legacyLogNamePattern, &local);
    return name;
}

} // namespace QV::PerformanceTest
