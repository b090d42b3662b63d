// The frame of the kernel-side library: a copy of its descriptor and the image description
// derived from it. The pixels stay in the kernel-side library's buffers.
#pragma once

#include "gev_kernel_block/SharedData.h"
#include "transport_kithara/Frame.h"

#include <cstdint>
#include <memory>

namespace QVI {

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
