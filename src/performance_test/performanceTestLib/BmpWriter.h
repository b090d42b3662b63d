// Windows bitmap files of the images of the GigE Vision library path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QV::PerformanceTest {

// Results of saveImageAsBmp.
constexpr uint32_t bmpSaved = 0;
constexpr uint32_t bmpCannotOpen = 1;
constexpr uint32_t bmpWriteFailed = 2;

// Writes the image bottom-up, rows padded to 4 bytes; 8-bit images get a grey palette.
// 16-bit samples are written as 8-bit grey (their high byte). Reads bmpSourceBytes() bytes.
// The file is written under a temporary name in the same folder and then renamed over path, so
// path names either the old file or the whole new one. On failure errno says why and nothing is
// left behind.
uint32_t saveImageAsBmp(const char* path, int32_t width, uint32_t height, uint8_t bitsPerPixel, const uint8_t* pixels);

// Bytes of pixel data that saveImageAsBmp reads for an image of that format.
std::size_t bmpSourceBytes(int32_t width, uint32_t height, uint8_t bitsPerPixel);

} // namespace QV::PerformanceTest
