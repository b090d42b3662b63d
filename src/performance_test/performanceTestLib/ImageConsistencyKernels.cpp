#include "performanceTestLib/ImageConsistencyKernels.h"

#include <cstring>

namespace QV::PerformanceTest {
namespace {

using rampSamples::follows;
using rampSamples::sampleAt;

template <typename Sample>
bool isRampScalar(const uint8_t* line, size_t c, size_t from, size_t samples)
{
    bool ramp = true;
    for (size_t x = from; x < samples; ++x) {
        ramp = ramp && follows(sampleAt<Sample>(line, x - c), sampleAt<Sample>(line, x));
    }
    return ramp;
}

// Vectors are passed by reference only: returned by value they would change the ABI of the
// functions compiled without the instruction set.
template <typename Vec>
[[gnu::always_inline]] inline void load(Vec& v, const uint8_t* at)
{
    std::memcpy(&v, at, sizeof v);
}

template <typename Vec>
[[gnu::always_inline]] inline bool anyLane(const Vec& v)
{
    uint64_t words[sizeof(Vec) / sizeof(uint64_t)];
    std::memcpy(words, &v, sizeof v);
    uint64_t any = 0;
    for (const uint64_t word : words) {
        any |= word;
    }
    return any != 0;
}

// Ors into broken, lane by lane, the vector of samples from x minus the one c samples to its
// left, xor 1: zero on a ramp. The left neighbours come from the line just read, still in L1.
template <typename Vec, typename Sample>
[[gnu::always_inline]] inline void orBrokenSteps(Vec& broken, const uint8_t* line, size_t x, size_t c)
{
    Vec v;
    Vec left;
    load(v, line + x * sizeof(Sample));
    load(left, line + (x - c) * sizeof(Sample));
    broken |= (v - left) ^ static_cast<Sample>(1);
}

// Ors into broken the steps from x to the line's end, vector by vector; the last vector, if the
// samples do not fill one, overlaps its predecessor and goes to the second chain.
template <typename Vec, typename Sample>
[[gnu::always_inline]] inline void orBrokenRest(Vec& broken, Vec& last, const uint8_t* line, size_t x, size_t samples,
                                                size_t c)
{
    constexpr size_t lanes = sizeof(Vec) / sizeof(Sample);
    for (; x + lanes <= samples; x += lanes) {
        orBrokenSteps<Vec, Sample>(broken, line, x, c);
    }
    if (x < samples) {
        orBrokenSteps<Vec, Sample>(last, line, samples - lanes, c);
    }
}

// True when no lane of any chain found a broken step.
template <typename Vec, size_t Chains>
[[gnu::always_inline]] inline bool noneBroken(Vec (&broken)[Chains])
{
#pragma GCC unroll 8
    for (size_t k = 1; k < Chains; ++k) {
        broken[0] |= broken[k];
    }
    return !anyLane(broken[0]);
}

// The ramp test with two loads per vector (the vector and its left neighbours), for any
// component count; the last vector overlaps its predecessor.
template <size_t Bytes, typename Sample>
[[gnu::always_inline]] inline bool isRampByNeighbours(const uint8_t* line, size_t c, size_t samples)
{
    typedef Sample Vec __attribute__((vector_size(Bytes)));
    constexpr size_t lanes = Bytes / sizeof(Sample);
    constexpr size_t chains = 4;
    Vec broken[chains] = {};
    size_t x = c;
    for (; x + chains * lanes <= samples; x += chains * lanes) {
#pragma GCC unroll 4
        for (size_t k = 0; k < chains; ++k) {
            orBrokenSteps<Vec, Sample>(broken[k], line, x + k * lanes, c);
        }
    }
    orBrokenRest<Vec, Sample>(broken[0], broken[1], line, x, samples, c);
    return noneBroken(broken);
}

// Asks for the cache lines some way ahead of the bytes about to be read. The few instructions
// per byte of a ramp test leave more loads in flight than its own loads would: a read of an
// image in memory then keeps pace with a plain read. Prefetches past the image's end are
// harmless.
template <size_t Bytes>
[[gnu::always_inline]] inline void prefetchAhead(const uint8_t* at)
{
    constexpr size_t distance = 1024;
    constexpr size_t cacheLine = 64;
#pragma GCC unroll 8
    for (size_t offset = 0; offset < Bytes; offset += cacheLine) {
        __builtin_prefetch(at + distance + offset);
    }
}

// The ramp test that loads each vector once. On a ramp, sample x is sample x - G x lanes plus
// G x lanes / c whenever c divides G x lanes, so a group of G vectors is compared with the
// group before it, still in registers. The first group is tested step by step, and since every
// sample is then tied to one already known to be in order, the result is that of the
// step-by-step test. G vectors also keep G independent chains.
template <size_t Bytes, typename Sample, size_t G>
[[gnu::always_inline]] inline bool isRampByGroups(const uint8_t* line, size_t c, size_t samples)
{
    typedef Sample Vec __attribute__((vector_size(Bytes)));
    constexpr size_t lanes = Bytes / sizeof(Sample);
    constexpr size_t group = G * lanes;
    const auto step = static_cast<Sample>(group / c);
    Vec previous[G];
    Vec broken[G] = {};
    // The first group: samples c to group - 1 follow their left neighbours.
#pragma GCC unroll 8
    for (size_t k = 0; k < G; ++k) {
        load(previous[k], line + k * lanes * sizeof(Sample));
    }
    orBrokenSteps<Vec, Sample>(broken[0], line, c, c);
    orBrokenRest<Vec, Sample>(broken[1], broken[1], line, c + lanes, group, c);
    size_t x = group;
    for (; x + group <= samples; x += group) {
        prefetchAhead<Bytes * G>(line + x * sizeof(Sample));
#pragma GCC unroll 8
        for (size_t k = 0; k < G; ++k) {
            Vec current;
            load(current, line + (x + k * lanes) * sizeof(Sample));
            broken[k] |= (current - previous[k]) ^ step;
            previous[k] = current;
        }
    }
    // The rest, step by step, each step tied to a sample already known to be in order.
    orBrokenRest<Vec, Sample>(broken[0], broken[1], line, x, samples, c);
    return noneBroken(broken);
}

// Always inlined, so that it is compiled for the instruction set of the function that
// instantiates it (lambdas would not be).
template <size_t Bytes, typename Sample>
[[gnu::always_inline]] inline bool isRamp(const uint8_t* line, size_t c, size_t samples)
{
    constexpr size_t lanes = Bytes / sizeof(Sample);
    if (!rampSamples::nativeLoads<Sample> || samples - c < lanes) {
        return isRampScalar<Sample>(line, c, c, samples);
    }
    // Groups of 4 vectors hold whole pixels of 1, 2 or 4 samples, groups of 6 those of 3 or 6.
    if (c <= lanes && lanes * 4 % c == 0 && samples >= 8 * lanes) {
        return isRampByGroups<Bytes, Sample, 4>(line, c, samples);
    }
    if (c <= lanes && lanes * 6 % c == 0 && samples >= 12 * lanes) {
        return isRampByGroups<Bytes, Sample, 6>(line, c, samples);
    }
    return isRampByNeighbours<Bytes, Sample>(line, c, samples);
}

// The top bit of each byte of v, byte k in bit k.
template <typename Vec>
[[gnu::always_inline]] inline uint64_t byteTopBits(const Vec& v)
{
    constexpr size_t words = sizeof(Vec) / sizeof(uint64_t);
    uint64_t word[words];
    std::memcpy(word, &v, sizeof v);
    uint64_t bits = 0;
#pragma GCC unroll 4
    for (size_t i = 0; i < words; ++i) {
        // Gathered into the top byte of the word: byte k lands on bit 56 + k.
        bits |= ((word[i] & 0x8080808080808080ULL) * 0x0002040810204081ULL) >> 56 << (8 * i);
    }
    return bits;
}

// The samples the inner stage compares sample x + lane with: its left and right neighbours, and
// on lines with the vertical comparison the samples above and below it.
template <typename Vec>
struct Neighbourhood {
    Vec v;
    Vec left;
    Vec right;
    Vec up;
    Vec down;
};

template <typename Vec, typename Sample, bool Vertical>
[[gnu::always_inline]] inline void loadNeighbourhood(Neighbourhood<Vec>& n, const uint8_t* line, const uint8_t* above,
                                                     const uint8_t* below, size_t c, size_t x)
{
    load(n.v, line + x * sizeof(Sample));
    load(n.left, line + (x - c) * sizeof(Sample));
    load(n.right, line + (x + c) * sizeof(Sample));
    if constexpr (Vertical) {
        load(n.up, above + x * sizeof(Sample));
        load(n.down, below + x * sizeof(Sample));
    }
}

// A lane of broken is not zero where the inner stage records sample x + lane: the comparisons
// are differences, zero where a sample is in order, so a group of vectors is tested at once by
// or-ing them.
template <typename Vec, typename Sample, bool Vertical>
[[gnu::always_inline]] inline void brokenLanes(Vec& broken, const uint8_t* line, const uint8_t* above,
                                               const uint8_t* below, size_t c, size_t x)
{
    Neighbourhood<Vec> n;
    loadNeighbourhood<Vec, Sample, Vertical>(n, line, above, below, c, x);
    const auto one = static_cast<Sample>(1);
    broken = ((n.v - n.left) ^ one) | ((n.right - n.v) ^ one);
    if constexpr (Vertical) {
        broken |= (n.v ^ n.up) | (n.v ^ n.down);
    }
}

// One bit per lane of broken that is not zero, lane 0 in bit 0.
template <typename Vec, typename Sample>
[[gnu::always_inline]] inline uint64_t brokenMask(const Vec& broken)
{
    const auto offending = broken != 0; // all ones in such a lane
    uint64_t bits = byteTopBits(offending);
    if constexpr (sizeof(Sample) == 2) {
        // The low byte's bit of each 16-bit lane, moved together.
        bits &= 0x5555555555555555ULL;
        bits = (bits | bits >> 1) & 0x3333333333333333ULL;
        bits = (bits | bits >> 2) & 0x0F0F0F0F0F0F0F0FULL;
        bits = (bits | bits >> 4) & 0x00FF00FF00FF00FFULL;
        bits = (bits | bits >> 8) & 0x0000FFFF0000FFFFULL;
        bits = (bits | bits >> 16) & 0x00000000FFFFFFFFULL;
    }
    return bits;
}

// Whether the inner stage records sample x, tested sample by sample.
template <typename Sample>
bool brokenAt(const LineView& view, size_t x)
{
    const size_t c = view.components;
    auto at = [](const uint8_t* l, size_t i) { return sampleAt<Sample>(l, i); };
    const Sample v = at(view.line, x);
    bool inOrder = follows(at(view.line, x - c), v) && follows(v, at(view.line, x + c));
    if (inOrder && view.above != nullptr) {
        inOrder = v == at(view.above, x) && v == at(view.below, x);
    }
    return !inOrder;
}

template <typename Sample>
bool scanInnerScalar(const LineView& view, PositionSink& sink, size_t from, size_t to)
{
    for (size_t x = from; x < to; ++x) {
        if (brokenAt<Sample>(view, x) && sink.add(x)) {
            return true;
        }
    }
    return false;
}

template <typename Sample>
size_t countInnerScalar(const LineView& view, size_t from, size_t to)
{
    size_t count = 0;
    for (size_t x = from; x < to; ++x) {
        count += brokenAt<Sample>(view, x) ? 1 : 0;
    }
    return count;
}

// The inner stage over vectors, on the lines with or without the vertical comparison. Groups of
// four vectors that hold no offending sample are passed over with one test; in the others only
// the lanes that fail are recorded. The last vector overlaps its predecessor, whose lanes it
// leaves out.
template <size_t Bytes, typename Sample, bool Vertical>
[[gnu::always_inline]] inline bool scanInnerLanes(const LineView& view, PositionSink& sink, size_t begin, size_t end)
{
    typedef Sample Vec __attribute__((vector_size(Bytes)));
    constexpr size_t lanes = Bytes / sizeof(Sample);
    constexpr size_t group = 4;
    // Copied out of the view, so that no store into the sink makes the compiler load them again.
    const uint8_t* const line = view.line;
    const uint8_t* const above = view.above;
    const uint8_t* const below = view.below;
    const size_t c = view.components;
    size_t x = begin;
    for (; x + group * lanes <= end; x += group * lanes) {
        Vec broken[group];
#pragma GCC unroll 4
        for (size_t k = 0; k < group; ++k) {
            brokenLanes<Vec, Sample, Vertical>(broken[k], line, above, below, c, x + k * lanes);
        }
        if (!anyLane((broken[0] | broken[1]) | (broken[2] | broken[3]))) {
            continue;
        }
        for (size_t k = 0; k < group; ++k) {
            if (anyLane(broken[k]) && sink.addLanes(x + k * lanes, brokenMask<Vec, Sample>(broken[k]))) {
                return true;
            }
        }
    }
    for (; x + lanes <= end; x += lanes) {
        Vec broken;
        brokenLanes<Vec, Sample, Vertical>(broken, line, above, below, c, x);
        if (anyLane(broken) && sink.addLanes(x, brokenMask<Vec, Sample>(broken))) {
            return true;
        }
    }
    if (x < end) {
        const size_t last = end - lanes;
        const uint64_t done = (uint64_t{1} << (x - last)) - 1;
        Vec broken;
        brokenLanes<Vec, Sample, Vertical>(broken, line, above, below, c, last);
        const uint64_t mask = brokenMask<Vec, Sample>(broken) & ~done;
        return mask != 0 && sink.addLanes(last, mask);
    }
    return false;
}

template <size_t Bytes, typename Sample>
[[gnu::always_inline]] inline bool scanInner(const LineView& view, PositionSink& sink)
{
    constexpr size_t lanes = Bytes / sizeof(Sample);
    const size_t begin = view.components;
    const size_t end = view.samples - view.components;
    if (!rampSamples::nativeLoads<Sample> || end < begin + lanes) {
        return scanInnerScalar<Sample>(view, sink, begin, end);
    }
    if (view.above != nullptr) {
        return scanInnerLanes<Bytes, Sample, true>(view, sink, begin, end);
    }
    return scanInnerLanes<Bytes, Sample, false>(view, sink, begin, end);
}

// Adds one to each lane of counter whose sample x + lane the inner stage does not record: the
// comparisons give all ones, minus one, in a lane that passes them. Tested as equalities, the
// passes take fewer instructions than the differences of brokenLanes.
template <typename Vec, typename Sample, bool Vertical>
[[gnu::always_inline]] inline void countInOrder(Vec& counter, const uint8_t* line, const uint8_t* above,
                                                const uint8_t* below, size_t c, size_t x)
{
    Neighbourhood<Vec> n;
    loadNeighbourhood<Vec, Sample, Vertical>(n, line, above, below, c, x);
    const auto one = static_cast<Sample>(1);
    auto inOrder = ((n.v - n.left) == one) & ((n.right - n.v) == one);
    if constexpr (Vertical) {
        inOrder &= (n.v == n.up) & (n.v == n.down);
    }
    Vec passed;
    std::memcpy(&passed, &inOrder, sizeof passed);
    counter -= passed;
}

// The sum of the lanes of counter, each below 256.
template <typename Vec, typename Sample>
[[gnu::always_inline]] inline size_t laneSum(const Vec& counter)
{
    constexpr size_t words = sizeof(Vec) / sizeof(uint64_t);
    uint64_t word[words];
    std::memcpy(word, &counter, sizeof counter);
    size_t sum = 0;
#pragma GCC unroll 4
    for (uint64_t w : word) {
        if constexpr (sizeof(Sample) == 1) {
            w = (w & 0x00FF00FF00FF00FFULL) + (w >> 8 & 0x00FF00FF00FF00FFULL); // four 16-bit lanes
        }
        sum += static_cast<size_t>(w * 0x0001000100010001ULL >> 48); // their sum in the top lane
    }
    return sum;
}

// The counting inner stage over vectors: each lane counts the samples that pass, without a test
// or a branch per vector, and the lanes are summed before a lane of 8 bits could wrap; the rest
// are offending. The last vector overlaps its predecessor, whose lanes it leaves out.
template <size_t Bytes, typename Sample, bool Vertical>
[[gnu::always_inline]] inline size_t countInnerLanes(const LineView& view, size_t begin, size_t end)
{
    typedef Sample Vec __attribute__((vector_size(Bytes)));
    constexpr size_t lanes = Bytes / sizeof(Sample);
    constexpr size_t group = 4;
    constexpr size_t groupsPerSum = 255 / group; // a lane grows by at most group per group
    const uint8_t* const line = view.line;
    const uint8_t* const above = view.above;
    const uint8_t* const below = view.below;
    const size_t c = view.components;
    size_t passed = 0;
    size_t x = begin;
    while (x + group * lanes <= end) {
        Vec counter = {};
        for (size_t n = 0; n < groupsPerSum && x + group * lanes <= end; ++n, x += group * lanes) {
#pragma GCC unroll 4
            for (size_t k = 0; k < group; ++k) {
                countInOrder<Vec, Sample, Vertical>(counter, line, above, below, c, x + k * lanes);
            }
        }
        passed += laneSum<Vec, Sample>(counter);
    }
    Vec counter = {};
    for (; x + lanes <= end; x += lanes) {
        countInOrder<Vec, Sample, Vertical>(counter, line, above, below, c, x);
    }
    passed += laneSum<Vec, Sample>(counter);
    size_t count = x - begin - passed;
    if (x < end) {
        const size_t last = end - lanes;
        const uint64_t done = (uint64_t{1} << (x - last)) - 1;
        Vec broken;
        brokenLanes<Vec, Sample, Vertical>(broken, line, above, below, c, last);
        count += static_cast<size_t>(std::popcount(brokenMask<Vec, Sample>(broken) & ~done));
    }
    return count;
}

template <size_t Bytes, typename Sample>
[[gnu::always_inline]] inline size_t countInner(const LineView& view)
{
    constexpr size_t lanes = Bytes / sizeof(Sample);
    const size_t begin = view.components;
    const size_t end = view.samples - view.components;
    if (!rampSamples::nativeLoads<Sample> || end < begin + lanes) {
        return countInnerScalar<Sample>(view, begin, end);
    }
    if (view.above != nullptr) {
        return countInnerLanes<Bytes, Sample, true>(view, begin, end);
    }
    return countInnerLanes<Bytes, Sample, false>(view, begin, end);
}

// GCC's vector types lower to whatever the target has, down to plain integers.
bool ramp8Portable(const uint8_t* line, size_t c, size_t samples)
{
    return isRamp<16, uint8_t>(line, c, samples);
}

bool ramp16Portable(const uint8_t* line, size_t c, size_t samples)
{
    return isRamp<16, uint16_t>(line, c, samples);
}

bool inner8Portable(const LineView& view, PositionSink& sink)
{
    return scanInner<16, uint8_t>(view, sink);
}

bool inner16Portable(const LineView& view, PositionSink& sink)
{
    return scanInner<16, uint16_t>(view, sink);
}

size_t count8Portable(const LineView& view)
{
    return countInner<16, uint8_t>(view);
}

size_t count16Portable(const LineView& view)
{
    return countInner<16, uint16_t>(view);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool ramp8Avx2(const uint8_t* line, size_t c, size_t samples)
{
    return isRamp<32, uint8_t>(line, c, samples);
}

__attribute__((target("avx2"))) bool ramp16Avx2(const uint8_t* line, size_t c, size_t samples)
{
    return isRamp<32, uint16_t>(line, c, samples);
}

__attribute__((target("avx2"))) bool inner8Avx2(const LineView& view, PositionSink& sink)
{
    return scanInner<32, uint8_t>(view, sink);
}

__attribute__((target("avx2"))) bool inner16Avx2(const LineView& view, PositionSink& sink)
{
    return scanInner<32, uint16_t>(view, sink);
}

__attribute__((target("avx2"))) size_t count8Avx2(const LineView& view)
{
    return countInner<32, uint8_t>(view);
}

__attribute__((target("avx2"))) size_t count16Avx2(const LineView& view)
{
    return countInner<32, uint16_t>(view);
}

bool cpuRunsAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

} // namespace

std::vector<LineKernels> availableLineKernels()
{
    std::vector<LineKernels> kernels{{"portable", 16, ramp8Portable, ramp16Portable, inner8Portable, inner16Portable,
                                      count8Portable, count16Portable}};
#if defined(__x86_64__)
    if (cpuRunsAvx2()) {
        kernels.push_back({"avx2", 32, ramp8Avx2, ramp16Avx2, inner8Avx2, inner16Avx2, count8Avx2, count16Avx2});
    }
#endif
    return kernels;
}

const LineKernels& bestLineKernels()
{
    static const LineKernels best = availableLineKernels().back();
    return best;
}

} // namespace QV::PerformanceTest
