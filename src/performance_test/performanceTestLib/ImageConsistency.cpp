#include "ImageConsistency.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace QV::PerformanceTest {
namespace {

// Callers catch this C string (or everything); it is part of the check's interface.
[[noreturn]] void throwNotImplemented()
{
    throw "Not Implemented";
}

// The image as the scan sees it: counts in samples, pitch in bytes.
struct Geometry {
    uint32_t height = 0;
    uint32_t width = 0;
    size_t pitch = 0;
    size_t components = 0;
    size_t samples = 0;  // samples per line
    const uint8_t* data = nullptr;

    const uint8_t* line(uint32_t y) const { return data + static_cast<size_t>(y) * pitch; }
};

// Validates the geometry before any byte is read.
Geometry describe(uint32_t height, uint32_t width, uint32_t linePitch, uint32_t components,
                  size_t bytesPerSample, const uint8_t* data)
{
    const uint64_t samples = static_cast<uint64_t>(width) * components;
    // Lines that overlap the next one do not form an image; reading them would also run past
    // the buffer at the last line.
    if (samples > linePitch / bytesPerSample) {
        throwNotImplemented();
    }
    // Lines of fewer than two pixels are not read, so only then may the data be missing.
    if (data == nullptr && width >= 2 && components > 0) {
        throw std::invalid_argument("checkImage: no image data");
    }
    return {height, width, linePitch, components, static_cast<size_t>(samples), data};
}

template <typename Sample>
Sample sampleAt(const uint8_t* line, size_t index);

template <>
inline uint8_t sampleAt<uint8_t>(const uint8_t* line, size_t index)
{
    return line[index];
}

// 16-bit samples are little-endian whatever the host.
template <>
inline uint16_t sampleAt<uint16_t>(const uint8_t* line, size_t index)
{
    const uint8_t* p = line + 2 * index;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// next follows previous when it is one more, modulo the sample range.
template <typename Sample>
inline bool follows(Sample previous, Sample next)
{
    return static_cast<Sample>(next - previous) == 1;
}

// The exact three-stage scan of line y, which needs at least two pixels. Returns true when
// the scan must end (first position recorded and stopAtFirst).
template <typename Sample>
bool scanLine(const Geometry& g, uint32_t y, DefectInfo& info, bool stopAtFirst)
{
    const size_t c = g.components;
    const size_t lastPixel = g.samples - c;
    const uint8_t* line = g.line(y);
    const bool vertical = y > 0 && y + 1 < g.height;
    const uint8_t* above = vertical ? g.line(y - 1) : nullptr;
    const uint8_t* below = vertical ? g.line(y + 1) : nullptr;
    auto at = [](const uint8_t* l, size_t x) { return sampleAt<Sample>(l, x); };
    auto record = [&](size_t x) {
        info.pos.emplace_back(static_cast<uint32_t>(x), y);
        return stopAtFirst;
    };

    for (size_t k = 0; k < c; ++k) {
        if (!follows(at(line, k), at(line, c + k)) && record(k)) {
            return true;
        }
    }
    for (size_t x = c; x < lastPixel; ++x) {
        const Sample v = at(line, x);
        bool inOrder = follows(at(line, x - c), v) && follows(v, at(line, x + c));
        if (inOrder && vertical) {
            inOrder = v == at(above, x) && v == at(below, x);
        }
        if (!inOrder && record(x)) {
            return true;
        }
    }
    for (size_t k = 0; k < c; ++k) {
        if (!follows(at(line, lastPixel - c + k), at(line, lastPixel + k)) &&
            record(lastPixel + k)) {
            return true;
        }
    }
    return false;
}

// What the fast pass learns about a line; a line whose facts are all good records nothing.
struct LineSummary {
    bool ramp = true;         // every sample follows the same sample of the pixel to its left
    bool equalsAbove = true;  // the inner pixels equal those of the line above
};

// Whole-vector loads read little-endian samples only on a little-endian host.
template <typename Sample>
inline constexpr bool nativeLoads = sizeof(Sample) == 1 || std::endian::native == std::endian::little;

template <typename Sample>
struct Lanes {
    typedef Sample Vec __attribute__((vector_size(16)));
    static constexpr size_t count = sizeof(Vec) / sizeof(Sample);

    static Vec load(const uint8_t* line, size_t x)
    {
        Vec v;
        std::memcpy(&v, line + x * sizeof(Sample), sizeof v);
        return v;
    }
    static bool any(const Vec& v)
    {
        uint64_t words[2];
        std::memcpy(words, &v, sizeof words);
        return (words[0] | words[1]) != 0;
    }
};

// Facts gathered over whole vectors; a set bit anywhere marks a broken step or a difference.
template <typename Sample>
struct VectorFacts {
    typename Lanes<Sample>::Vec broken{};
    typename Lanes<Sample>::Vec differences{};
};

// Gathers the ramp test (and WithAbove, the comparison with the line above) over the samples
// [from, to) in whole vectors, the last one overlapping its predecessor. Returns the first
// sample left to the caller: from when the range is shorter than one vector.
template <typename Sample, bool WithAbove>
size_t accumulate(const uint8_t* line, const uint8_t* above, size_t c, size_t from, size_t to,
                  VectorFacts<Sample>& facts)
{
    using L = Lanes<Sample>;
    if constexpr (!nativeLoads<Sample>) {
        return from;
    }
    if (to - from < L::count) {
        return from;
    }
    // Local accumulators stay in registers; two of each keep the dependency chains short.
    typename L::Vec broken[2] = {facts.broken, {}};
    typename L::Vec differences[2] = {facts.differences, {}};
    const Sample one = 1;
    auto step = [&](size_t x, int chain) {
        const auto v = L::load(line, x);
        broken[chain] |= (v - L::load(line, x - c)) ^ one;
        if constexpr (WithAbove) {
            differences[chain] |= v ^ L::load(above, x);
        }
    };
    size_t x = from;
    for (; x + 2 * L::count <= to; x += 2 * L::count) {
        step(x, 0);
        step(x + L::count, 1);
    }
    if (x + L::count <= to) {
        step(x, 0);
        x += L::count;
    }
    if (x < to) {
        step(to - L::count, 1);
    }
    facts.broken = broken[0] | broken[1];
    facts.differences = differences[0] | differences[1];
    return to;
}

template <typename Sample>
LineSummary summarize(const uint8_t* line, const uint8_t* above, size_t c, size_t samples)
{
    VectorFacts<Sample> facts;
    LineSummary summary;
    const size_t innerEnd = samples - c;
    size_t x = c;
    if (above != nullptr) {
        x = accumulate<Sample, true>(line, above, c, c, innerEnd, facts);
        for (size_t i = x; i < innerEnd; ++i) {
            summary.equalsAbove = summary.equalsAbove && sampleAt<Sample>(line, i) == sampleAt<Sample>(above, i);
        }
    }
    x = accumulate<Sample, false>(line, nullptr, c, x, samples, facts);
    for (; x < samples; ++x) {
        summary.ramp = summary.ramp && follows(sampleAt<Sample>(line, x - c), sampleAt<Sample>(line, x));
    }
    summary.ramp = summary.ramp && !Lanes<Sample>::any(facts.broken);
    summary.equalsAbove = summary.equalsAbove && !Lanes<Sample>::any(facts.differences);
    return summary;
}

// A clean image costs one fast pass over each line together with the line above (still in
// cache); only a line the pass cannot clear gets the exact scan, so positions, their order
// and the early stop are those of the exact scan.
template <typename Sample>
bool checkSamples(const Geometry& g, DefectInfo& info, bool stopAtFirst)
{
    if (g.height == 0 || g.width < 2 || g.components == 0) {
        return !info.pos.empty();  // a line of fewer than two pixels has nothing to judge
    }
    const size_t c = g.components;
    LineSummary current = summarize<Sample>(g.line(0), nullptr, c, g.samples);
    for (uint32_t y = 0; y < g.height; ++y) {
        const bool hasBelow = y + 1 < g.height;
        const LineSummary below =
            hasBelow ? summarize<Sample>(g.line(y + 1), g.line(y), c, g.samples) : LineSummary{};
        const bool vertical = y > 0 && hasBelow;
        const bool clean = current.ramp && (!vertical || (current.equalsAbove && below.equalsAbove));
        if (!clean && scanLine<Sample>(g, y, info, stopAtFirst)) {
            break;
        }
        current = below;
    }
    return !info.pos.empty();
}

// The same rules on unsigned 16-bit little-endian samples.
bool checkImage16Bit(uint32_t height, uint32_t width, uint32_t linePitch,
                     uint32_t componentsPerPixel, const uint8_t* data, DefectInfo& info,
                     bool stopAtFirst)
{
    if (height == 0) {
        return !info.pos.empty();
    }
    const Geometry g = describe(height, width, linePitch, componentsPerPixel, 2, data);
    return checkSamples<uint16_t>(g, info, stopAtFirst);
}

}  // namespace

uint32_t parseCheckOption(const std::string& option)
{
    if (option.empty() || option == "STSISD") {
        return checkModeFirstDefect;
    }
    if (option == "STSISDComplete") {
        return checkModeAllDefects;
    }
    return checkModeUnknown;
}

bool checkImage8Bit(uint32_t height, uint32_t width, uint32_t linePitch,
                    uint32_t componentsPerPixel, uint32_t bitDepth, const uint8_t* data,
                    DefectInfo& defectInfo, bool stopAtFirst)
{
    if (bitDepth != 8) {
        throwNotImplemented();
    }
    if (height == 0) {
        return !defectInfo.pos.empty();
    }
    const Geometry g = describe(height, width, linePitch, componentsPerPixel, 1, data);
    return checkSamples<uint8_t>(g, defectInfo, stopAtFirst);
}

std::tuple<bool, DefectInfo> checkImage(uint32_t height, uint32_t width, uint32_t linePitch,
                                        uint32_t componentsPerPixel, uint32_t bitDepth,
                                        const uint8_t* data, uint32_t option)
{
    if (option != checkModeFirstDefect && option != checkModeAllDefects) {
        throwNotImplemented();
    }
    const bool stopAtFirst = option == checkModeFirstDefect;
    DefectInfo info;
    bool defect = false;
    if (bitDepth == 8) {
        defect = checkImage8Bit(height, width, linePitch, componentsPerPixel, bitDepth, data,
                                info, stopAtFirst);
    } else if (bitDepth == 16) {
        defect = checkImage16Bit(height, width, linePitch, componentsPerPixel, data, info,
                                 stopAtFirst);
    } else {
        throwNotImplemented();
    }
    return {defect, std::move(info)};
}

}  // namespace QV::PerformanceTest
