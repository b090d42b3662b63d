/*
 * Builds a frame's image description from a kernel descriptor. The pixel format code alone decides
 * the channel count, by list lookup, and the bits per pixel, by a field inside the code; bits and
 * width then give the line pitch. A frame keeps the descriptor, which is all that clone() needs to
 * build an equal one.
 */
#include "Frame.h"

#include <algorithm>
#include <array>

namespace QVI {

namespace {

// Format 0 is listed too, so a descriptor without a format counts as one channel instead of
// falling through to three.
constexpr auto singleChannelFormats = std::to_array<uint32_t>({
    0u, 0x01080001u,                                    // Mono8
    0x01080008u, 0x01080009u, 0x0108000Au, 0x0108000Bu, // Bayer 8
    0x010A0046u, 0x010C0047u,                           // Mono10p, Mono12p
    0x01100003u, 0x01100005u, 0x01100007u,              // Mono10, Mono12, Mono16
    0x01100010u, 0x01100011u, 0x01100012u, 0x01100013u, // Bayer 12
});

constexpr auto fourChannelFormats = std::to_array<uint32_t>({
    0x02200016u, 0x02200017u, 0x0240005Fu, 0x02400061u, // RGBa8, BGRa8 and two 64-bit formats
});

template <std::size_t N>
bool contains(const std::array<uint32_t, N>& formats, uint32_t format)
{
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

uint32_t channelsOf(uint32_t pixelFormat)
{
    if (contains(singleChannelFormats, pixelFormat)) {
        return 1;
    }
    // Three is the fallback for a code in neither list, so a new one- or four-channel format must
    // be added to its list.
    return contains(fourChannelFormats, pixelFormat) ? 4 : 3;
}

uint32_t bitsPerPixelOf(uint32_t pixelFormat)
{
    // PFNC codes hold the occupied bits per pixel in bits 16 to 23: 0x010C0047 gives 0x0C, that is
    // 12.
    switch ((pixelFormat >> 16) & 0xFFu) {
    case 0x0A:
        return 10;
    case 0x0C:
        return 12;
    case 0x0E:
        return 14;
    case 0x10:
        return 16;
    case 0x18:
        return 24;
    case 0x20:
        return 32;
    case 0x30:
        return 48;
    case 0x40:
        return 64;
    // Covers the 8-bit codes, such as 0x01080001, as well as format 0 and widths not listed above.
    default:
        return 8;
    }
}

} // namespace

ImageInfo makeImageInfo(const KSCameraImage& descriptor)
{
    ImageInfo info;
    info.frameId = descriptor.frameId;
    info.auxiliaryValue = descriptor.auxiliaryValue;
    info.format.width = descriptor.width;
    info.format.height = descriptor.height;
    info.format.pixelFormat = descriptor.pixelFormat;
    info.format.channels = channelsOf(info.format.pixelFormat);
    // In bytes, without padding: 12 bits at width 640 give 12 * 640 / 8 = 960. The multiplication
    // comes first, because 12 / 8 would already be cut to 1.
    info.format.linePitch = bitsPerPixelOf(info.format.pixelFormat) * info.format.width / 8u;
    return info;
}

KitharaFrame::KitharaFrame(const KSCameraImage& descriptor)
    : m_descriptor(descriptor), m_info(std::make_unique<ImageInfo>(makeImageInfo(descriptor)))
{
}

std::unique_ptr<Frame> KitharaFrame::clone() const
{
    return std::make_unique<KitharaFrame>(m_descriptor);
}

} // namespace QVI
