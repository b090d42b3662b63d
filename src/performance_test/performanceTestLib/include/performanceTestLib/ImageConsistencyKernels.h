// Whole-line tests of the image-consistency check, in every vector width this build offers.
//
// The check clears a clean line with one read of it; only a line these tests cannot clear gets
// the exact sample-by-sample scan. The widest set the CPU runs is chosen once at run time; the
// others stay callable so that each of them can be compared with the exact scan on any CPU
// that runs it.
#pragma once

#include "performanceTestLib/DefectInfo.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace QV::PerformanceTest {

namespace rampSamples {

// Sample index of a line; 16-bit samples are little-endian whatever the host.
template <typename Sample>
inline Sample sampleAt(const uint8_t* line, size_t index)
{
    if constexpr (sizeof(Sample) == 1) {
        return line[index];
    } else {
        const uint8_t* p = line + 2 * index;
        return static_cast<Sample>(p[0] | (p[1] << 8));
    }
}

// next follows previous when it is one more, modulo the sample range.
template <typename Sample>
inline bool follows(Sample previous, Sample next)
{
    return static_cast<Sample>(next - previous) == 1;
}

// Whole-vector loads read little-endian samples only on a little-endian host.
template <typename Sample>
inline constexpr bool nativeLoads = sizeof(Sample) == 1 || std::endian::native == std::endian::little;

} // namespace rampSamples

// True when every sample x in [components, samples) of the line follows sample x - components
// (is one more, modulo the sample range); samples > components. 16-bit samples are little-endian.
using RampTest = bool (*)(const uint8_t* line, size_t components, size_t samples);

// What a scan keeps of the offending samples it meets.
enum class Keep {
    list,  // each of them, in scan order
    count, // how many, and the first one: what the per-image handler needs, without a list
};

// Collects the positions of one line in scan order and appends them to the list in blocks; or,
// when only counted, keeps the number and the first position.
class PositionSink {
public:
    // lines: the image's line count, from which the list's final size is foreseen.
    // stopAtFirst: the scan ends at the first offending sample.
    PositionSink(DefectInfo& info, Keep keep, bool stopAtFirst, uint32_t lines)
        : m_info(info), m_keep(keep), m_stopAtFirst(stopAtFirst), m_lines(lines)
    {
    }
    PositionSink(const PositionSink&) = delete;
    PositionSink& operator=(const PositionSink&) = delete;

    void setLine(uint32_t y) { m_y = y; }

    // Records sample x; true when the scan must end.
    bool add(size_t x)
    {
        if (m_keep == Keep::count) {
            countFirst(x);
            m_counted += 1;
        } else {
            if (m_count == capacity) {
                flush();
            }
            m_block[m_count++] = {static_cast<uint32_t>(x), m_y};
        }
        return m_stopAtFirst;
    }

    // Records sample base + i for every bit i of mask, in increasing order; true when the scan
    // must end.
    bool addLanes(size_t base, uint64_t mask)
    {
        if (mask == 0) {
            return false;
        }
        if (m_stopAtFirst) {
            return add(base + static_cast<size_t>(std::countr_zero(mask)));
        }
        if (m_keep == Keep::count) {
            countFirst(base + static_cast<size_t>(std::countr_zero(mask)));
            m_counted += static_cast<uint64_t>(std::popcount(mask));
            return false;
        }
        if (m_count + size_t{maxLanes} > capacity) {
            flush();
        }
        // Lost packets leave runs of failing samples: each run is written without a bit search.
        auto* out = m_block + m_count;
        while (mask != 0) {
            const int first = std::countr_zero(mask);
            const int run = std::countr_one(mask >> first);
            for (int i = 0; i < run; ++i) {
                out[i] = {static_cast<uint32_t>(base + static_cast<size_t>(first + i)), m_y};
            }
            out += run;
            mask = first + run >= maxLanes ? 0 : mask & (~uint64_t{0} << (first + run));
        }
        m_count = static_cast<size_t>(out - m_block);
        return false;
    }

    // True when only the number of the rest of the image's positions is still needed: they are
    // counted, the scan does not stop at them, and the first of them is already known.
    bool onlyCounting() const { return m_keep == Keep::count && !m_stopAtFirst && m_counted != 0; }

    // Records n positions without their places; only when onlyCounting().
    void addCounted(uint64_t n) { m_counted += n; }

    // Appends what is collected to the list. A list that must grow is given the size that the
    // lines so far foretell for the whole image: a damaged image grows it a few times instead of
    // doubling it from small, each time a fresh block of memory to fault in and a copy.
    void flush()
    {
        auto& pos = m_info.pos;
        const size_t needed = pos.size() + m_count;
        if (needed > pos.capacity()) {
            const size_t foreseen = needed / (size_t{m_y} + 1) * m_lines + m_count;
            pos.reserve(std::max(foreseen, needed + needed / 2));
        }
        pos.insert(pos.end(), m_block, m_block + m_count);
        m_count = 0;
    }

    // The number and the first of the positions that were only counted.
    DefectCount counted() const { return {m_counted, m_first}; }

private:
    void countFirst(size_t x)
    {
        if (m_counted == 0) {
            m_first = {static_cast<uint32_t>(x), m_y};
        }
    }

    static constexpr size_t capacity = 512;
    static constexpr int maxLanes = 64; // bits of a lane mask

    DefectInfo& m_info;
    const Keep m_keep;
    const bool m_stopAtFirst;
    const size_t m_lines;
    uint32_t m_y = 0;
    size_t m_count = 0;
    uint64_t m_counted = 0;
    std::pair<uint32_t, uint32_t> m_first{};
    std::pair<uint32_t, uint32_t> m_block[capacity];
};

// One line as the exact scan sees it; above and below are null on lines without the vertical
// comparison.
struct LineView {
    const uint8_t* line;
    const uint8_t* above;
    const uint8_t* below;
    size_t components;
    size_t samples;
};

// The inner stage of the exact scan: records every sample x in [components, samples -
// components) that does not follow its left neighbour, is not followed by its right one, or
// differs from the lines above and below. True when the sink ended the scan.
using InnerScan = bool (*)(const LineView& view, PositionSink& sink);

// The number of samples the inner stage would record on the line, found without their places.
using InnerCount = size_t (*)(const LineView& view);

struct LineKernels {
    const char* name;   // "portable" or the instruction set, e.g. "avx2"
    size_t vectorBytes; // bytes one vector compares at once
    RampTest ramp8;
    RampTest ramp16;
    InnerScan inner8;
    InnerScan inner16;
    InnerCount count8;
    InnerCount count16;
};

// The sets this CPU runs, the portable one first and the widest last.
std::vector<LineKernels> availableLineKernels();

// The widest set this CPU runs; checkImage uses it.
const LineKernels& bestLineKernels();

// checkImage with the given set of line tests.
std::tuple<bool, DefectInfo> checkImageWith(const LineKernels& kernels, uint32_t height, uint32_t width,
                                            uint32_t linePitch, uint32_t componentsPerPixel, uint32_t bitDepth,
                                            const uint8_t* data, uint32_t option);

// checkImage into a list the caller keeps, with the given set of line tests: its positions are
// replaced by the image's, and its memory is reused.
bool checkImageWithInto(const LineKernels& kernels, uint32_t height, uint32_t width, uint32_t linePitch,
                        uint32_t componentsPerPixel, uint32_t bitDepth, const uint8_t* data, uint32_t option,
                        DefectInfo& defectInfo);

// countImageDefects with the given set of line tests.
DefectCount countImageDefectsWith(const LineKernels& kernels, uint32_t height, uint32_t width, uint32_t linePitch,
                                  uint32_t componentsPerPixel, uint32_t bitDepth, const uint8_t* data, uint32_t option);

} // namespace QV::PerformanceTest
