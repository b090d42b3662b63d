// A GigE Vision camera found on an open network adapter. Opening it gives it a shared block of
// its own, on which the kernel-side library opens the camera; while it acquires, a kernel event
// handler turns camera errors into device-error events. Closing it closes its data streams first.
// The device and its streams share one control mutex (DeviceControl), so the owner and listeners
// on handler threads may open, start, stop, close and destroy them at the same time.
#pragma once

#include "DataStream.h"
#include "DeliveryGate.h"
#include "DeviceBlock.h"
#include "DeviceControl.h"
#include "KitharaEventHandler.h"
#include "Module.h"
#include "transport_kithara/CameraInterface.h"
#include "transport_kithara/DataStreamFactory.h"

#include <ks.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace QVI {

class CameraBase : public ModuleForwarder<CameraInterface> {
public:
    CameraBase(const std::string& cameraId, const std::string& displayName);
    CameraBase(const CameraBase&) = delete;
    CameraBase& operator=(const CameraBase&) = delete;

protected:
    // Copies a text into a char[512] field of the device record, cut to 511 characters.
    void setDeviceInfoText(std::size_t offset, std::string_view text);
    const char* deviceInfoText(std::size_t offset) const;

    DeviceInfo m_deviceInfo{};
};

class AcquisitionDeviceKithara : public CameraBase, public DataStreamFactory {
public:
    AcquisitionDeviceKithara(const KSCameraInfo& record, uint32_t backendBlockHandle, uint8_t option);
    ~AcquisitionDeviceKithara() override;

    std::string getName() override;
    uint64_t nativeHandle() override;

    void open(uint32_t arg0, uint32_t arg1) override;
    void close() override;
    void unsupportedOperation() override;
    bool isOpen() override;
    DeviceInfo& getDeviceInfo(DeviceInfo& info) override;
    const char* getDisplayName() override;
    void startAcquisition(qviAcquisitionMode mode) override;
    void stopAcquisition() override;
    void abortAcquisition() override;
    uint32_t getNumDataStreams() override;
    std::vector<DataStreamInfo> getDataStreamInfos() override;
    std::unique_ptr<DataStreamInterface> openDataStream(uint32_t index) override;
    void readMemory(uint64_t address, void* buffer, uint32_t* length) override;
    void writeMemory(uint64_t address, const void* buffer, uint32_t length) override;
    void readRegister(uint32_t address, void* value) override;
    void writeRegister(uint32_t address, const void* value) override;

    // A data stream on the device's block; null when it cannot be made.
    std::unique_ptr<DataStreamInterface> createDataStream(uint32_t index, uint32_t bufferCount,
                                                          uint64_t streamParameter) override;

    uint32_t sharedMemHandle() const { return m_ksSharedMemHandle.load(); }

private:
    // Whether a refused step of releasing the camera is raised (a close) or passed over (a
    // destruction).
    enum class Release { orRaise, regardless };

    void openLocked();
    void stop(uint32_t flags, const char* command, const char* prefix);
    void releaseCamera(Release mode);
    KSError exitCamera(SharedData* sd, KSHandle block);
    // Ends the kernel-side camera on the block, raising or passing over a refusal as mode says.
    void exitCameraOf(KSHandle block, Release mode);
    // Ends the camera that a failed open could not end (m_leftCamera), if any.
    void endLeftCamera(Release mode);
    void endErrorHandler();
    void checkNotDetached() const;
    void onCameraError(DeliveryGate& gate, SharedData* sd);
    void prepareStreamConfig(KSHandle camera);

    std::atomic<uint32_t> m_ksSharedMemHandle{0};
    uint32_t m_intrfceShrdMemHandle;
    KSCameraInfo m_cameraInfo;
    std::atomic<uint32_t> m_cameraHandle{0};
    // The device's block while it is open; the streams and handlers that use it hold it too.
    std::shared_ptr<DeviceBlock> m_block;
    // The block of a failed open whose camera the kernel-side library refused to end; kept, with
    // the camera on it, until the next open, close or the destruction ends it (control mutex).
    std::shared_ptr<DeviceBlock> m_leftCamera;
    std::unique_ptr<KitharaEventHandler> m_errorHandler;
    uint64_t m_lastAcquisition = 0; // the number given to the last acquisition (control mutex)
    // What the error handler holds instead of the device; the acquisition whose camera errors
    // are reported is its current one.
    const std::shared_ptr<DeliveryGate> m_gate = std::make_shared<DeliveryGate>();
    const std::shared_ptr<DeviceControl> m_control = std::make_shared<DeviceControl>();
};

} // namespace QVI
