// Frames of the real-time transport: the image description derived from a pipe descriptor.
#include "transport_kithara/Frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace QVI;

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
    uint32_t linePitch;
};

TEST(TransportFrame, ChannelsAndLinePitchFollowThePixelFormat)
{
    const std::vector<FormatCase> cases{
        {0x01080001u, 4096, 1, 4096},                                            // Mono8
        {0x010A0046u, 1001, 1, 1251},                                            // Mono10p: 10 x 1001 / 8 rounded down
        {0x01100007u, 100, 1, 200},                                              // Mono16
        {0x0108000Bu, 8, 1, 8},                                                  // BayerBG8
        {0x01100013u, 8, 1, 16},                                                 // BayerBG12
        {0x02180014u, 640, 3, 1920},                                             // RGB8
        {0x02180015u, 640, 3, 1920},                                             // BGR8
        {0x0220001Du, 10, 3, 40},                                                // RGB10p32
        {0x02300018u, 10, 3, 60},                                                // RGB10
        {0x02200016u, 100, 4, 400},                                              // RGBa8
        {0x02200017u, 100, 4, 400},                                              // BGRa8
        {0x0240005Fu, 10, 4, 80},     {0x02400061u, 10, 4, 80}, {0u, 33, 1, 33}, // no format
        {0x010B0001u, 16, 3, 16},                                                // size field 0x0B: 8 bits
        {0x010E0001u, 8, 3, 14},                                                 // size field 0x0E
    };
    for (const FormatCase& c : cases) {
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
    KSCameraImage image = descriptor(0x01080001u, 64);
    image.frameId = 0x123456789ABCDEF0ull;
    image.auxiliaryValue = 42;
    const KitharaFrame frame(image);
    EXPECT_EQ(frame.getFrameId(), 0x123456789ABCDEF0ull);
    EXPECT_EQ(frame.getAuxiliaryValue(), 42u);
    EXPECT_EQ(frame.getImageData(), 0u);
    EXPECT_EQ(frame.getImageValue(), 0u);
    EXPECT_TRUE(frame.isImageDataEmpty());

    const std::unique_ptr<Frame> copy = frame.clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getFrameId(), frame.getFrameId());
    EXPECT_EQ(copy->getImageFormat().linePitch, 64u);
}

} // namespace
