#include "camsim/FramePainter.h"

#include <cstring>

namespace CamSim {

void FramePainter::paintLine(const FrameSetup& setup, uint64_t offset)
{
    m_line.resize(setup.linePitch);
    const uint32_t channels = setup.format.channels;
    if (setup.format.bitsPerSample == 16) {
        for (uint32_t x = 0; x < setup.width; ++x) {
            const auto value = static_cast<uint16_t>(x + offset);
            for (uint32_t c = 0; c < channels; ++c) {
                const std::size_t at = (static_cast<std::size_t>(x) * channels + c) * 2;
                m_line[at] = static_cast<uint8_t>(value & 0xFF); // little-endian samples
                m_line[at + 1] = static_cast<uint8_t>(value >> 8);
            }
        }
        return;
    }
    for (uint32_t x = 0; x < setup.width; ++x) {
        const auto value = static_cast<uint8_t>(x + offset);
        std::memset(&m_line[static_cast<std::size_t>(x) * channels], value, channels);
    }
}

void FramePainter::paint(const FrameSetup& setup, uint64_t frameId, uint8_t* data)
{
    if (setup.pattern == TestPattern::Off) {
        std::memset(data, 0, setup.payloadSize);
        return;
    }
    // All lines of a frame are equal: build one, copy it.
    paintLine(setup, setup.pattern == TestPattern::GreyHorizontalRampMoving ? frameId : 0);
    for (uint32_t y = 0; y < setup.height; ++y) {
        std::memcpy(data + static_cast<std::size_t>(y) * setup.linePitch, m_line.data(), setup.linePitch);
    }
}

} // namespace CamSim
