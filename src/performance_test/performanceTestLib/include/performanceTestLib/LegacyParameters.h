// The settings record of the legacy measurement paths and the parser of their argument vector.
#pragma once

#include "performanceTestLib/LegacyLogFile.h"
#include "pixel_formats/PixelFormats.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace QV::PerformanceTest {

// Library index that parseLegacyArguments reports.
constexpr int legacyLibrarySphinx = 0;
constexpr int legacyLibraryKithara = 1;

// The pixel format asked for by default.
constexpr uint32_t legacyDefaultPixelFormat = Pfnc::RGB8;

// Settings of one legacy run. Moves (the log stream with it); never copied.
struct LegacyParameters {
    // Written by the main thread and the acquisition thread, polled by both.
    std::atomic<int32_t> stopRequested{0};
    uint8_t cameraNo = 1;         // 1 is the first camera found, 0 selects none
    int32_t iterationTime = 6000; // seconds per line-time step
    double startLineTime = 35.0;  // us
    double lineTimeStep = 10.0;   // us
    double stopLineTime = 110.0;  // us
    double exposureTime = 16.0;   // us
    bool userManagedBuffer = false;
    uint16_t ringBufferCount = 0; // 0 keeps the library's own number
    uint32_t heartBeatRate = 0;   // ms, 0 keeps the camera's own
    LegacyLogFile legacyLog;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t payloadSize = 0;
    uint8_t bitsPerPixel = 0;
    uint32_t pixelFormat = 0;
    uint64_t packetSize = 0;
    // Byte 0 the major number, byte 1 minor (high nibble) and sub-version (low nibble).
    std::array<uint8_t, 8> filterDriverVersion{};
    uint32_t links = 1;
    bool display = false;
    uint32_t requestedPixelFormat = legacyDefaultPixelFormat;
    bool rgb10 = false;
    bool useFilterDriver = true;
    bool useSwir = false;
    std::string libraryName = "Unknown";

    LegacyParameters() = default;
    LegacyParameters(LegacyParameters&& other) noexcept;
    LegacyParameters& operator=(LegacyParameters&& other) noexcept;
    LegacyParameters(const LegacyParameters&) = delete;
    LegacyParameters& operator=(const LegacyParameters&) = delete;
    ~LegacyParameters() = default;

private:
    void takeFieldsOf(LegacyParameters& other) noexcept;
};

// The one record that the legacy paths read and update while they run.
extern LegacyParameters legacyParameters;

// Looks for an entry beginning with key; the entry after the last match is the value (empty
// when the match is the last entry). Returns whether any entry matched.
bool findArgument(const char* const* argv, uint32_t count, const char* key, std::string& value);

// Reads the legacy argument vector (entry 0 the program name, then key, value, key, value...).
// Keys not given keep their defaults; every key/value pair is also stored in rawPairs. The ring
// buffer count, heartbeat rate and camera number read 0 at or below 0. A whole number that its
// field cannot hold (a negative width, a ring buffer count above 65535) throws std::out_of_range
// naming the key.
LegacyParameters parseLegacyArguments(const char* const* argv, uint32_t count, int& libraryIndex,
                                      std::map<std::string, std::string>& rawPairs);

// More steps than any operator means: a sweep of that many is taken for a mistyped value.
constexpr uint32_t maxLegacySweepSteps = 1000000;

// Why a line-time sweep from start to stop (either order) by step cannot run: a value that is
// not finite, a step not above 0, a step too small to move the line time, more steps than
// maxLegacySweepSteps. Empty when it can run.
std::string legacySweepRefusal(double start, double stop, double step);

} // namespace QV::PerformanceTest
