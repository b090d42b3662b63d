// The PFNC pixel formats that the system code knows: one table with the channels of a pixel and
// the bits one channel occupies in memory, and the size field of a PFNC code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace QV {

namespace Pfnc {
constexpr uint32_t None = 0x00000000;
constexpr uint32_t Mono8 = 0x01080001;
constexpr uint32_t Mono10 = 0x01100003;
constexpr uint32_t Mono10p = 0x010A0046;
constexpr uint32_t Mono12 = 0x01100005;
constexpr uint32_t Mono12p = 0x010C0047;
constexpr uint32_t Mono16 = 0x01100007;
constexpr uint32_t RGB8 = 0x02180014;
constexpr uint32_t RGB10p32 = 0x0220001D;
constexpr uint32_t RGB10 = 0x02300018;
constexpr uint32_t RGB12 = 0x0230001A;
constexpr uint32_t RGBa8 = 0x02200016;
constexpr uint32_t BGRa8 = 0x02200017;
constexpr uint32_t BGR8 = 0x02180015;
constexpr uint32_t RGB16 = 0x02300033;
constexpr uint32_t RGBa10 = 0x0240005F;
constexpr uint32_t RGBa12 = 0x02400061;
constexpr uint32_t BayerGR8 = 0x01080008;
constexpr uint32_t BayerRG8 = 0x01080009;
constexpr uint32_t BayerGB8 = 0x0108000A;
constexpr uint32_t BayerBG8 = 0x0108000B;
constexpr uint32_t BayerGR12 = 0x01100010;
constexpr uint32_t BayerRG12 = 0x01100011;
constexpr uint32_t BayerGB12 = 0x01100012;
constexpr uint32_t BayerBG12 = 0x01100013;
} // namespace Pfnc

struct PixelFormatInfo {
    uint32_t code;
    uint32_t channels;
    // Bits of one channel in memory: unpacked formats above 8 bits count their 16-bit container,
    // packed formats their depth. Empty for a format whose data rate is not measured.
    std::optional<int32_t> bitsPerChannel;
};

inline constexpr auto pixelFormats = std::to_array<PixelFormatInfo>({
    {Pfnc::None, 1, 8},       {Pfnc::Mono8, 1, 8},      {Pfnc::Mono10, 1, 16},    {Pfnc::Mono10p, 1, 10},
    {Pfnc::Mono12, 1, 16},    {Pfnc::Mono12p, 1, 12},   {Pfnc::Mono16, 1, 16},    {Pfnc::RGB8, 3, 8},
    {Pfnc::RGB10p32, 3, 10},  {Pfnc::RGB10, 3, 16},     {Pfnc::RGB12, 3, 16},     {Pfnc::RGBa8, 4, 8},
    {Pfnc::BGRa8, 4, 8},      {Pfnc::BGR8, 3, 8},       {Pfnc::RGB16, 3, 16},     {Pfnc::BayerGR8, 1, 8},
    {Pfnc::BayerRG8, 1, 8},   {Pfnc::BayerGB8, 1, 8},   {Pfnc::BayerBG8, 1, 8},   {Pfnc::BayerGR12, 1, 16},
    {Pfnc::BayerRG12, 1, 16}, {Pfnc::BayerGB12, 1, 16}, {Pfnc::BayerBG12, 1, 16}, {Pfnc::RGBa10, 4, {}},
    {Pfnc::RGBa12, 4, {}},
});

// The row of code, or null for a format the table does not hold.
constexpr const PixelFormatInfo* findPixelFormat(uint32_t code)
{
    for (const PixelFormatInfo& format : pixelFormats) {
        if (format.code == code) {
            return &format;
        }
    }
    return nullptr;
}

// Bits per pixel from the size field of a PFNC code (bits 16 to 23); 8 for a size that no
// format uses, pixel format 0 among them.
constexpr uint32_t pfncBitsPerPixel(uint32_t code)
{
    switch ((code >> 16) & 0xFFu) {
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
    default:
        return 8;
    }
}

} // namespace QV
