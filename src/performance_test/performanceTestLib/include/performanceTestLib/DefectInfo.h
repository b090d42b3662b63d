// The positions at which the image-consistency check found corrupted samples.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace QV::PerformanceTest {

// Offending samples in the order the scan met them: (sample index within the line, line index).
struct DefectInfo {
    std::vector<std::pair<uint32_t, uint32_t>> pos;
};

} // namespace QV::PerformanceTest
