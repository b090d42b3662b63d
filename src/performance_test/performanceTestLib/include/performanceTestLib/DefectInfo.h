// The positions at which the image-consistency check found corrupted samples, listed or counted.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace QV::PerformanceTest {

// Offending samples in the order the scan met them: (sample index within the line, line index).
struct DefectInfo {
    std::vector<std::pair<uint32_t, uint32_t>> pos;
};

// Of the positions that the check would list: how many, and the first (meaningful when count is
// not 0).
struct DefectCount {
    uint64_t count = 0;
    std::pair<uint32_t, uint32_t> first{};
};

} // namespace QV::PerformanceTest
