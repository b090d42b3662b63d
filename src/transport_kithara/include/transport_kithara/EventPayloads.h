// Payloads of the events the transport raises from the block it shares with the kernel-side
// library; their layouts are what the event receivers read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVI {

// Payload of a device-error event: the runtime's text of the camera error, NUL-terminated.
struct CameraErrorRecord {
    static constexpr uint64_t typeTag = 0xC265E874;
    char text[1028];
};
static_assert(sizeof(CameraErrorRecord) == 1028);

// Payload of a stream event for a dropped or skipped image (low 32 bits of the counters).
struct ImageDropPayload {
    static constexpr uint64_t typeTag = 0x3B1B1732;
    uint32_t framesDropped;
    uint32_t framesUnderrun;
};
static_assert(sizeof(ImageDropPayload) == 8);
static_assert(offsetof(ImageDropPayload, framesUnderrun) == 4);

// Payload of a stream event for a stream error: kind 2 and the runtime's error code.
struct StreamErrorPayload {
    static constexpr uint64_t typeTag = 0x2D1064C5;
    static constexpr uint32_t streamErrorKind = 2;
    uint32_t kind;
    uint32_t errorCode;
};
static_assert(sizeof(StreamErrorPayload) == 8);

} // namespace QVI
