#include "performanceTestLib/ImageConsistencyKernels.h"

#include <cstring>

namespace QV::PerformanceTest {
namespace {

template <typename Sample>
bool isRampScalar(const uint8_t* line, size_t c, size_t from, size_t samples)
{
    bool ramp = true;
    for (size_t x = from; x < samples; ++x) {
        ramp = ramp &&
               rampSamples::follows(rampSamples::sampleAt<Sample>(line, x - c), rampSamples::sampleAt<Sample>(line, x));
    }
    return ramp;
}

// Ors into broken, lane by lane, the vector of samples from x minus the one c samples to its
// left, xor 1: zero on a ramp. The left neighbours come from the line just read, still in L1.
template <typename Vec, typename Sample>
[[gnu::always_inline]] inline void orBrokenSteps(Vec& broken, const uint8_t* line, size_t x, size_t c)
{
    Vec v;
    Vec left;
    std::memcpy(&v, line + x * sizeof(Sample), sizeof v);
    std::memcpy(&left, line + (x - c) * sizeof(Sample), sizeof left);
    broken |= (v - left) ^ static_cast<Sample>(1);
}

// The ramp test over vectors of Bytes bytes, the last one overlapping its predecessor. Several
// accumulators keep the loads independent. Always inlined, so that it is compiled for the
// instruction set of the function that instantiates it (lambdas would not be).
template <size_t Bytes, typename Sample>
[[gnu::always_inline]] inline bool isRamp(const uint8_t* line, size_t c, size_t samples)
{
    typedef Sample Vec __attribute__((vector_size(Bytes)));
    constexpr size_t lanes = Bytes / sizeof(Sample);
    constexpr size_t chains = 4;
    if (!rampSamples::nativeLoads<Sample> || samples - c < lanes) {
        return isRampScalar<Sample>(line, c, c, samples);
    }
    Vec broken[chains] = {};
    size_t x = c;
    for (; x + chains * lanes <= samples; x += chains * lanes) {
        // Unrolled, so that the accumulators stay in registers.
#pragma GCC unroll 4
        for (size_t k = 0; k < chains; ++k) {
            orBrokenSteps<Vec, Sample>(broken[k], line, x + k * lanes, c);
        }
    }
    for (; x + lanes <= samples; x += lanes) {
        orBrokenSteps<Vec, Sample>(broken[0], line, x, c);
    }
    if (x < samples) {
        orBrokenSteps<Vec, Sample>(broken[1], line, samples - lanes, c);
    }
#pragma GCC unroll 4
    for (size_t k = 1; k < chains; ++k) {
        broken[0] |= broken[k];
    }
    uint64_t words[Bytes / sizeof(uint64_t)];
    std::memcpy(words, &broken[0], Bytes);
    uint64_t any = 0;
    for (const uint64_t word : words) {
        any |= word;
    }
    return any == 0;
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

#if defined(__x86_64__)
__attribute__((target("avx2"))) bool ramp8Avx2(const uint8_t* line, size_t c, size_t samples)
{
    return isRamp<32, uint8_t>(line, c, samples);
}

__attribute__((target("avx2"))) bool ramp16Avx2(const uint8_t* line, size_t c, size_t samples)
{
    return isRamp<32, uint16_t>(line, c, samples);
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
    std::vector<LineKernels> kernels{{"portable", 16, ramp8Portable, ramp16Portable}};
#if defined(__x86_64__)
    if (cpuRunsAvx2()) {
        kernels.push_back({"avx2", 32, ramp8Avx2, ramp16Avx2});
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
