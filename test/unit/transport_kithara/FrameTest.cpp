// Frames of the real-time transport: the image description derived from a pipe descriptor.
#include "KitharaFrame.h"
#include "pixel_formats/PixelFormats.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace QVI;
namespace Pfnc = QV::Pfnc;

// Value initialisation zeroes the fields not set here, so a test sets only what it checks, such as
// the ids.
KSCameraImage descriptor(uint32_t pixelFormat, uint32_t width, uint32_t height = 10)
{
    KSCameraImage image{};
    image.status = KSCameraImageValid;
    image.pixelFormat = pixelFormat;
    image.width = width;
    image.height = height;
    return image;
}

struct FormatCase {
    uint32_t pixelFormat;
    uint32_t width;
    uint32_t channels;
    // Bytes per line, not pixels.
    uint32_t linePitch;
};

// The pitch is width times bits per pixel divided by 8, with the bits taken from the size field in
// bits 16 to 23 of the code. RGB10p32 packs a pixel into 32 bits, so 10 pixels take 40 bytes,
// while RGB10 uses 48 bits and takes 60. For the unknown code with size field 0x0E, 8 x 14 / 8
// gives 14 bytes.
TEST(TransportFrame, ChannelsAndLinePitchFollowThePixelFormat)
{
    const std::vector<FormatCase> cases{
        {Pfnc::Mono8, 4096, 1, 4096},
        {Pfnc::Mono10p, 1001, 1, 1251}, // 10 x 1001 / 8 rounded down
        {Pfnc::Mono16, 100, 1, 200},
        {Pfnc::BayerBG8, 8, 1, 8},
        {Pfnc::BayerBG12, 8, 1, 16},
        {Pfnc::RGB8, 640, 3, 1920},
        {Pfnc::BGR8, 640, 3, 1920},
        {Pfnc::RGB10p32, 10, 3, 40},
        {Pfnc::RGB10, 10, 3, 60},
        {Pfnc::RGBa8, 100, 4, 400},
        {Pfnc::BGRa8, 100, 4, 400},
        {Pfnc::RGBa10, 10, 4, 80},
        {Pfnc::RGBa12, 10, 4, 80},
        {Pfnc::None, 33, 1, 33},
        // Codes of no format, by their size field alone.
        {0x010B0001u, 16, 3, 16}, // size field 0x0B: 8 bits
        {0x010E0001u, 8, 3, 14},  // size field 0x0E
    };
    for (const FormatCase& c : cases) {
        // Height 7 differs from the helper's default of 10, so the check below shows that it comes
        // from the descriptor.
        const KitharaFrame frame(descriptor(c.pixelFormat, c.width, 7));
        const ImageFormat format = frame.getImageFormat();
        EXPECT_EQ(format.channels, c.channels) << std::hex << c.pixelFormat;
        EXPECT_EQ(format.linePitch, c.linePitch) << std::hex << c.pixelFormat;
        EXPECT_EQ(format.width, c.width);
        EXPECT_EQ(format.height, 7u);
        EXPECT_EQ(format.pixelFormat, c.pixelFormat);
    }
}

TEST(TransportFrame, CarriesIdsAndNoPixelData)
{
    KSCameraImage image = descriptor(Pfnc::Mono8, 64);
    // Needs more than 32 bits, so an id narrowed on its way through the frame would show.
    image.frameId = 0x123456789ABCDEF0ull;
    image.auxiliaryValue = 42;
    const KitharaFrame frame(image);
    EXPECT_EQ(frame.getFrameId(), 0x123456789ABCDEF0ull);
    EXPECT_EQ(frame.getAuxiliaryValue(), 42u);
    // The descriptor supplies no pixel buffer, so address and value read as zero and the frame
    // reports itself empty, even though its format is complete.
    EXPECT_EQ(frame.getImageData(), 0u);
    EXPECT_EQ(frame.getImageValue(), 0u);
    EXPECT_TRUE(frame.isImageDataEmpty());

    const std::unique_ptr<Frame> copy = frame.clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getFrameId(), frame.getFrameId());
    // The clone carries the derived format too: 64 pixels of Mono8 are 64 bytes.
    EXPECT_EQ(copy->getImageFormat().linePitch, 64u);
}

} // namespace
