#include "camsim/FramePainter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace CamSim {
namespace {

// Copies like the network card's DMA writes a frame: past the CPU's caches, so that the camera
// neither reads every line of the buffer before it overwrites it nor pushes the receiver's data
// out of the cache. Where the CPU has no such stores, a plain copy.
void writeThrough(uint8_t* to, const uint8_t* from, std::size_t bytes)
{
#if defined(__SSE2__)
    constexpr std::size_t vector = sizeof(__m128i);
    const std::size_t head = std::min(bytes, (vector - reinterpret_cast<std::uintptr_t>(to) % vector) % vector);
    std::memcpy(to, from, head);
    std::size_t at = head;
    for (; at + vector <= bytes; at += vector) {
        __m128i v;
        std::memcpy(&v, from + at, vector);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), v);
    }
    std::memcpy(to + at, from + at, bytes - at);
#else
    std::memcpy(to, from, bytes);
#endif
}

// Orders the copies above before the buffer is handed over.
void finishWrites()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace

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
        writeThrough(data + static_cast<std::size_t>(y) * setup.linePitch, m_line.data(), setup.linePitch);
    }
    finishWrites();
}

} // namespace CamSim
