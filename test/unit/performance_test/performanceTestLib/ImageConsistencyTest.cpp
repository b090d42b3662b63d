// Edge cases of the image-consistency check, and a randomized comparison of the check and of its
// count with a plain scan of its three stages.
#include "performanceTestLib/ImageConsistency.h"

#include "performanceTestLib/ImageConsistencyKernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using QV::PerformanceTest::availableLineKernels;
using QV::PerformanceTest::checkImage;
using QV::PerformanceTest::checkImageWith;
using QV::PerformanceTest::checkImage8Bit;
using QV::PerformanceTest::countImageDefects;
using QV::PerformanceTest::countImageDefectsWith;
using QV::PerformanceTest::DefectCount;
using QV::PerformanceTest::DefectInfo;
using QV::PerformanceTest::LineKernels;
using QV::PerformanceTest::parseCheckOption;
using Positions = std::vector<std::pair<uint32_t, uint32_t>>;

// An image of 8- or 16-bit little-endian samples. The buffer ends right after the last line's
// samples, so a read of that line's padding runs past it (caught by AddressSanitizer); the
// other lines' padding holds a pattern that would break the ramp if it were read as samples.
struct TestImage {
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t components = 1;
    uint32_t bitDepth = 8;
    uint32_t pitch = 0;
    std::vector<uint8_t> bytes;

    uint32_t bytesPerSample() const { return bitDepth / 8; }
    uint32_t samples() const { return width * components; }
    uint32_t modulus() const { return 1u << bitDepth; }

    uint32_t get(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = bytes.data() + size_t(y) * pitch + size_t(x) * bytesPerSample();
        return bitDepth == 8 ? p[0] : uint32_t(p[0]) | uint32_t(p[1]) << 8;
    }
    void set(uint32_t x, uint32_t y, uint32_t value)
    {
        uint8_t* p = bytes.data() + size_t(y) * pitch + size_t(x) * bytesPerSample();
        p[0] = static_cast<uint8_t>(value);
        if (bitDepth == 16) {
            p[1] = static_cast<uint8_t>(value >> 8);
        }
    }
    // Writes line y as a ramp whose component k starts at start + 7k.
    void setRampLine(uint32_t y, uint32_t start)
    {
        for (uint32_t p = 0; p < width; ++p) {
            for (uint32_t k = 0; k < components; ++k) {
                set(p * components + k, y, (start + 7 * k + p) % modulus());
            }
        }
    }
};

TestImage rampImage(uint32_t height, uint32_t width, uint32_t components, uint32_t bitDepth, uint32_t padding = 0,
                    uint32_t start = 0)
{
    TestImage img{height, width, components, bitDepth, 0, {}};
    const uint32_t lineBytes = img.samples() * img.bytesPerSample();
    img.pitch = lineBytes + padding;
    img.bytes.assign(height == 0 ? 0 : size_t(height - 1) * img.pitch + lineBytes, 0xA5);
    for (uint32_t y = 0; y < height; ++y) {
        img.setRampLine(y, start);
    }
    return img;
}

std::tuple<bool, DefectInfo> check(const TestImage& img, uint32_t mode)
{
    return checkImage(img.height, img.width, img.pitch, img.components, img.bitDepth, img.bytes.data(), mode);
}

// The three stages written out plainly, sample by sample.
Positions referenceCheck(const TestImage& img, bool stopAtFirst)
{
    Positions pos;
    if (img.width < 2) {
        return pos;
    }
    const uint32_t c = img.components;
    const uint32_t n = img.samples();
    auto follows = [&](uint32_t a, uint32_t b) { return (b + img.modulus() - a) % img.modulus() == 1; };
    for (uint32_t y = 0; y < img.height; ++y) {
        const bool vertical = y > 0 && y + 1 < img.height;
        auto record = [&](uint32_t x) {
            pos.emplace_back(x, y);
            return stopAtFirst;
        };
        for (uint32_t k = 0; k < c; ++k) {
            if (!follows(img.get(k, y), img.get(c + k, y)) && record(k)) {
                return pos;
            }
        }
        for (uint32_t x = c; x < n - c; ++x) {
            const uint32_t v = img.get(x, y);
            bool ok = follows(img.get(x - c, y), v) && follows(v, img.get(x + c, y));
            if (vertical) {
                ok = ok && v == img.get(x, y - 1) && v == img.get(x, y + 1);
            }
            if (!ok && record(x)) {
                return pos;
            }
        }
        for (uint32_t k = 0; k < c; ++k) {
            const uint32_t x = n - c + k;
            if (!follows(img.get(x - c, y), img.get(x, y)) && record(x)) {
                return pos;
            }
        }
    }
    return pos;
}

TEST(ImageConsistencyOption, MapsTextsExactly)
{
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"", 1},
        {"STSISD", 1},
        {"STSISDComplete", 2},
        {"stsisd", 0xFFFF},
        {"STSISD ", 0xFFFF},
        {" STSISD", 0xFFFF},
        {"STSISDcomplete", 0xFFFF},
        {"None", 0xFFFF},
        {"full", 0xFFFF},
    };
    for (const auto& [text, mode] : cases) {
        EXPECT_EQ(mode, parseCheckOption(text)) << '"' << text << '"';
    }
}

// Every refusal is the bare C string, thrown before a byte is read: the short-pitch images are
// allocated with their short pitch, so a read would run past the buffer.
TEST(ImageConsistencyRefusal, ThrowsNotImplemented)
{
    struct Case {
        const char* name;
        uint32_t option;
        uint32_t bitDepth;   // handed to the check
        uint32_t imageDepth; // of the buffer
        int32_t pitchChange;
    };
    const Case cases[] = {
        {"unknown mode", 0xFFFF, 8, 8, 0},
        {"mode 0", 0, 8, 8, 0},
        {"mode 3", 3, 16, 16, 0},
        {"unknown mode before an unknown depth", 0xFFFF, 12, 8, 0},
        {"depth 12", 1, 12, 8, 0},
        {"depth 10", 2, 10, 8, 0},
        {"depth 0", 1, 0, 8, 0},
        {"depth 32", 1, 32, 16, 0},
        {"8-bit pitch one byte short", 2, 8, 8, -1},
        {"16-bit pitch one byte short", 2, 16, 16, -1},
        {"pitch 0", 1, 8, 8, -30},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const uint32_t width = 10;
        const uint32_t components = 3;
        const uint32_t pitch = width * components * tc.imageDepth / 8 + tc.pitchChange;
        TestImage img = rampImage(4, width, components, tc.imageDepth);
        img.bytes.resize(size_t(4) * pitch);
        try {
            checkImage(4, width, pitch, components, tc.bitDepth, img.bytes.data(), tc.option);
            ADD_FAILURE() << "no throw";
        } catch (const char* text) {
            EXPECT_STREQ("Not Implemented", text);
        }
        try {
            countImageDefects(4, width, pitch, components, tc.bitDepth, img.bytes.data(), tc.option);
            ADD_FAILURE() << "no throw from the count";
        } catch (const char* text) {
            EXPECT_STREQ("Not Implemented", text);
        }
    }
}

TEST(ImageConsistencyRefusal, EightBitKernelRefusesOtherDepthsAndShortPitch)
{
    const TestImage img = rampImage(2, 8, 1, 8);
    DefectInfo info;
    EXPECT_THROW(checkImage8Bit(2, 8, 8, 1, 16, img.bytes.data(), info, false), const char*);
    EXPECT_THROW(checkImage8Bit(2, 8, 7, 1, 8, img.bytes.data(), info, false), const char*);
    EXPECT_TRUE(info.pos.empty());
}

TEST(ImageConsistencyRefusal, MissingDataIsAnErrorWhenThereIsSomethingToRead)
{
    EXPECT_THROW(checkImage(2, 8, 8, 1, 8, nullptr, 2), std::invalid_argument);
    EXPECT_THROW(checkImage(2, 8, 16, 1, 16, nullptr, 1), std::invalid_argument);
    EXPECT_FALSE(std::get<0>(checkImage(2, 1, 3, 3, 8, nullptr, 2)));
}

TEST(ImageConsistency, HeightZeroReadsNothing)
{
    for (uint32_t depth : {8u, 16u}) {
        for (uint32_t mode : {1u, 2u}) {
            const auto [defect, info] = checkImage(0, 100, 0, 3, depth, nullptr, mode);
            EXPECT_FALSE(defect);
            EXPECT_TRUE(info.pos.empty());
        }
    }
}

// A change of one sample: (sample index, line, new value); a value of -1 shifts the whole line's
// ramp by one instead (still a ramp, but unequal to its neighbours).
struct Change {
    uint32_t x;
    uint32_t y;
    int64_t value;
};

struct PositionCase {
    const char* name;
    uint32_t height;
    uint32_t width;
    uint32_t components;
    uint32_t bitDepth;
    uint32_t start;
    uint32_t mode;
    std::vector<Change> changes;
    Positions expected;
};

TEST(ImageConsistency, PositionsAndOrder)
{
    const PositionCase cases[] = {
        {"8-bit ramp wraps within the line", 1, 300, 1, 8, 250, 2, {}, {}},
        {"16-bit ramp wraps at 65535", 3, 20, 1, 16, 65530, 2, {}, {}},
        {"16-bit samples are little-endian across 255 to 256", 3, 10, 1, 16, 250, 2, {}, {}},
        {"16-bit high byte changed", 3, 10, 1, 16, 250, 2, {{5, 1, 255 + 256}}, {{4, 1}, {5, 1}, {6, 1}}},
        {"16-bit positions are sample indices", 3, 6, 3, 16, 1000, 2, {{10, 1, 0}}, {{7, 1}, {10, 1}, {13, 1}}},
        {"two pixels, broken step of component 1", 3, 2, 3, 8, 0, 2, {{4, 1, 99}}, {{1, 1}, {4, 1}}},
        {"four components, clean last pixel", 3, 9, 4, 8, 40, 2, {}, {}},
        {"four components, wrong last pixel", 1, 9, 4, 8, 40, 2, {{34, 0, 0}}, {{30, 0}, {34, 0}}},
        {"first pixel of an inner line: horizontal tests only", 5, 8, 1, 8, 0, 2, {{0, 2, 50}}, {{0, 2}, {1, 2}}},
        {"first pixel of an inner line, first defect", 5, 8, 1, 8, 0, 1, {{0, 2, 50}}, {{0, 2}}},
        {"last pixel of an inner line: horizontal tests only", 5, 8, 1, 8, 0, 2, {{7, 2, 50}}, {{6, 2}, {7, 2}}},
        {"inner sample of an inner line: five entries",
         5,
         8,
         1,
         8,
         0,
         2,
         {{4, 2, 50}},
         {{4, 1}, {3, 2}, {4, 2}, {5, 2}, {4, 3}}},
        {"inner sample of an inner line, first defect is on the line above", 5, 8, 1, 8, 0, 1, {{4, 2, 50}}, {{4, 1}}},
        {"two lines get no vertical test", 2, 8, 1, 8, 0, 2, {{4, 1, 50}}, {{3, 1}, {4, 1}, {5, 1}}},
        {"shifted line in a three-line image", 3, 5, 1, 8, 0, 2, {{0, 1, -1}}, {{1, 1}, {2, 1}, {3, 1}}},
        {"shifted line in a four-line image",
         4,
         5,
         1,
         8,
         0,
         2,
         {{0, 1, -1}},
         {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}},
        {"shifted last line: no vertical test", 4, 5, 1, 8, 0, 2, {{0, 3, -1}}, {{1, 2}, {2, 2}, {3, 2}}},
        {"defect deep in a long line",
         5,
         1000,
         3,
         8,
         0,
         2,
         {{1500, 2, 7}},
         {{1500, 1}, {1497, 2}, {1500, 2}, {1503, 2}, {1500, 3}}},
        {"defect deep in a long line, first defect", 5, 1000, 3, 8, 0, 1, {{1500, 2, 7}}, {{1500, 1}}},
        {"defect in the last pixel of a long line", 5, 1000, 3, 8, 0, 2, {{2998, 2, 7}}, {{2995, 2}, {2998, 2}}},
        {"a line of one pixel checks nothing", 3, 1, 3, 8, 0, 2, {{1, 1, 200}}, {}},
        {"no components checks nothing", 3, 5, 0, 8, 0, 2, {}, {}},
    };
    for (const PositionCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        TestImage img = rampImage(tc.height, tc.width, tc.components, tc.bitDepth, 5, tc.start);
        for (const Change& change : tc.changes) {
            if (change.value < 0) {
                img.setRampLine(change.y, tc.start + 1);
            } else {
                img.set(change.x, change.y, static_cast<uint32_t>(change.value));
            }
        }
        const auto [defect, info] = check(img, tc.mode);
        EXPECT_EQ(!tc.expected.empty(), defect);
        EXPECT_EQ(tc.expected, info.pos);
    }
}

// Also lines of more positions than the check collects before it appends them to the list.
TEST(ImageConsistency, WhollyWrongImageGivesOneEntryPerSample)
{
    for (const uint32_t width : {4u, 1500u}) {
        for (const uint32_t depth : {8u, 16u}) {
            SCOPED_TRACE(testing::Message() << width << " pixels, " << depth << " bits");
            TestImage img = rampImage(3, width, 1, depth, 2);
            Positions expected;
            for (uint32_t y = 0; y < 3; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    img.set(x, y, 0);
                    expected.emplace_back(x, y);
                }
            }
            EXPECT_EQ(expected, std::get<1>(check(img, 2)).pos);
            EXPECT_EQ((Positions{{0, 0}}), std::get<1>(check(img, 1)).pos);
            const auto count = [&img](uint32_t mode) {
                return countImageDefects(img.height, img.width, img.pitch, img.components, img.bitDepth,
                                         img.bytes.data(), mode)
                    .count;
            };
            EXPECT_EQ(expected.size(), count(2));
            EXPECT_EQ(1u, count(1));
        }
    }
}

TEST(ImageConsistency, EightBitKernelAppendsToTheList)
{
    TestImage img = rampImage(1, 8, 1, 8);
    DefectInfo info;
    info.pos.emplace_back(99, 99);
    EXPECT_TRUE(checkImage8Bit(1, 8, 8, 1, 8, img.bytes.data(), info, true));
    EXPECT_EQ((Positions{{99, 99}}), info.pos);

    img.set(3, 0, 0);
    EXPECT_TRUE(checkImage8Bit(1, 8, 8, 1, 8, img.bytes.data(), info, true));
    EXPECT_EQ((Positions{{99, 99}, {2, 0}}), info.pos);
}

// Plants one kind of damage at random into the image.
void plantDefect(TestImage& img, std::mt19937& rng, uint32_t start)
{
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    const uint32_t y = pick(img.height);
    const uint32_t n = img.samples();
    const uint32_t x = pick(n);
    switch (pick(6)) {
    case 0: // any value
        img.set(x, y, pick(img.modulus()));
        break;
    case 1: // off by one
        img.set(x, y, (img.get(x, y) + (pick(2) != 0 ? 1 : img.modulus() - 1)) % img.modulus());
        break;
    case 2: // a ramp that starts elsewhere
        img.setRampLine(y, start + 1 + pick(3));
        break;
    case 3: // first or last pixel
        img.set(pick(2) != 0 ? x % img.components : n - 1 - x % img.components, y, pick(img.modulus()));
        break;
    case 4: // a run of zeros
        for (uint32_t i = x; i < n && i < x + 1 + pick(40); ++i) {
            img.set(i, y, 0);
        }
        break;
    default: // only the high byte of a 16-bit sample
        img.set(x, y, img.get(x, y) ^ (img.bitDepth == 16 ? 0x100u : 0x80u));
        break;
    }
}

// Every set of line tests this CPU runs: the check must give the same answer with each.
TEST(ImageConsistencyLineKernels, TheWidestRunsOnThisCpu)
{
    const std::vector<LineKernels> kernels = availableLineKernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ("portable", kernels.front().name);
    EXPECT_STREQ(kernels.back().name, QV::PerformanceTest::bestLineKernels().name);
    for (size_t i = 1; i < kernels.size(); ++i) {
        EXPECT_GT(kernels[i].vectorBytes, kernels[i - 1].vectorBytes);
    }
#if defined(__x86_64__)
    EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, kernels.back().vectorBytes == 32);
#endif
}

// A wrong sample anywhere breaks the ramp test of every kernel, for every line length from
// shorter than one vector to two groups of six vectors and a tail (past the unrolled loop of
// four and the tests that compare a group of vectors with the one before it). The line ends the
// buffer, so a read past it is caught by AddressSanitizer.
TEST(ImageConsistencyLineKernels, RampTestFindsEveryWrongSampleAroundVectorWidths)
{
    for (const LineKernels& kernel : availableLineKernels()) {
        for (const uint32_t depth : {8u, 16u}) {
            const size_t bytesPerSample = depth / 8;
            const size_t lanes = kernel.vectorBytes / bytesPerSample;
            const auto isRamp = depth == 8 ? kernel.ramp8 : kernel.ramp16;
            for (const size_t c : {size_t(1), size_t(3), size_t(4)}) {
                for (size_t samples = c + 1; samples <= c + 13 * lanes + 1; ++samples) {
                    SCOPED_TRACE(testing::Message() << kernel.name << ", " << depth << " bits, " << c << " components, "
                                                    << samples << " samples");
                    TestImage img{1, static_cast<uint32_t>(samples), 1, depth, 0, {}};
                    img.bytes.assign(samples * bytesPerSample, 0);
                    const uint32_t start = img.modulus() - 20; // the ramp wraps inside the line
                    for (uint32_t x = 0; x < samples; ++x) {
                        img.set(x, 0, (start + x / c + 7 * (x % c)) % img.modulus());
                    }
                    ASSERT_TRUE(isRamp(img.bytes.data(), c, samples));
                    // Every sample takes part in a step, except a first-pixel sample with no
                    // sample c to its right in a line shorter than two pixels.
                    for (uint32_t x = 0; x < samples; ++x) {
                        if (x + c >= samples && x < c) {
                            continue;
                        }
                        const uint32_t good = img.get(x, 0);
                        for (const uint32_t wrong : {(good + 1) % img.modulus(), good ^ (img.modulus() / 2)}) {
                            img.set(x, 0, wrong);
                            ASSERT_FALSE(isRamp(img.bytes.data(), c, samples)) << "wrong sample " << x;
                        }
                        img.set(x, 0, good);
                    }
                }
            }
        }
    }
}

TEST(ImageConsistencyDifferential, MatchesThePlainScan)
{
    std::mt19937 rng(20240611);
    auto between = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int i = 0; i < 20000; ++i) {
        const uint32_t depth = between(0, 1) != 0 ? 16 : 8;
        const uint32_t components = between(1, 4);
        // Now and then lines so long that the count sums its lane counters on the way.
        const uint32_t width = between(0, 9) == 0    ? between(0, 3)
                               : between(0, 9) == 0  ? between(160, 600)
                               : between(0, 29) == 0 ? between(4100, 8200)
                                                     : between(2, 160);
        const uint32_t height = between(0, 9) == 0 ? between(0, 2) : between(3, 7);
        const uint32_t padding = between(0, 9);
        const uint32_t start = between(0, (1u << depth) - 1);
        const uint32_t mode = between(1, 2);
        TestImage img = rampImage(height, width, components, depth, padding, start);
        const uint32_t defects = img.samples() == 0 || height == 0 ? 0 : between(0, 4);
        for (uint32_t d = 0; d < defects; ++d) {
            plantDefect(img, rng, start);
        }
        SCOPED_TRACE(testing::Message() << "image " << i << ": " << height << " lines of " << width << " pixels, "
                                        << components << " components, " << depth << " bits, padding " << padding
                                        << ", mode " << mode);
        const Positions expected = referenceCheck(img, mode == 1);
        for (const LineKernels& kernels : availableLineKernels()) {
            SCOPED_TRACE(kernels.name);
            const auto [defect, info] = checkImageWith(kernels, img.height, img.width, img.pitch, img.components,
                                                       img.bitDepth, img.bytes.data(), mode);
            ASSERT_EQ(expected, info.pos);
            ASSERT_EQ(!expected.empty(), defect);
            // The count that the per-image handler takes instead of the list.
            const DefectCount counted = countImageDefectsWith(kernels, img.height, img.width, img.pitch, img.components,
                                                              img.bitDepth, img.bytes.data(), mode);
            ASSERT_EQ(expected.size(), counted.count);
            if (!expected.empty()) {
                ASSERT_EQ(expected.front(), counted.first);
            }
        }
    }
}

} // namespace
