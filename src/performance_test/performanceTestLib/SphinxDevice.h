// Cameras of the GigE Vision library path: discovery, the operator's choice, opening and
// configuring the chosen camera through SphinxLib, and the callbacks SphinxLib calls.
//
// The camera is named by legacyParameters.cameraNo, its 1-based place in the discovery list.
// Failing calls print "[ERROR] - <label>: <status name>".
#pragma once

#include "performanceTestLib/LegacyParameters.h"

#include <SphinxLib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QV::PerformanceTest::Deprecated {

// A camera as the legacy log describes it; the version texts are read by the configuration.
class Device {
public:
    virtual ~Device() = default;

    std::string name; // adapter name of the discovery
    char DevicePackageVersion[sphinxTextSize]{};
    char DeviceSensorFileVersion[sphinxTextSize]{};
    char DeviceFPGAVersion[sphinxTextSize]{};
    char DeviceFirmwareVersion[sphinxTextSize]{};
    uint32_t DevicePackageConsistency = 0;
};

// A camera found by SphinxLib, with its whole discovery record.
class SDevice : public Device {
public:
    SphinxDiscoveryRecord record{};
};

using DeviceList = std::vector<std::shared_ptr<Device>>;

} // namespace QV::PerformanceTest::Deprecated

namespace QV::PerformanceTest::Sphinx {

using Deprecated::Device;
using Deprecated::DeviceList;
using Deprecated::SDevice;

// Port numbers of the host side; the stream port is also the stream channel's.
constexpr uint16_t sphinxStreamPort = 49150;
constexpr uint16_t sphinxControlPort = 49149;

// Bounds of the packet-size search as the feature parameter gives them.
struct PacketSizeSearch {
    uint16_t minimum = 0;
    uint16_t maximum = 0;
    uint16_t increment = 0;
};
// Minimum -1 becomes 0, maximum -1 becomes 20000, increment 1 becomes 4; each its low 16 bits.
PacketSizeSearch packetSizeSearchBounds(const SphinxFeatureParameter& parameter);
// Searches the largest packet size that reaches the host, within the bounds of the packet-size
// parameter; the search's status, the size found in result.
SphinxStatus findMaxPacketSize(uint8_t camera, const SphinxFeatureParameter& parameter, uint16_t& result);

// The cameras SphinxLib finds, in discovery order; empty on failure or when none answers.
DeviceList discoverSphinxDevices();
// Lists the cameras; with two or more and prompt set, asks for a camera number.
void selectSphinxDevice(const DeviceList& devices, bool prompt);
// 0, or the status of the failing call; on any failure, a failed GEVInit included, the stream
// channel and the camera have been closed once.
int32_t openSphinxDevice(std::shared_ptr<Device> device);
// 0, the status of a failing heartbeat call, or -1 when the operator declines to go on. The
// camera stays open either way: whoever opened it closes it, once.
int32_t configureSphinxDevice(std::shared_ptr<Device> device);
// Reads Width, Height, PixelFormat and PayloadSize into the record; stops at the first failure.
int32_t readSphinxImageFormat(uint8_t camera, LegacyParameters& parameters);

// The status's name into buffer (at least 43 bytes); "UNKNOWN" for a status without one.
void sphinxStatusToString(SphinxStatus status, char* buffer);
// "[ERROR] - <label>: <status name>\n".
void printSphinxError(const std::string& label, SphinxStatus status);

// Prints the library's text; always false.
bool sphinxLogCallback(void* context, const char* text);
// Prints a message-channel event of a camera; always false.
bool onSphinxMessageChannelEvent(uint8_t camera, const SphinxMessageEvent* event);

// The connection GEVInit takes for a discovery record.
SphinxCameraConnection makeSphinxConnection(const SphinxDiscoveryRecord& record);

} // namespace QV::PerformanceTest::Sphinx
