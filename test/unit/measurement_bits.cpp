/*
 * Pins the bits-per-channel lookup by pixel format code, the image size in bits that builds on it,
 * and how measurement records start and copy. The size is the product of width, height, the fourth
 * image field and the looked-up depth, so a wrong table row would also spoil the sizes.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Measurement.h"

namespace {

using QV::PerformanceTest::getBitsPerChannel;
using QV::PerformanceTest::getBitsPerImage;
using QV::PerformanceTest::Measurement;
using QV::PerformanceTest::MeasurementResult;

TEST(MeasurementBits, TableHoldsEveryFormatWithItsMemoryDepth)
{
    // Code 0 is a key like the others, with depth 8; the 7 x 5 image further down relies on it.
    const std::pair<int32_t, int32_t> rows[] = {
        {0x00000000, 8},  {0x01080001, 8},  {0x01100003, 16}, {0x010A0046, 10}, {0x01100005, 16},
        {0x010C0047, 12}, {0x01100007, 16}, {0x02180014, 8},  {0x0220001D, 10}, {0x02300018, 16},
        {0x0230001A, 16}, {0x02200016, 8},  {0x02200017, 8},  {0x02180015, 8},  {0x02300033, 16},
        {0x01080008, 8},  {0x01080009, 8},  {0x0108000A, 8},  {0x0108000B, 8},  {0x01100010, 16},
        {0x01100011, 16}, {0x01100012, 16}, {0x01100013, 16},
    };
    for (const auto& [code, bits] : rows) {
        EXPECT_EQ(getBitsPerChannel(code), bits) << std::hex << code;
    }
}

TEST(MeasurementBits, UnknownFormatRaisesOutOfRange)
{
    // The first two codes differ slightly from listed ones, such as 0x01080002 beside 0x01080001,
    // so the lookup has to match the whole code.
    for (const int32_t code : {0x01080002, 0x010C0046, -1, 0x7FFFFFFF}) {
        try {
            getBitsPerChannel(code);
            ADD_FAILURE() << "no error for " << std::hex << code;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
        }
    }
    // The lookup's exception must pass through the size calculation instead of becoming a size of
    // 0.
    qviImageInfo info{16, 16, 16, 1, 0x01080002};
    EXPECT_THROW(getBitsPerImage(info), std::out_of_range);
}

TEST(MeasurementBits, BitsPerImageMultipliesInSixtyFourBits)
{
    struct Case {
        qviImageInfo info;
        uint64_t bits;
    };
    // The third field takes no part: 100 x 10 x 3 x 16 gives 48000 whatever the 600 says. A zero
    // width gives 0 bits, not an error.
    const Case cases[] = {
        {{4096, 1, 4096, 1, 0x01080001}, 32768},
        {{100, 10, 600, 3, 0x0230001A}, 100ull * 10 * 3 * 16},
        {{1000, 2, 1250, 1, 0x010A0046}, 20000},
        // Would wrap in 32 bits.
        {{65535, 65535, 0, 4, 0x01100007}, 65535ull * 65535 * 4 * 16},
        {{7, 5, 7, 1, 0}, 280},
        {{0, 5, 0, 1, 0x01080001}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getBitsPerImage(c.info), c.bits) << c.info.width << "x" << c.info.height;
    }
}

TEST(MeasurementRecord, ResultStartsZeroedAndCopiesAreIndependent)
{
    MeasurementResult result{};
    EXPECT_EQ(result.imagesReceived, 0.0);
    EXPECT_EQ(result.stat.framesAcquired, 0);
    EXPECT_TRUE(result.streamParameters.empty());

    // Both a string and a map entry are changed after the copy, so shared storage in either would
    // show.
    Measurement original{};
    original.timeFeature = "AcquisitionLineTime";
    original.streamParameters["Number of Buffers"] = "5";
    Measurement copy = original;
    original.timeFeature.clear();
    original.streamParameters["Number of Buffers"] = "9";
    EXPECT_EQ(copy.timeFeature, "AcquisitionLineTime");
    EXPECT_EQ(copy.streamParameters.at("Number of Buffers"), "5");
}

} // namespace
