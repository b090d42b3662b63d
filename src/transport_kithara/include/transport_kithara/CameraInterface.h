// A GigE Vision camera behind an open network interface: opened, described by the camera SDK's
// device record, acquiring through its data streams; it fires device-error events.
#pragma once

#include "transport_kithara/DataStreamInterface.h"
#include "transport_kithara/ModuleInterface.h"

#include <qvi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace QVI {

// The camera SDK's device record (7,200 bytes).
using DeviceInfo = qviDeviceInfo;

// Start modes of startAcquisition; this transport always acquires continuously.
using qviAcquisitionMode = int64_t;

// Where the device puts its texts in the device record, each a NUL-terminated char[512].
namespace DeviceInfoField {
constexpr std::size_t cameraId = 0;
constexpr std::size_t displayName = 512;
constexpr std::size_t modelName = 1536;
constexpr std::size_t serialNumber = 2048;
constexpr std::size_t length = 512;
} // namespace DeviceInfoField
static_assert(DeviceInfoField::displayName >= DeviceInfoField::cameraId + DeviceInfoField::length &&
              DeviceInfoField::modelName >= DeviceInfoField::displayName + DeviceInfoField::length &&
              DeviceInfoField::serialNumber >= DeviceInfoField::modelName + DeviceInfoField::length &&
              DeviceInfoField::serialNumber + DeviceInfoField::length <= sizeof(DeviceInfo));

class CameraInterface : public ModuleInterface {
public:
    virtual void open(uint32_t arg0, uint32_t arg1) = 0;
    virtual void close() = 0;
    virtual void unsupportedOperation() = 0;
    virtual bool isOpen() = 0;
    virtual DeviceInfo& getDeviceInfo(DeviceInfo& info) = 0;
    virtual const char* getDisplayName() = 0;
    virtual void startAcquisition(qviAcquisitionMode mode) = 0;
    virtual void stopAcquisition() = 0;
    virtual void abortAcquisition() = 0;
    virtual uint32_t getNumDataStreams() = 0;
    virtual std::vector<DataStreamInfo> getDataStreamInfos() = 0;
    virtual std::unique_ptr<DataStreamInterface> openDataStream(uint32_t index) = 0;
    virtual void readMemory(uint64_t address, void* buffer, uint32_t* length) = 0;
    virtual void writeMemory(uint64_t address, const void* buffer, uint32_t length) = 0;
    virtual void readRegister(uint32_t address, void* value) = 0;
    virtual void writeRegister(uint32_t address, const void* value) = 0;
};

} // namespace QVI
