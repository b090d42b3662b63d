// A received image as a data stream hands it to its listeners: a copy of the kernel-side
// library's descriptor and the image description derived from it. The pixels stay in the
// kernel-side library's buffers.
#pragma once

#include "gev_kernel_block/SharedData.h"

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

struct ImageInfo {
    uint64_t imageData = 0;
    uint64_t imageValue = 0;
    uint64_t frameId = 0;
    uint64_t auxiliaryValue = 0;
    ImageFormat format{};
};

class Noncopyable {
protected:
    Noncopyable() = default;
    ~Noncopyable() = default;

public:
    Noncopyable(const Noncopyable&) = delete;
    Noncopyable& operator=(const Noncopyable&) = delete;
};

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

// Channels and line pitch of a descriptor, by its PFNC pixel format.
ImageInfo makeImageInfo(const KSCameraImage& descriptor);

class KitharaFrame : public Frame, private Noncopyable {
public:
    explicit KitharaFrame(const KSCameraImage& descriptor);

    ImageFormat getImageFormat() const override { return m_info->format; }
    uint64_t getImageValue() const override { return m_info->imageValue; }
    uint64_t getImageData() const override { return m_info->imageData; }
    uint64_t getImageData() override { return m_info->imageData; }
    bool isImageDataEmpty() const override { return m_info->imageData == 0; }
    uint64_t getFrameId() const override { return m_info->frameId; }
    uint64_t getAuxiliaryValue() const override { return m_info->auxiliaryValue; }
    // A new frame from the same descriptor, with image information of its own.
    std::unique_ptr<Frame> clone() const override;
    void emptyOperation() override {}

    const KSCameraImage& descriptor() const { return m_descriptor; }

private:
    KSCameraImage m_descriptor;
    std::unique_ptr<ImageInfo> m_info;
};

} // namespace QVI
