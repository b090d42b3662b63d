// Examination of grey horizontal ramp test-pattern images for corrupted samples.
//
// In a clean image every sample is one more (modulo its range) than the same sample of the
// pixel to its left, and all lines are equal. The check reports the samples that break this.
#pragma once

#include "performanceTestLib/DefectInfo.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace QV::PerformanceTest {

// Check modes as returned by parseCheckOption.
inline constexpr uint32_t checkModeFirstDefect = 1;  // "" or "STSISD": stop at the first defect
inline constexpr uint32_t checkModeAllDefects = 2;   // "STSISDComplete": record every defect
inline constexpr uint32_t checkModeUnknown = 0xFFFF; // refused by checkImage

// Maps the check option text to its mode; exact, case-sensitive comparison.
uint32_t parseCheckOption(const std::string& option);

// Checks one image of 8- or 16-bit (little-endian) samples. Returns (defect, positions), where
// defect is true exactly when positions are recorded. Throws the C string "Not Implemented" for
// an unknown mode, a bit depth other than 8 or 16, or a line pitch smaller than a line's sample
// bytes; nothing is read in these cases. The padding behind a line's samples is never read.
std::tuple<bool, DefectInfo> checkImage(uint32_t height, uint32_t width, uint32_t linePitch,
                                        uint32_t componentsPerPixel, uint32_t bitDepth, const uint8_t* data,
                                        uint32_t option);

// The same scan as checkImage, with the same early stop and refusals, that counts the positions
// instead of listing them and keeps only the first: what a handler of a stream of images needs,
// without writing a list as long as the image for a damaged one. Allocates nothing.
DefectCount countImageDefects(uint32_t height, uint32_t width, uint32_t linePitch, uint32_t componentsPerPixel,
                              uint32_t bitDepth, const uint8_t* data, uint32_t option);

// The 8-bit kernel of checkImage: appends to defectInfo.pos and returns true when it is not
// empty. With stopAtFirst the scan ends at the first recorded position.
bool checkImage8Bit(uint32_t height, uint32_t width, uint32_t linePitch, uint32_t componentsPerPixel, uint32_t bitDepth,
                    const uint8_t* data, DefectInfo& defectInfo, bool stopAtFirst);

} // namespace QV::PerformanceTest
