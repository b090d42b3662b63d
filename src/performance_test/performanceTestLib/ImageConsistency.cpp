#include "performanceTestLib/ImageConsistency.h"

#include "performanceTestLib/ImageConsistencyKernels.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace QV::PerformanceTest {
namespace {

using rampSamples::follows;
using rampSamples::sampleAt;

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
    size_t samples = 0; // samples per line
    const uint8_t* data = nullptr;

    const uint8_t* line(uint32_t y) const { return data + static_cast<size_t>(y) * pitch; }
};

// Validates the geometry before any byte is read.
Geometry describe(uint32_t height, uint32_t width, uint32_t linePitch, uint32_t components, size_t bytesPerSample,
                  const uint8_t* data)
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

// Line y as the inner stage sees it: with the lines above and below unless it is the first or
// the last.
LineView viewOf(const Geometry& g, uint32_t y)
{
    const bool vertical = y > 0 && y + 1 < g.height;
    return {g.line(y), vertical ? g.line(y - 1) : nullptr, vertical ? g.line(y + 1) : nullptr, g.components, g.samples};
}

// Whether sample k of the first pixel is not followed by its right neighbour.
template <typename Sample>
bool firstPixelBroken(const LineView& view, size_t k)
{
    return !follows(sampleAt<Sample>(view.line, k), sampleAt<Sample>(view.line, view.components + k));
}

// Whether sample k of the last pixel does not follow its left neighbour.
template <typename Sample>
bool lastPixelBroken(const LineView& view, size_t k)
{
    const size_t x = view.samples - view.components + k;
    return !follows(sampleAt<Sample>(view.line, x - view.components), sampleAt<Sample>(view.line, x));
}

// The exact three-stage scan of line y, which needs at least two pixels; the inner stage runs
// over vectors. Returns true when the scan must end (first position recorded and stopAtFirst).
template <typename Sample>
bool scanLine(const Geometry& g, uint32_t y, InnerScan inner, PositionSink& sink)
{
    const size_t c = g.components;
    const LineView view = viewOf(g, y);
    sink.setLine(y);
    for (size_t k = 0; k < c; ++k) {
        if (firstPixelBroken<Sample>(view, k) && sink.add(k)) {
            return true;
        }
    }
    if (inner(view, sink)) {
        return true;
    }
    for (size_t k = 0; k < c; ++k) {
        if (lastPixelBroken<Sample>(view, k) && sink.add(g.samples - c + k)) {
            return true;
        }
    }
    return false;
}

// Counts the positions the exact scan of line y would record, without finding their places.
template <typename Sample>
void countLine(const Geometry& g, uint32_t y, InnerCount count, PositionSink& sink)
{
    const LineView view = viewOf(g, y);
    uint64_t broken = count(view);
    for (size_t k = 0; k < g.components; ++k) {
        broken += (firstPixelBroken<Sample>(view, k) ? 1 : 0) + (lastPixelBroken<Sample>(view, k) ? 1 : 0);
    }
    sink.addCounted(broken);
}

// Whether the exact scan of line y could record anything. A clean line is a ramp, and so are
// the lines above and below it when it has them; two ramps are equal exactly when their first
// pixels are, so a clean image costs one read of each line by the ramp test.
template <typename Sample>
class LineClearance {
public:
    LineClearance(const Geometry& g, RampTest isRamp) : m_g(g), m_isRamp(isRamp) {}

    // Called for y = 0, 1, ... in turn; each line is tested once.
    bool clean(uint32_t y)
    {
        if (y == 0) {
            m_current = rampAt(0);
        } else {
            m_above = m_current;
            m_current = m_below;
        }
        const bool hasBelow = y + 1 < m_g.height;
        m_below = hasBelow && rampAt(y + 1);
        if (!m_current || y == 0 || !hasBelow) {
            return m_current;
        }
        return m_above && m_below && sameFirstPixel(y - 1, y) && sameFirstPixel(y, y + 1);
    }

private:
    bool rampAt(uint32_t y) const { return m_isRamp(m_g.line(y), m_g.components, m_g.samples); }
    bool sameFirstPixel(uint32_t a, uint32_t b) const
    {
        return std::memcmp(m_g.line(a), m_g.line(b), m_g.components * sizeof(Sample)) == 0;
    }

    const Geometry& m_g;
    RampTest m_isRamp;
    bool m_above = false;
    bool m_current = false;
    bool m_below = false;
};

// The line tests of one sample size.
struct DepthKernels {
    RampTest isRamp;
    InnerScan inner;
    InnerCount count;
};

// Only a line that is not clean gets the exact scan, so positions, their order and the early
// stop are those of the exact scan. Once a count has its first position, the lines after it
// are only counted.
template <typename Sample>
void checkSamples(const Geometry& g, const DepthKernels& kernels, PositionSink& sink)
{
    if (g.height == 0 || g.width < 2 || g.components == 0) {
        return; // a line of fewer than two pixels has nothing to judge
    }
    LineClearance<Sample> clearance(g, kernels.isRamp);
    for (uint32_t y = 0; y < g.height; ++y) {
        if (clearance.clean(y)) {
            continue;
        }
        if (sink.onlyCounting()) {
            countLine<Sample>(g, y, kernels.count, sink);
        } else if (scanLine<Sample>(g, y, kernels.inner, sink)) {
            break;
        }
    }
    sink.flush();
}

// Both depths: validates, then checks with the line tests of the sample size.
template <typename Sample>
void checkDepth(const LineKernels& kernels, uint32_t height, uint32_t width, uint32_t linePitch,
                uint32_t componentsPerPixel, const uint8_t* data, PositionSink& sink)
{
    if (height == 0) {
        return;
    }
    const Geometry g = describe(height, width, linePitch, componentsPerPixel, sizeof(Sample), data);
    if constexpr (sizeof(Sample) == 1) {
        checkSamples<Sample>(g, {kernels.ramp8, kernels.inner8, kernels.count8}, sink);
    } else {
        checkSamples<Sample>(g, {kernels.ramp16, kernels.inner16, kernels.count16}, sink);
    }
}

// The check at the image's bit depth; other depths are refused.
void checkWithMode(const LineKernels& kernels, uint32_t height, uint32_t width, uint32_t linePitch,
                   uint32_t componentsPerPixel, uint32_t bitDepth, const uint8_t* data, PositionSink& sink)
{
    if (bitDepth == 8) {
        checkDepth<uint8_t>(kernels, height, width, linePitch, componentsPerPixel, data, sink);
    } else if (bitDepth == 16) {
        checkDepth<uint16_t>(kernels, height, width, linePitch, componentsPerPixel, data, sink);
    } else {
        throwNotImplemented();
    }
}

// Whether the mode stops at the first defect; an unknown mode is refused before anything else.
bool stopsAtFirst(uint32_t option)
{
    if (option != checkModeFirstDefect && option != checkModeAllDefects) {
        throwNotImplemented();
    }
    return option == checkModeFirstDefect;
}

} // namespace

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

bool checkImage8Bit(uint32_t height, uint32_t width, uint32_t linePitch, uint32_t componentsPerPixel, uint32_t bitDepth,
                    const uint8_t* data, DefectInfo& defectInfo, bool stopAtFirst)
{
    if (bitDepth != 8) {
        throwNotImplemented();
    }
    PositionSink sink(defectInfo, Keep::list, stopAtFirst, height);
    checkDepth<uint8_t>(bestLineKernels(), height, width, linePitch, componentsPerPixel, data, sink);
    return !defectInfo.pos.empty();
}

bool checkImageWithInto(const LineKernels& kernels, uint32_t height, uint32_t width, uint32_t linePitch,
                        uint32_t componentsPerPixel, uint32_t bitDepth, const uint8_t* data, uint32_t option,
                        DefectInfo& defectInfo)
{
    const bool stopAtFirst = stopsAtFirst(option);
    defectInfo.pos.clear();
    PositionSink sink(defectInfo, Keep::list, stopAtFirst, height);
    checkWithMode(kernels, height, width, linePitch, componentsPerPixel, bitDepth, data, sink);
    return !defectInfo.pos.empty();
}

DefectCount countImageDefectsWith(const LineKernels& kernels, uint32_t height, uint32_t width, uint32_t linePitch,
                                  uint32_t componentsPerPixel, uint32_t bitDepth, const uint8_t* data, uint32_t option)
{
    const bool stopAtFirst = stopsAtFirst(option);
    DefectInfo unused; // a counting sink lists nothing
    PositionSink sink(unused, Keep::count, stopAtFirst, height);
    checkWithMode(kernels, height, width, linePitch, componentsPerPixel, bitDepth, data, sink);
    return sink.counted();
}

std::tuple<bool, DefectInfo> checkImageWith(const LineKernels& kernels, uint32_t height, uint32_t width,
                                            uint32_t linePitch, uint32_t componentsPerPixel, uint32_t bitDepth,
                                            const uint8_t* data, uint32_t option)
{
    DefectInfo info;
    const bool defect =
        checkImageWithInto(kernels, height, width, linePitch, componentsPerPixel, bitDepth, data, option, info);
    return {defect, std::move(info)};
}

DefectCount countImageDefects(uint32_t height, uint32_t width, uint32_t linePitch, uint32_t componentsPerPixel,
                              uint32_t bitDepth, const uint8_t* data, uint32_t option)
{
    return countImageDefectsWith(bestLineKernels(), height, width, linePitch, componentsPerPixel, bitDepth, data,
                                 option);
}

std::tuple<bool, DefectInfo> checkImage(uint32_t height, uint32_t width, uint32_t linePitch,
                                        uint32_t componentsPerPixel, uint32_t bitDepth, const uint8_t* data,
                                        uint32_t option)
{
    return checkImageWith(bestLineKernels(), height, width, linePitch, componentsPerPixel, bitDepth, data, option);
}

} // namespace QV::PerformanceTest
