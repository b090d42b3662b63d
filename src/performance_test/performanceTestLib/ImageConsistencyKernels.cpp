#include "ImageConsistencyKernels.h"

#include <cstring>

namespace QV::PerformanceTest {
namespace {

template <typename Sample>
bool isRampScalar(const uint8_t* line, size_t c, size_t from, size_t samples)
{
    bool ramp = true;
    for (size_t x = from; x < samples; ++x) {
        ramp = ramp && rampSamples::follows(rampSamples::sampleAt<Sample>(line, x - c),
                                            rampSamples::sampleAt<Sample>(line, x));
    }
    return ramp;
}

// The ramp test over vectors of Bytes bytes: each sample minus the one c samples to its left,
// xor 1, is zero on a ramp, so the or of all of them says whether the line is one. The left
// neighbours are loaded again from the line just read, which is still in L1. The last vector
// overlaps its predecessor. Always inlined, so that it is compiled for the instruction set of
// the function that instantiates it (and lambdas, which would not be, are avoided).
template <size_t Bytes, typename Sample>
[[gnu::always_inline]] inline bool isRamp(const uint8_t* line, size_t c, size_t samples)
{
    typedef Sample Vec __attribute__((vector_size(Bytes)));
    constexpr size_t lanes = Bytes / sizeof(Sample);
    if (!rampSamples::nativeLoads<Sample> || samples - c < lanes) {
        return isRampScalar<Sample>(line, c, c, samples);
    }
    const Sample one = 1;
    Vec broken[2] = {};
    Vec v[2];
    Vec l[2];
    size_t x = c;
    for (; x + 2 * lanes <= samples; x += 2 * lanes) {
        std::memcpy(&v[0], line + x * sizeof(Sample), Bytes);
        std::memcpy(&l[0], line + (x - c) * sizeof(Sample), Bytes);
        std::memcpy(&v[1], line + (x + lanes) * sizeof(Sample), Bytes);
        std::memcpy(&l[1], line + (x + lanes - c) * sizeof(Sample), Bytes);
        broken[0] |= (v[0] - l[0]) ^ one;
        broken[1] |= (v[1] - l[1]) ^ one;
    }
    if (x + lanes <= samples) {
        std::memcpy(&v[0], line + x * sizeof(Sample), Bytes);
        std::memcpy(&l[0], line + (x - c) * sizeof(Sample), Bytes);
        broken[0] |= (v[0] - l[0]) ^ one;
        x += lanes;
    }
    if (x < samples) {
        x = samples - lanes;
        std::memcpy(&v[1], line + x * sizeof(Sample), Bytes);
        std::memcpy(&l[1], line + (x - c) * sizeof(Sample), Bytes);
        broken[1] |= (v[1] - l[1]) ^ one;
    }
    broken[0] |= broken[1];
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

}  // namespace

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

}  // namespace QV::PerformanceTest
