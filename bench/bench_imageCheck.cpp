// Throughput of the image-consistency check on clean ramp images, beside a plain read of the
// same buffer (a sum over its 64-bit words) as the baseline of this run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ImageConsistency.h"

namespace {

struct Image {
    uint32_t height;
    uint32_t width;
    uint32_t components;
    uint32_t bitDepth;
    uint32_t pitch;
    std::vector<uint8_t> bytes;
};

// A clean grey horizontal ramp: every line equal, each sample one more than its left neighbour.
Image makeRamp(uint32_t height, uint32_t width, uint32_t components, uint32_t bitDepth, uint32_t padding)
{
    const uint32_t bytesPerSample = bitDepth / 8;
    Image img{height, width, components, bitDepth, width * components * bytesPerSample + padding, {}};
    img.bytes.assign(static_cast<size_t>(height) * img.pitch, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = img.bytes.data() + static_cast<size_t>(y) * img.pitch;
        for (uint32_t p = 0; p < width; ++p) {
            for (uint32_t k = 0; k < components; ++k) {
                const uint32_t value = p + k;
                uint8_t* sample = line + (static_cast<size_t>(p) * components + k) * bytesPerSample;
                sample[0] = static_cast<uint8_t>(value);
                if (bytesPerSample == 2) {
                    sample[1] = static_cast<uint8_t>(value >> 8);
                }
            }
        }
    }
    return img;
}

const Image& mono8()
{
    static const Image img = makeRamp(4096, 4096, 1, 8, 0);
    return img;
}
const Image& rgb8Padded()
{
    static const Image img = makeRamp(512, 10240, 3, 8, 16);
    return img;
}
const Image& mono16()
{
    static const Image img = makeRamp(2048, 4096, 1, 16, 0);
    return img;
}

void checkClean(benchmark::State& state, const Image& img, uint32_t mode)
{
    for (auto _ : state) {
        auto result = QV::PerformanceTest::checkImage(img.height, img.width, img.pitch, img.components,
                                                      img.bitDepth, img.bytes.data(), mode);
        benchmark::DoNotOptimize(result);
        if (std::get<0>(result)) {
            state.SkipWithError("clean image reported as defective");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.bytes.size()));
}

void plainRead(benchmark::State& state, const Image& img)
{
    const size_t words = img.bytes.size() / sizeof(uint64_t);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (size_t i = 0; i < words; ++i) {
            uint64_t word;
            std::memcpy(&word, img.bytes.data() + i * sizeof word, sizeof word);
            sum += word;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words * sizeof(uint64_t)));
}

void BM_CheckMono8_4096x4096(benchmark::State& s) { checkClean(s, mono8(), 1); }
void BM_CheckMono8_4096x4096_Complete(benchmark::State& s) { checkClean(s, mono8(), 2); }
void BM_ReadMono8_4096x4096(benchmark::State& s) { plainRead(s, mono8()); }
void BM_CheckRGB8_10240x512_Padded(benchmark::State& s) { checkClean(s, rgb8Padded(), 1); }
void BM_CheckRGB8_10240x512_Padded_Complete(benchmark::State& s) { checkClean(s, rgb8Padded(), 2); }
void BM_ReadRGB8_10240x512_Padded(benchmark::State& s) { plainRead(s, rgb8Padded()); }
void BM_CheckMono16_4096x2048(benchmark::State& s) { checkClean(s, mono16(), 1); }
void BM_CheckMono16_4096x2048_Complete(benchmark::State& s) { checkClean(s, mono16(), 2); }
void BM_ReadMono16_4096x2048(benchmark::State& s) { plainRead(s, mono16()); }

}  // namespace

BENCHMARK(BM_CheckMono8_4096x4096);
BENCHMARK(BM_CheckMono8_4096x4096_Complete);
BENCHMARK(BM_ReadMono8_4096x4096);
BENCHMARK(BM_CheckRGB8_10240x512_Padded);
BENCHMARK(BM_CheckRGB8_10240x512_Padded_Complete);
BENCHMARK(BM_ReadRGB8_10240x512_Padded);
BENCHMARK(BM_CheckMono16_4096x2048);
BENCHMARK(BM_CheckMono16_4096x2048_Complete);
BENCHMARK(BM_ReadMono16_4096x2048);

BENCHMARK_MAIN();
