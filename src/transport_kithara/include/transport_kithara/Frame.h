// A received image as a data stream hands it to its listeners: its number, its format and where
// its pixels are. The pixels stay in the transport's buffers until the frame is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace QVI {

struct ImageFormat {
    uint32_t width;
    uint32_t height;
    uint32_t linePitch;
    uint32_t channels;
    uint32_t pixelFormat;
};
static_assert(sizeof(ImageFormat) == 20);
static_assert(offsetof(ImageFormat, linePitch) == 8);
static_assert(offsetof(ImageFormat, pixelFormat) == 16);

class Frame {
public:
    virtual ~Frame() = default;
    virtual ImageFormat getImageFormat() const = 0;
    virtual uint64_t getImageValue() const = 0;
    virtual uint64_t getImageData() const = 0;
    virtual uint64_t getImageData() = 0;
    virtual bool isImageDataEmpty() const = 0;
    virtual uint64_t getFrameId() const = 0;
    virtual uint64_t getAuxiliaryValue() const = 0;
    virtual std::unique_ptr<Frame> clone() const = 0;
    virtual void emptyOperation() = 0;
};

} // namespace QVI
