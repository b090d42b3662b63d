// Throughput of the image-consistency check on clean ramp images, beside a plain read of the
// same buffer (a sum over its 64-bit words) as the baseline of the same iterations, for every
// set of line tests this CPU runs.
#include "BenchmarkProgram.h"
#include "performanceTestLib/ImageConsistency.h"
#include "performanceTestLib/ImageConsistencyKernels.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// The baseline: a sum over the image's 64-bit words, which reads every byte once.
uint64_t plainRead(const Image& img)
{
    const size_t words = img.bytes.size() / sizeof(uint64_t);
    uint64_t sum = 0;
    for (size_t i = 0; i < words; ++i) {
        uint64_t word;
        std::memcpy(&word, img.bytes.data() + i * sizeof word, sizeof word);
        sum += word;
    }
    return sum;
}

// Seconds that one call of f takes.
template <typename F>
double timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration reads the image plainly and checks it, in alternating order, so that both see
// the same machine; the iteration's time is the check's. check_per_read is the check's
// throughput over the read's (the read's time over the check's), from the same iterations.
void checkToRead(benchmark::State& state, const Image& img, const QV::PerformanceTest::LineKernels& kernels,
                 uint32_t mode)
{
    double readSeconds = 0.0;
    double checkSeconds = 0.0;
    bool readFirst = true;
    for (auto _ : state) {
        const auto read = [&] { benchmark::DoNotOptimize(plainRead(img)); };
        bool defect = false;
        const auto check = [&] {
            auto result = QV::PerformanceTest::checkImageWith(kernels, img.height, img.width, img.pitch, img.components,
                                                              img.bitDepth, img.bytes.data(), mode);
            benchmark::DoNotOptimize(result);
            defect = std::get<0>(result);
        };
        double checkTime = 0.0;
        if (readFirst) {
            readSeconds += timed(read);
            checkTime = timed(check);
        } else {
            checkTime = timed(check);
            readSeconds += timed(read);
        }
        readFirst = !readFirst;
        checkSeconds += checkTime;
        state.SetIterationTime(checkTime);
        if (defect) {
            state.SkipWithError("clean image reported as defective");
            return;
        }
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(img.bytes.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["check_GBps"] = bytes / checkSeconds * 1e-9;
    state.counters["read_GBps"] = bytes / readSeconds * 1e-9;
    state.counters["check_per_read"] = readSeconds / checkSeconds;
}

// One benchmark per image and set of line tests this CPU runs (checkImage uses the last, the
// widest), and the record-every-defect mode with the widest. A short run does two iterations of
// each, one per order of read and check.
void registerBenchmarks(bool shortRun)
{
    const std::pair<const char*, const Image& (*)()> images[] = {
        {"Mono8_4096x4096", mono8}, {"RGB8_10240x512_Padded", rgb8Padded}, {"Mono16_4096x2048", mono16}};
    const auto kernels = QV::PerformanceTest::availableLineKernels();
    const auto add = [shortRun](const std::string& name, const Image& (*image)(),
                                const QV::PerformanceTest::LineKernels& kernel, uint32_t mode) {
        auto* registered = benchmark::RegisterBenchmark(
            name.c_str(), [image, kernel, mode](benchmark::State& s) { checkToRead(s, image(), kernel, mode); });
        registered->UseManualTime();
        if (shortRun) {
            registered->Iterations(2);
        }
    };
    for (const auto& [name, image] : images) {
        for (const auto& kernel : kernels) {
            add(std::string("BM_CheckToRead/") + name + "/" + kernel.name, image, kernel, 1);
        }
    }
    for (const auto& [name, image] : images) {
        add(std::string("BM_CheckToRead/") + name + "_Complete/" + kernels.back().name, image, kernels.back(), 2);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return Bench::runBenchmarkProgram(argc, argv, registerBenchmarks);
}
