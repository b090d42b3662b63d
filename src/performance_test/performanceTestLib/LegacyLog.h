// The legacy log of the GigE Vision library path: a tab-separated file with a head that
// describes computer, network cards, camera and settings, a column header and one row per
// line-time step. Written through legacyParameters.legacyLog.
#pragma once

#include "SphinxDevice.h"
#include "SystemInformation.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace QV::PerformanceTest {

// Pattern of the log's file name (strftime).
constexpr const char* legacyLogNamePattern = "ubo_perf_test_%F_%H_%M_%S.csv";
// Bytes a log name or path may take, its NUL included.
constexpr std::size_t legacyLogPathSize = 520;

// The file name for the local time at: ubo_perf_test_2024-03-01_14_05_09.csv.
std::string legacyLogFileName(std::time_t at);

// Opens legacyParameters.legacyLog on path and writes the head up to the column header. A log
// that cannot be created (or is already open) is reported; nothing is written then.
void writeLegacyLogHeader(const char* path, const SystemInformation& info, std::shared_ptr<Deprecated::Device> device);
// The camera block of the head.
void writeSphinxDeviceInfo(std::shared_ptr<Deprecated::Device> device);

// What one line-time step contributes to the log.
struct LegacyLogRow {
    double lineTime = 0.0;
    uint64_t framesReceived = 0;
    uint64_t packets = 0;
    uint32_t packetsLost = 0;
    uint32_t framesLost = 0;
    double gbitRate = 0.0;
    uint32_t firstFrameLostPackets = 0;
    std::string frameList;
};

// The row with its line end, fields joined by tabs, decimal commas.
std::string formatLegacyLogRow(const LegacyLogRow& row);
// "[<relative frame id>:<missing packets>], " appended to the frame list.
void appendFrameListEntry(std::string& frameList, uint64_t relativeFrameId, int32_t missingPackets);
// Bits received per nanosecond; 0 when no time was measured.
double legacyGbitRate(uint8_t bitsPerPixel, uint32_t height, uint32_t width, uint64_t frames, int32_t elapsedMs);

} // namespace QV::PerformanceTest
