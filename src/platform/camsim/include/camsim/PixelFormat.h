// Pixel formats the simulated camera can send: PFNC code, components and bits per sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CamSim {

struct PixelFormatInfo {
    std::string name;
    uint32_t code = 0;          // GenICam PFNC code
    uint32_t channels = 1;      // samples per pixel
    uint32_t bitsPerSample = 8; // 8 or 16 (16-bit container for the unpacked >8-bit formats)

    uint32_t bytesPerPixel() const { return channels * bitsPerSample / 8; }
};

// Every format the frame generator can fill, in the order the default camera lists them.
const std::vector<PixelFormatInfo>& supportedPixelFormats();
std::optional<PixelFormatInfo> findPixelFormat(std::string_view name);

} // namespace CamSim
