// The name of a legacy run's log file, the same on both legacy paths.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace QV::PerformanceTest {

// Pattern of the log's file name (strftime).
constexpr const char* legacyLogNamePattern = "ubo_perf_test_%F_%H_%M_%S.csv";
// Bytes a log name or path may take, its NUL included.
constexpr std::size_t legacyLogPathSize = 520;

// The file name for the local time at: ubo_perf_test_2024-03-01_14_05_09.csv.
std::string legacyLogFileName(std::time_t at);

} // namespace QV::PerformanceTest
