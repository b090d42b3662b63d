/*
 * Looks up the bits per channel of a pixel format and computes an image's size in bits from it; a
 * format that is unknown or has no bit count throws std::out_of_range.
 */
#include "performanceTestLib/Measurement.h"

#include "pixel_formats/PixelFormats.h"

#include <stdexcept>

namespace QV::PerformanceTest {

int32_t getBitsPerChannel(int32_t pixelFormat)
{
    const PixelFormatInfo* format = findPixelFormat(static_cast<uint32_t>(pixelFormat));
    if (format == nullptr || !format->bitsPerChannel) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return *format->bitsPerChannel;
}

uint64_t getBitsPerImage(const qviImageInfo& info)
{
    const auto bits = static_cast<uint64_t>(getBitsPerChannel(static_cast<int32_t>(info.pixelFormat)));
    // Every factor is widened first, so the product is 64-bit: 3 channels of 8 bits at 1000 x 2000
    // give 48000000.
    return static_cast<uint64_t>(info.channels) * bits *
           (static_cast<uint64_t>(info.height) * static_cast<uint64_t>(info.width));
}

} // namespace QV::PerformanceTest
