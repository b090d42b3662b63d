// Checks the image-consistency check on synthetic grey ramps, damaged in known places.
#include "performanceTestLib/ImageConsistency.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <tuple>
#include <vector>

using QV::PerformanceTest::checkImage;
using QV::PerformanceTest::DefectInfo;

static void printCase(const char* name)
{
    std::cout << std::endl << name << std::endl;
}

// Feeds checkImage a single ramp, ten joined ramps and padded RGB images, first intact and then
// damaged, and compares the reported positions. The buffers hold one byte per sample, so bitDepth
// has to be 8 for the pitch to match them. With rampLength 256 each join between ramps steps from
// 255 to 0, which has to pass as no defect. A last argument of 1 is expected to give one position,
// 2 the full list.
static void runImageConsistencyTests(int32_t rampLength, int32_t bitDepth)
{
    const uint32_t bytesPerSample = static_cast<uint32_t>(bitDepth / 8);
    const uint32_t depth = static_cast<uint32_t>(bitDepth);
    const auto length = static_cast<uint32_t>(rampLength);
    bool defect = false;
    DefectInfo defectInfo;

    std::vector<uint8_t> ramp(length);
    for (uint32_t i = 0; i < length; ++i) {
        ramp[i] = static_cast<uint8_t>(i % 256);
    }
    // Copied before any damage, since the longer lines below are built from the intact ramp.
    const std::vector<uint8_t> refRamp = ramp;

    printCase("simple ramp no defect");
    std::tie(defect, defectInfo) = checkImage(1, length, bytesPerSample * length, 1, depth, ramp.data(), 1);
    EXPECT_TRUE(!defect);

    // The line now reads 0, 1, 2, 0, 4. The expected position is 2, the last good sample before
    // the break, not the damaged index 3.
    ramp[3] = 0;
    printCase("simple ramp defect");
    printCase("simple ramp one defect");
    std::tie(defect, defectInfo) = checkImage(1, length, bytesPerSample * length, 1, depth, ramp.data(), 1);
    EXPECT_TRUE(defect);
    // The EXPECT does not stop the test; on an empty list the at(0) below throws, which also fails
    // it.
    EXPECT_TRUE(defectInfo.pos.size() == 1);
    EXPECT_TRUE(2 == defectInfo.pos.at(0).first);

    // Index 3 is repaired, so sample 1 is the one damaged value left: 0, 0, 2, 3. The full list
    // still holds three entries for it, beginning at its left neighbour 0.
    ramp[1] = 0;
    ramp[3] = 3;
    printCase("simple ramp three defects");
    auto [defects, defectInfos] = checkImage(1, length, bytesPerSample * length, 1, depth, ramp.data(), 2);
    EXPECT_TRUE(defects);
    EXPECT_TRUE(defectInfos.pos.size() == 3);
    EXPECT_TRUE(0 == defectInfos.pos.at(0).first);

    std::vector<uint8_t> sawToothLine;
    for (int r = 0; r < 10; ++r) {
        sawToothLine.insert(sawToothLine.end(), refRamp.begin(), refRamp.end());
    }
    const auto sawToothLength = static_cast<uint32_t>(sawToothLine.size());

    printCase("simple ramp sawtooth no defect");
    std::tie(defect, defectInfo) =
        checkImage(1, sawToothLength, bytesPerSample * sawToothLength, 1, depth, sawToothLine.data(), 1);
    EXPECT_TRUE(!defect);

    // The line has 2560 samples. Indexes 2557 and 2558 become 0 after the 252 at 2556, so the
    // break is reported at 2556, which is the size minus 4.
    sawToothLine[sawToothLine.size() - 3] = 0;
    sawToothLine[sawToothLine.size() - 2] = 0;
    printCase("simple ramp sawtooth defect");
    std::tie(defect, defectInfo) =
        checkImage(1, sawToothLength, bytesPerSample * sawToothLength, 1, depth, sawToothLine.data(), 1);
    EXPECT_TRUE(defect);
    EXPECT_TRUE(defectInfo.pos.size() == 1);
    EXPECT_TRUE((sawToothLine.size() - 4) == defectInfo.pos.at(0).first);

    // RGB lines of ten ramps, each pixel's three samples equal, with 7 bytes of padding.
    const uint32_t rgbWidth = length * 10;
    std::vector<uint8_t> rgbLine;
    for (uint32_t i = 0; i < rgbWidth; ++i) {
        const uint8_t value = refRamp.at(i % length);
        rgbLine.insert(rgbLine.end(), {value, value, value});
    }
    // A line is 2560 * 3 + 7 = 7687 bytes, not a multiple of three, so reading the padding as
    // pixels would shift the channels of the lines that follow.
    rgbLine.insert(rgbLine.end(), 7, 0);
    const size_t lineLength = rgbLine.size();
    const auto rgbPitch = static_cast<uint32_t>(bytesPerSample * lineLength);

    std::vector<uint8_t> rgbImage;
    for (int y = 0; y < 1024; ++y) {
        rgbImage.insert(rgbImage.end(), rgbLine.begin(), rgbLine.end());
    }
    const uint8_t vL = rgbImage[lineLength - 8];
    const uint8_t vP = rgbImage[length * 30];
    // 7687 - 10 = 7677 is the first sample of the last pixel, 2559; 7687 - 19 = 7668 is the first
    // sample of pixel 2556.
    const size_t defectIdx = lineLength - 10;
    const size_t defectIdx2 = lineLength - 19;
    // These two guard the index arithmetic: byte 7679 has to be the last sample, 255, and byte
    // 7680 the first padding byte.
    ASSERT_TRUE(refRamp.back() == vL);
    ASSERT_TRUE(0 == vP);
    const std::vector<uint8_t> cleanImage = rgbImage;

    printCase("rgb ramp sawtooth with padding no defect");
    std::tie(defect, defectInfo) = checkImage(1024, rgbWidth, rgbPitch, 3, depth, cleanImage.data(), 1);
    EXPECT_TRUE(!defect);

    printCase("rgb ramp sawtooth with padding no defect, complete");
    std::tie(defect, defectInfo) = checkImage(1024, rgbWidth, rgbPitch, 3, depth, cleanImage.data(), 2);
    EXPECT_TRUE(!defect);

    rgbImage[defectIdx] = 205;
    rgbImage[defectIdx + 1] = 206;
    rgbImage[defectIdx + 2] = 207;
    printCase("rgb ramp sawtooth with padding with defect");
    std::tie(defect, defectInfo) = checkImage(1024, rgbWidth, rgbPitch, 3, depth, rgbImage.data(), 1);
    EXPECT_TRUE(defect);
    // Neighbours of one channel are three samples apart in RGB, so the last good sample is at
    // 7674.
    EXPECT_TRUE(defectIdx - 3 == defectInfo.pos.at(0).first);

    // Clears pixel 1 here and pixels 3 and 4 in the next loop.
    for (size_t i = 3; i <= 5; ++i) {
        rgbImage[i] = 0;
    }
    for (size_t i = 9; i <= 14; ++i) {
        rgbImage[i] = 0;
    }
    printCase("rgb ramp sawtooth with padding with defect, complete check");
    std::tie(defect, defectInfo) = checkImage(1024, rgbWidth, rgbPitch, 3, depth, rgbImage.data(), 2);
    EXPECT_TRUE(defect);
    EXPECT_TRUE(defectInfo.pos.size() == 33);
    EXPECT_TRUE(0 == defectInfo.pos.at(0).first);
    EXPECT_TRUE(defectIdx + 2 == defectInfo.pos.at(23).first);

    // Damages one more pixel, which adds 12 entries, from 33 to 45. It lies left of the last
    // pixel, so entry 23 is now 7670 instead of 7679.
    for (size_t i = defectIdx2; i < defectIdx2 + 3; ++i) {
        rgbImage[i] = 77;
    }
    printCase("rgb ramp sawtooth with padding with defect and two right defects, complete check");
    std::tie(defect, defectInfo) = checkImage(1024, rgbWidth, rgbPitch, 3, depth, rgbImage.data(), 2);
    EXPECT_TRUE(defect);
    EXPECT_TRUE(defectInfo.pos.size() == 45);
    EXPECT_TRUE(0 == defectInfo.pos.at(0).first);
    EXPECT_TRUE(defectIdx2 + 2 == defectInfo.pos.at(23).first);

    // Lines 40 and 41 carry pixels 3 to 6 one step higher than every other line.
    std::vector<uint8_t> shiftedImage;
    for (int y = 0; y < 100; ++y) {
        shiftedImage.insert(shiftedImage.end(), rgbLine.begin(), rgbLine.end());
    }
    for (size_t y = 40; y <= 41; ++y) {
        for (size_t i = 9; i <= 20; ++i) {
            // Pixels 3 to 6 now read 4, 5, 6, 7, still a rising ramp; it breaks at its two edges
            // and against the neighbouring lines.
            ++shiftedImage[y * lineLength + i];
        }
    }

    printCase("rgb ramp sawtooth with padding with shifted ramp, first defect check");
    std::tie(defect, defectInfo) = checkImage(100, rgbWidth, rgbPitch, 3, depth, shiftedImage.data(), 1);
    EXPECT_TRUE(defect);
    EXPECT_TRUE(defectInfo.pos.size() == 1);
    // Here the first changed sample itself is expected, not sample 6 of the pixel to its left.
    EXPECT_TRUE(9 == defectInfo.pos.at(0).first);

    printCase("rgb ramp sawtooth with padding with shifted ramp, complete check");
    std::tie(defect, defectInfo) = checkImage(100, rgbWidth, rgbPitch, 3, depth, shiftedImage.data(), 2);
    EXPECT_TRUE(defect);
    EXPECT_TRUE(defectInfo.pos.size() == 60);
    EXPECT_TRUE(9 == defectInfo.pos.at(0).first);
    EXPECT_TRUE(20 == defectInfo.pos.at(defectInfo.pos.size() - 1).first);
    EXPECT_TRUE(42 == defectInfo.pos.at(defectInfo.pos.size() - 1).second);
}

// 256 values of 8 bits cover the full sample range, so the ramp wraps exactly at its end.
TEST(ImageConsictencyCheck, STSISD8)
{
    runImageConsistencyTests(256, 8);
}
