// Throughput of the image-consistency check, beside the fastest plain read of the same buffer
// (a vector read with several accumulators) as the baseline of the same iterations: on clean
// ramp images for every set of line tests this CPU runs, and in both check modes on images with
// 1 % and 5 % of their packets zeroed, with one wrong sample in every line and on a small image
// that stays in the cache.
#include "BenchmarkProgram.h"
#include "performanceTestLib/ImageConsistency.h"
#include "performanceTestLib/ImageConsistencyKernels.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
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

// The packets of the simulated camera at its default packet size (1500 bytes less 36 of
// headers), each zeroed with the given probability, as a lost packet arrives.
Image withZeroedPackets(Image img, double rate)
{
    constexpr size_t packetBytes = 1464;
    std::mt19937_64 random(7);
    std::bernoulli_distribution errored(rate);
    for (size_t begin = 0; begin < img.bytes.size(); begin += packetBytes) {
        if (errored(random)) {
            std::memset(img.bytes.data() + begin, 0, std::min(packetBytes, img.bytes.size() - begin));
        }
    }
    return img;
}

// One inner sample of every line changed in its most significant bit.
Image withOneDefectPerLine(Image img)
{
    std::mt19937_64 random(11);
    std::uniform_int_distribution<uint32_t> sample(img.components, (img.width - 1) * img.components - 1);
    for (uint32_t y = 0; y < img.height; ++y) {
        img.bytes[static_cast<size_t>(y) * img.pitch + sample(random)] ^= 0x80;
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
const Image& mono8Zeroed1()
{
    static const Image img = withZeroedPackets(mono8(), 0.01);
    return img;
}
const Image& mono8Zeroed5()
{
    static const Image img = withZeroedPackets(mono8(), 0.05);
    return img;
}
const Image& mono8DefectPerLine()
{
    static const Image img = withOneDefectPerLine(mono8());
    return img;
}
const Image& mono8Small()
{
    static const Image img = makeRamp(480, 640, 1, 8, 0);
    return img;
}

// The baseline: the image's bytes summed as vectors of 64-bit words into eight independent
// accumulators, so that nothing but the loads limits it; the widest vectors this CPU runs.
template <size_t Bytes, typename Word = uint64_t>
[[gnu::always_inline]] inline uint64_t vectorSum(const uint8_t* data, size_t size)
{
    typedef Word Vec __attribute__((vector_size(Bytes)));
    constexpr size_t chains = 8;
    Vec sums[chains] = {};
    size_t at = 0;
    for (; at + chains * Bytes <= size; at += chains * Bytes) {
#pragma GCC unroll 8
        for (size_t k = 0; k < chains; ++k) {
            Vec v;
            std::memcpy(&v, data + at + k * Bytes, Bytes);
            sums[k] += v;
        }
    }
    uint64_t sum = 0;
    for (; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        sum += word;
    }
    for (const Vec& v : sums) {
        for (size_t k = 0; k < Bytes / sizeof(Word); ++k) {
            sum += v[k];
        }
    }
    return sum;
}

uint64_t readPortable(const uint8_t* data, size_t size)
{
    return vectorSum<16>(data, size);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t readAvx2(const uint8_t* data, size_t size)
{
    return vectorSum<32>(data, size);
}
#endif

uint64_t plainRead(const Image& img)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (avx2) {
        return readAvx2(img.bytes.data(), img.bytes.size());
    }
#endif
    return readPortable(img.bytes.data(), img.bytes.size());
}

// Seconds that one call of f takes.
template <typename F>
double timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How the check's result is taken: as the list of positions (checkImage) or counted, as the
// per-image handler of a measurement takes it.
enum class Result { listed, counted };

// Each iteration reads the image plainly and checks it, in alternating order, so that both see
// the same machine; the iteration's time is the check's. check_per_read is the check's
// throughput over the read's (the read's time over the check's), from the same iterations;
// positions counts what the check recorded. A check whose verdict is not the image's (clean or
// not) measured nothing.
void checkToRead(benchmark::State& state, const Image& img, const QV::PerformanceTest::LineKernels& kernels,
                 uint32_t mode, bool clean, Result result)
{
    double readSeconds = 0.0;
    double checkSeconds = 0.0;
    bool readFirst = true;
    // A caller of checkImage that keeps its list from image to image: an untimed first check
    // gives the list the size the image needs.
    QV::PerformanceTest::DefectInfo info;
    uint64_t positions = 0;
    const auto check = [&] {
        if (result == Result::listed) {
            QV::PerformanceTest::checkImageWithInto(kernels, img.height, img.width, img.pitch, img.components,
                                                    img.bitDepth, img.bytes.data(), mode, info);
            positions = info.pos.size();
            benchmark::DoNotOptimize(info.pos.data());
        } else {
            positions = QV::PerformanceTest::countImageDefectsWith(kernels, img.height, img.width, img.pitch,
                                                                   img.components, img.bitDepth, img.bytes.data(), mode)
                            .count;
        }
        benchmark::DoNotOptimize(positions);
        benchmark::ClobberMemory();
    };
    check();
    for (auto _ : state) {
        const auto read = [&] { benchmark::DoNotOptimize(plainRead(img)); };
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
        if ((positions == 0) != clean) {
            state.SkipWithError(clean ? "clean image reported as defective" : "damaged image reported as clean");
            return;
        }
    }
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(img.bytes.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["check_GBps"] = bytes / checkSeconds * 1e-9;
    state.counters["read_GBps"] = bytes / readSeconds * 1e-9;
    state.counters["check_per_read"] = readSeconds / checkSeconds;
    state.counters["positions"] = static_cast<double>(positions);
}

// iterations: a full run's, a fixed number for every mode, since a check that stops at the
// first defect takes microseconds and a time-based count would repeat the 16 MiB read for
// minutes.
struct Case {
    const char* name;
    const Image& (*image)();
    bool clean;
    int iterations;
};

// Clean images with every set of line tests this CPU runs (checkImage uses the last, the
// widest); then every image in both modes with the widest: First stops at the first defect,
// Complete records every one, and Counted counts every one as a measurement's image handler
// does. A short run does two iterations of each, one per order of read and check.
void registerBenchmarks(bool shortRun)
{
    constexpr int big = 100;
    const Case clean[] = {{"Mono8_4096x4096", mono8, true, big},
                          {"RGB8_10240x512_Padded", rgb8Padded, true, big},
                          {"Mono16_4096x2048", mono16, true, big}};
    const Case all[] = {{"Mono8_4096x4096", mono8, true, big},
                        {"Mono8_4096x4096_Zeroed1pct", mono8Zeroed1, false, big},
                        {"Mono8_4096x4096_Zeroed5pct", mono8Zeroed5, false, big},
                        {"Mono8_4096x4096_DefectPerLine", mono8DefectPerLine, false, big},
                        {"Mono8_640x480", mono8Small, true, 20000},
                        {"RGB8_10240x512_Padded", rgb8Padded, true, big},
                        {"Mono16_4096x2048", mono16, true, big}};
    const auto kernels = QV::PerformanceTest::availableLineKernels();
    const auto add = [shortRun](const std::string& name, const Case& c, const QV::PerformanceTest::LineKernels& kernel,
                                uint32_t mode, Result result = Result::listed) {
        auto* registered = benchmark::RegisterBenchmark(name.c_str(), [c, kernel, mode, result](benchmark::State& s) {
            checkToRead(s, c.image(), kernel, mode, c.clean, result);
        });
        registered->UseManualTime()->Iterations(shortRun ? 2 : c.iterations);
    };
    for (const Case& c : clean) {
        for (const auto& kernel : kernels) {
            add(std::string("BM_CheckToRead/") + c.name + "/" + kernel.name, c, kernel, 1);
        }
    }
    for (const uint32_t mode : {1u, 2u}) {
        for (const Case& c : all) {
            add(std::string("BM_CheckToRead/") + c.name + (mode == 1 ? "_First/" : "_Complete/") + kernels.back().name,
                c, kernels.back(), mode);
        }
    }
    for (const Case& c : all) {
        add(std::string("BM_CheckToRead/") + c.name + "_Counted/" + kernels.back().name, c, kernels.back(), 2,
            Result::counted);
    }
}

} // namespace

int main(int argc, char** argv)
{
    return Bench::runBenchmarkProgram(argc, argv, registerBenchmarks);
}
