#include "Measurement.h"

#include <stdexcept>
#include <unordered_map>

namespace QV::PerformanceTest {

namespace {

// Unpacked formats above 8 bits count their 16-bit container; packed formats their depth.
const std::unordered_map<int32_t, int32_t>& bitsPerChannelTable()
{
    static const std::unordered_map<int32_t, int32_t> table{
        {0x00000000, 8},  // no format
        {0x01080001, 8},  // Mono8
        {0x01100003, 16}, // Mono10
        {0x010A0046, 10}, // Mono10p
        {0x01100005, 16}, // Mono12
        {0x010C0047, 12}, // Mono12p
        {0x01100007, 16}, // Mono16
        {0x02180014, 8},  // RGB8
        {0x0220001D, 10}, // RGB10p32
        {0x02300018, 16}, // RGB10
        {0x0230001A, 16}, // RGB12
        {0x02200016, 8},  // RGBa8
        {0x02200017, 8},  // BGRa8
        {0x02180015, 8},  // BGR8
        {0x02300033, 16}, // RGB16
        {0x01080008, 8},  // BayerGR8
        {0x01080009, 8},  // BayerRG8
        {0x0108000A, 8},  // BayerGB8
        {0x0108000B, 8},  // BayerBG8
        {0x01100010, 16}, // BayerGR12
        {0x01100011, 16}, // BayerRG12
        {0x01100012, 16}, // BayerGB12
        {0x01100013, 16}, // BayerBG12
    };
    return table;
}

} // namespace

int32_t getBitsPerChannel(int32_t pixelFormat)
{
    const auto& table = bitsPerChannelTable();
    const auto it = table.find(pixelFormat);
    if (it == table.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return it->second;
}

uint64_t getBitsPerImage(const qviImageInfo& info)
{
    const auto bits = static_cast<uint64_t>(getBitsPerChannel(static_cast<int32_t>(info.pixelFormat)));
    return static_cast<uint64_t>(info.channels) * bits *
           (static_cast<uint64_t>(info.height) * static_cast<uint64_t>(info.width));
}

} // namespace QV::PerformanceTest
