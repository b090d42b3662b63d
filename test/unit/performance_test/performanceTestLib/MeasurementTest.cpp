#include "performanceTestLib/Measurement.h"

#include "camsim/PixelFormat.h"
#include "pixel_formats/PixelFormats.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace {

using QV::PerformanceTest::getBitsPerChannel;
using QV::PerformanceTest::getBitsPerImage;
using QV::PerformanceTest::Measurement;
using QV::PerformanceTest::MeasurementResult;

// A PFNC code carries the bits one pixel occupies in bits 16 to 23: one sample for a mono or
// Bayer format (0x01...), three or four for a colour one (0x02..., a packed format may leave a
// few bits unused). The depth of every code that the measurement knows must agree with its code.
TEST(MeasurementBits, DepthOfEveryKnownFormatAgreesWithTheBitsItsCodeOccupies)
{
    int known = 0;
    for (const int32_t kind : {0x01, 0x02}) {
        for (int32_t occupied = 1; occupied <= 64; ++occupied) {
            for (int32_t id = 0; id < 0x80; ++id) {
                const int32_t code = kind << 24 | occupied << 16 | id;
                int32_t depth = 0;
                try {
                    depth = getBitsPerChannel(code);
                } catch (const std::out_of_range&) {
                    continue;
                }
                ++known;
                if (kind == 0x01) {
                    EXPECT_EQ(depth, occupied) << std::hex << code;
                } else {
                    EXPECT_LE(3 * depth, occupied) << std::hex << code;
                    EXPECT_GE(4 * depth, occupied) << std::hex << code;
                }
            }
        }
    }
    EXPECT_GT(known, 0);
    EXPECT_EQ(getBitsPerChannel(0), 8) << "an image without a format counts as 8 bits";
}

// What the camera sends is counted at its size: 16 bits for the samples of an unpacked format
// above 8 bits, as they travel in a 16-bit container.
TEST(MeasurementBits, EveryFormatTheCameraSendsCountsItsPayload)
{
    for (const CamSim::PixelFormatInfo& format : CamSim::supportedPixelFormats()) {
        const qviImageInfo info{64, 4, 64 * format.bytesPerPixel(), format.channels, format.code};
        EXPECT_EQ(getBitsPerImage(info), uint64_t{64} * 4 * format.bytesPerPixel() * 8) << format.name;
    }
}

TEST(MeasurementBits, UnknownFormatRaisesOutOfRange)
{
    // Codes of no known format, and RGBa10 and RGBa12: formats whose channels the transport knows,
    // but that have no depth in the measurement's table.
    for (const int32_t code :
         std::initializer_list<int32_t>{0x01080002, 0x010C0046, -1, 0x7FFFFFFF, QV::Pfnc::RGBa10, QV::Pfnc::RGBa12}) {
        try {
            getBitsPerChannel(code);
            ADD_FAILURE() << "no error for " << std::hex << code;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
        }
    }
    qviImageInfo info{16, 16, 16, 1, 0x01080002};
    EXPECT_THROW(getBitsPerImage(info), std::out_of_range);
}

TEST(MeasurementBits, BitsPerImageMultipliesInSixtyFourBits)
{
    struct Case {
        qviImageInfo info;
        uint64_t bits;
    };
    const Case cases[] = {
        {{4096, 1, 4096, 1, QV::Pfnc::Mono8}, 32768},
        {{100, 10, 600, 3, QV::Pfnc::RGB12}, 100ull * 10 * 3 * 16},
        {{1000, 2, 1250, 1, QV::Pfnc::Mono10p}, 20000},
        // Would wrap in 32 bits.
        {{65535, 65535, 0, 4, QV::Pfnc::Mono16}, 65535ull * 65535 * 4 * 16},
        {{7, 5, 7, 1, QV::Pfnc::None}, 280},
        {{0, 5, 0, 1, QV::Pfnc::Mono8}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getBitsPerImage(c.info), c.bits) << c.info.width << "x" << c.info.height;
    }
}

} // namespace
