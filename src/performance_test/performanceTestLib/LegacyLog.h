// The legacy log of the GigE Vision library path: a tab-separated file with a head that
// describes computer, network cards, camera and settings, a column header and one row per
// line-time step. Written through legacyParameters.legacyLog.
#pragma once

#include "SphinxDevice.h"
#include "SystemInformation.h"
#include "performanceTestLib/LegacyLogFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace QV::PerformanceTest {

// Creates the log on path as legacyParameters.legacyLog, then writes the head up to the column
// header. The file is created exclusively and written through the descriptor that created it,
// so a run never writes into another run's log nor through a link at the name: when path is
// taken, "_2", "_3", ... is put before ".csv". Returns the path created. A log that cannot be
// created (or is already open) is reported with its path and the reason, and "" is returned; so
// is a log whose head cannot be written whole, which is removed. The stream is left closed then.
std::string writeLegacyLogHeader(const char* path, const SystemInformation& info,
                                 std::shared_ptr<Deprecated::Device> device);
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
// Writes the row to the log at path and flushes it, so a run that ends abruptly keeps its
// rows. False after "[ERROR] - Could not write logfile <path>: <reason>"; what the row could
// not write whole is taken back out of the file, which keeps its head and its earlier rows.
bool writeLegacyLogRow(LegacyLogFile& log, const std::string& path, const LegacyLogRow& row);
// Closes the log at path, its rows synced to the disk. False after "[ERROR] - Could not close
// logfile <path>: <reason>"; a log that is not open closes without error.
bool closeLegacyLog(LegacyLogFile& log, const std::string& path);
// "[<relative frame id>:<missing packets>], " appended to the frame list.
void appendFrameListEntry(std::string& frameList, uint64_t relativeFrameId, int32_t missingPackets);
// Bits received per nanosecond; 0 when no time was measured.
double legacyGbitRate(uint8_t bitsPerPixel, uint32_t height, uint32_t width, uint64_t frames, int32_t elapsedMs);

} // namespace QV::PerformanceTest
