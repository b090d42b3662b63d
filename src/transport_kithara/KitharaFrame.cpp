/*
 * Derives a frame's image description from its descriptor, taking channels from the shared pixel
 * format table and bits per pixel from the PFNC code. The frame stores both, and its getters
 * answer from the stored description.
 */
#include "KitharaFrame.h"

#include "pixel_formats/PixelFormats.h"

namespace QVI {

namespace {

// A format that the table does not hold has three channels.
uint32_t channelsOf(uint32_t pixelFormat)
{
    const QV::PixelFormatInfo* format = QV::findPixelFormat(pixelFormat);
    return format != nullptr ? format->channels : 3;
}

} // namespace

ImageInfo makeImageInfo(const KSCameraImage& descriptor)
{
    // The image data and image value are not filled in and keep their zero defaults, so
    // isImageDataEmpty() is true for such a frame.
    ImageInfo info;
    info.frameId = descriptor.frameId;
    info.auxiliaryValue = descriptor.auxiliaryValue;
    info.format.width = descriptor.width;
    info.format.height = descriptor.height;
    info.format.pixelFormat = descriptor.pixelFormat;
    info.format.channels = channelsOf(info.format.pixelFormat);
    info.format.linePitch = QV::pfncBitsPerPixel(info.format.pixelFormat) * info.format.width / 8u;
    return info;
}

KitharaFrame::KitharaFrame(const KSCameraImage& descriptor)
    : m_descriptor(descriptor), m_info(std::make_unique<ImageInfo>(makeImageInfo(descriptor)))
{
}

std::unique_ptr<Frame> KitharaFrame::clone() const
{
    // Copying is deleted, so the clone is constructed from the descriptor and computes its
    // description again.
    return std::make_unique<KitharaFrame>(m_descriptor);
}

} // namespace QVI
