/*
 * Creates the tab-separated log, writes its head, appends one flushed row per step and closes it.
 * writeLegacyLogHeader comes first: it picks a free file name, writes through
 * legacyParameters.legacyLog and takes the settings from the same global record, which must
 * therefore be filled before. The row and close functions take the stream as an argument and use
 * the path only to name the file in their error messages. Failures are printed to the console and
 * returned as an empty path or false.
 */
#include "LegacyLog.h"

#include "text/FixedText.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ios>
#include <system_error>

namespace QV::PerformanceTest {

namespace {

// "%6.4f" with a decimal comma, as the spreadsheet of the log's readers expects.
std::string decimalComma(double value)
{
    char text[64];
    // The width pads short numbers on the left and four decimals are always kept: 1.5 becomes
    // "1,5000".
    std::snprintf(text, sizeof text, "%6.4f", value);
    std::string result = text;
    for (char& c : result) {
        if (c == '.') {
            c = ',';
        }
    }
    return result;
}

std::string localTimeText(std::time_t now)
{
    char text[32]{};
    // The text of ctime_r ends in a line feed, so the fallback is a bare line feed and the head
    // keeps the same lines either way.
    if (ctime_r(&now, text) == nullptr) {
        return "\n";
    }
    return text;
}

void writeNetworkCards(std::ostream& log, const SystemInformation& info)
{
    // Capped at maxNetworkCards whatever nicCount says; a count of zero or less writes no card.
    for (int32_t i = 0; i < info.nicCount && i < maxNetworkCards; ++i) {
        const NetworkCardInfo& card = info.networkCards[i];
        log << "No." << i << ": " << toNarrowText(card.name) << "(" << toNarrowText(card.friendlyName) << ")\n";
        log << "PCI info: domain:" << card.pciDomain << "  bus: " << card.pciBus << "  slot: " << card.pciSlot
            << "  func: " << card.pciFunction << "\n";
        // The casts print the fields as numbers even where their type is one byte wide, which a
        // stream would put out as a character.
        log << "Current PCI-Config: Version: " << static_cast<int>(card.pciVersion)
            << "  Current link width: " << static_cast<int>(card.currentLinkWidth)
            << "  Max. link width:" << static_cast<int>(card.maxLinkWidth) << "\n\n";
    }
}

void writeSettings(std::ostream& log, const LegacyParameters& p)
{
    // The second version element holds two numbers, one in its upper and one in its lower four
    // bits: the elements 3 and 0x25 print as "3.2.5". std::hex stays in force on the stream, so
    // std::dec must follow the pixel format or the ring buffer count and all later integers would
    // come out hexadecimal.
    log << "Exposure time: " << p.exposureTime << "\tSingle Test duration:" << static_cast<uint32_t>(p.iterationTime)
        << "\tImage height: " << p.height << "\tImage width: " << p.width << "\tPacket size "
        << static_cast<int64_t>(p.packetSize) << "\tBPP: " << static_cast<int>(p.bitsPerPixel) << "\tPixel format: 0x"
        << std::hex << p.pixelFormat << std::dec << "\tRing buffer count: " << p.ringBufferCount
        << "\tFilter Driver: " << static_cast<int>(p.filterDriverVersion[0]) << "." << (p.filterDriverVersion[1] >> 4)
        << "." << (p.filterDriverVersion[1] & 15) << "\tHeart beat rate: " << p.heartBeatRate << "\n\n";
}

// Beyond this many logs of one name the folder is taken for broken rather than busy.
constexpr unsigned maxLogNameSuffix = 9999;
constexpr const char* logExtension = ".csv";

// The reason of a failure in words; fallback when none was noted.
std::string reasonOf(std::error_code error, const char* fallback)
{
    return error ? error.message() : fallback;
}

void printLogError(const char* what, const std::string& path, const std::string& reason)
{
    std::printf("[ERROR] - Could not %s logfile %s: %s\n", what, path.c_str(), reason.c_str());
    std::fflush(stdout);
}

// The path with "_<suffix>" before ".csv" (at the end when it has no ".csv"); suffix 1 is the
// path itself.
std::string suffixedPath(const std::string& path, unsigned suffix)
{
    if (suffix == 1) {
        return path;
    }
    const std::size_t extensionSize = std::strlen(logExtension);
    // The extension is compared exactly, case included. With suffix 2, "run.csv" becomes
    // "run_2.csv", "run" becomes "run_2" and "run.CSV" becomes "run.CSV_2".
    const bool hasExtension =
        path.size() >= extensionSize && path.compare(path.size() - extensionSize, extensionSize, logExtension) == 0;
    const std::string stem = hasExtension ? path.substr(0, path.size() - extensionSize) : path;
    return fmt::format("{}_{}{}", stem, suffix, hasExtension ? logExtension : "");
}

struct CreatedFile {
    std::string path; // the file created, or the name that failed
    int error = 0;    // 0 when created
};

// Creates the log under path or the first free suffixed name: two runs, in this process or
// another, never both take one name.
CreatedFile createExclusively(LegacyLogFile& log, const std::string& path)
{
    for (unsigned suffix = 1; suffix <= maxLogNameSuffix; ++suffix) {
        const std::string candidate = suffixedPath(path, suffix);
        const std::error_code error = log.create(candidate);
        // Only a taken name leads on to the next suffix. Success and every other error end the
        // search at once, since a missing folder, for example, would fail the same way for each
        // suffix.
        if (error != std::errc::file_exists) {
            return {candidate, error.value()};
        }
    }
    // Every suffix was taken: the name asked for is reported, not the last one tried.
    return {path, EEXIST};
}

// Creates the file as the log; the path, or "" after reporting why not.
std::string createLog(LegacyLogFile& log, const char* path)
{
    // These values stand when no creation is tried, which is the case for a null path or a log
    // still open. In the second case the reason set below is printed in place of the text for
    // EINVAL.
    CreatedFile created{path != nullptr ? path : "", EINVAL};
    std::string reason;
    if (log.is_open()) {
        log.setstate(std::ios::failbit); // a log of an earlier run is still open: no rows reach it
        reason = "a log of an earlier run is still open";
    } else if (path != nullptr) {
        created = createExclusively(log, path);
        if (created.error == 0) {
            return created.path;
        }
    }
    if (reason.empty()) {
        reason = reasonOf({created.error, std::generic_category()}, "the file cannot be opened");
    }
    std::printf("\n!!!!!!!!!!!!!!\nCould not create logfile: %s\nError:%d\n", created.path.c_str(), created.error);
    printLogError("create", created.path, reason);
    return {};
}

void writeHead(std::ostream& log, const SystemInformation& info, std::shared_ptr<Deprecated::Device> device)
{
    const std::time_t now = std::time(nullptr);
    // This first line tells spreadsheet programs that the fields are separated by tabs.
    log << "sep=\t \n";
    log << "Test was run on computer: " << toNarrowText(info.computerName) << "\nTime: " << localTimeText(now) << "\n";
    log << "OS: " << fieldText(info.osProductName) << "   Release: " << fieldText(info.osReleaseId)
        << "   Build: " << fieldText(info.osCurrentBuild) << "\n";
    log << "Vantrel test Tool Version: TBD out of revision info file" << std::endl;
    log << "Intel driver file C:\\Windows\\System32\\drivers\\ixn68x64.sys was not found.\n";
    log << "Connected NICs:\n";
    writeNetworkCards(log, info);
    log << (legacyParameters.userManagedBuffer ? "Buffer is managed by user.\n"
                                               : "Buffer is managed by SphinxLib itself.\n");
    // This call writes to legacyParameters.legacyLog and not to the log parameter, so writeHead
    // must be given that same stream or the camera block would land elsewhere.
    writeSphinxDeviceInfo(std::move(device));
    writeSettings(log, legacyParameters);
    // The eight columns must stay in the order in which formatLegacyLogRow joins the fields of a
    // row.
    log << "Line Time\t#Received Frames\t#Packets\t#Packets lost\t#Frames lost\tGBit/s\t#PacketLostInFirstFrame\t"
           "[Frame: #Packet lost]\n";
}

} // namespace

std::string writeLegacyLogHeader(const char* path, const SystemInformation& info,
                                 std::shared_ptr<Deprecated::Device> device)
{
    LegacyLogFile& log = legacyParameters.legacyLog;
    const std::string created = createLog(log, path);
    if (created.empty()) {
        return {};
    }
    // A log without its whole head holds no measurement: it is removed, not left cut or empty.
    try {
        writeHead(log, info, std::move(device));
    } catch (...) {
        log.discard(); // a name that cannot be converted ends the run; the log goes with it
        throw;
    }
    // A full disk may show only when the buffered text is really written, so the state is checked
    // after the flush. The flush also marks the head as whole, which is the point a failed first
    // row is cut back to.
    log.flush();
    if (!log.good()) {
        printLogError("write", created, reasonOf(log.error(), "write failed"));
        log.discard();
        return {};
    }
    return created;
}

void writeSphinxDeviceInfo(std::shared_ptr<Deprecated::Device> device)
{
    LegacyLogFile& log = legacyParameters.legacyLog;
    log << "\nTest results:\n";
    // A null device and a device of another type both give a null pointer here; the log then holds
    // the heading without camera details.
    const auto* sphinxDevice = dynamic_cast<const Deprecated::SDevice*>(device.get());
    if (sphinxDevice == nullptr) {
        return;
    }
    const SphinxDiscoveryRecord& r = sphinxDevice->record;
    log << "Used Camera: " << fieldText(r.cameraText1) << " " << fieldText(r.cameraText2) << " "
        << fieldText(r.cameraText3) << "   SerialNo.: " << fieldText(r.serialNumber) << "\n";
    log << "Package consistency: " << sphinxDevice->DevicePackageConsistency
        << "  Package Version: " << fieldText(sphinxDevice->DevicePackageVersion)
        << "   Firmware Version: " << fieldText(sphinxDevice->DeviceFirmwareVersion)
        << "   FPGA version: " << fieldText(sphinxDevice->DeviceFPGAVersion)
        << "   Sensor file description: " << fieldText(sphinxDevice->DeviceSensorFileVersion) << "\n";
}

std::string formatLegacyLogRow(const LegacyLogRow& row)
{
    // The counters go through std::to_string and stay free of digit grouping; only the two rates
    // and times with decimals need the comma.
    return decimalComma(row.lineTime) + "\t" + std::to_string(row.framesReceived) + "\t" + std::to_string(row.packets) +
           "\t" + std::to_string(row.packetsLost) + "\t" + std::to_string(row.framesLost) + "\t" +
           decimalComma(row.gbitRate) + "\t" + std::to_string(row.firstFrameLostPackets) + "\t" + row.frameList + "\n";
}

bool writeLegacyLogRow(LegacyLogFile& log, const std::string& path, const LegacyLogRow& row)
{
    if (!log.is_open()) {
        printLogError("write", path, "the log is not open");
        return false;
    }
    // The flush closes the row as a unit: what is in the file up to here survives a later failed
    // write. After a failure the stream stays failed, so the following rows are refused as well
    // until its state is cleared.
    log << formatLegacyLogRow(row) << std::flush;
    if (log.good()) {
        return true;
    }
    printLogError("write", path, reasonOf(log.error(), "write failed"));
    return false;
}

bool closeLegacyLog(LegacyLogFile& log, const std::string& path)
{
    if (!log.is_open()) {
        return true;
    }
    log.clear(); // a write that failed before has been reported; only the close counts here
    log.close();
    if (!log.fail()) {
        return true;
    }
    printLogError("close", path, reasonOf(log.error(), "close failed"));
    return false;
}

void appendFrameListEntry(std::string& frameList, uint64_t relativeFrameId, int32_t missingPackets)
{
    // Each entry brings its own trailing separator, so appending needs no check for an empty list:
    // frame 3 with 5 missing packets adds "[3:5], ".
    frameList += "[" + std::to_string(relativeFrameId) + ":" + std::to_string(missingPackets) + "], ";
}

double legacyGbitRate(uint8_t bitsPerPixel, uint32_t height, uint32_t width, uint64_t frames, int32_t elapsedMs)
{
    if (elapsedMs <= 0) {
        return 0.0;
    }
    // Starting with a 64-bit factor makes the whole product 64 bits wide; in 32 bits it would wrap
    // above 4294967295. For 8 bits per pixel, 1000 x 2000 pixels and 500 frames it is 8000000000
    // bits, which in 1000 ms gives 8.0.
    const uint64_t bits = uint64_t{bitsPerPixel} * height * width * frames;
    return static_cast<double>(bits) / ((elapsedMs / 1000.0) * 1e9);
}

} // namespace QV::PerformanceTest
