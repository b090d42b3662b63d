/*
 * Keeps one fixed table of pixel formats, built on first use, and finds an entry by name with a
 * linear search.
 */
#include "camsim/PixelFormat.h"

namespace CamSim {

const std::vector<PixelFormatInfo>& supportedPixelFormats()
{
    // The last number is the stored sample size, so Mono10 and Mono12 give 16: frame code divides
    // it by 8 to get bytes.
    static const std::vector<PixelFormatInfo> formats{
        {"Mono8", 0x01080001, 1, 8},    {"Mono10", 0x01100003, 1, 16},  {"Mono12", 0x01100005, 1, 16},
        {"Mono16", 0x01100007, 1, 16},  {"RGB8", 0x02180014, 3, 8},     {"BGR8", 0x02180015, 3, 8},
        {"RGBa8", 0x02200016, 4, 8},    {"BGRa8", 0x02200017, 4, 8},    {"RGB16", 0x02300033, 3, 16},
        {"BayerGR8", 0x01080008, 1, 8}, {"BayerRG8", 0x01080009, 1, 8}, {"BayerGB8", 0x0108000A, 1, 8},
        {"BayerBG8", 0x0108000B, 1, 8},
    };
    return formats;
}

std::optional<PixelFormatInfo> findPixelFormat(std::string_view name)
{
    for (const auto& format : supportedPixelFormats()) {
        // Case matters: "mono8" matches nothing.
        if (format.name == name) {
            return format;
        }
    }
    return std::nullopt;
}

} // namespace CamSim
