#include "AcquisitionDevice.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "ConsoleInput.h"
#include "Exceptions.h"
#include "KsCall.h"
#include "SharedData.h"

namespace QVI {

namespace {

const char* const createCommand = "KS_createSharedMemEx(&m_ksSharedMemHandle, nullptr, sizeof(SharedData), KSF_NO_FLAGS)";
const char* const mapDeviceCommand = "KS_getSharedMemEx(m_ksSharedMemHandle, (void**)&sd, 0)";
const char* const mapBackendCommand = "KS_getSharedMemEx(m_intrfceShrdMemHandle, (void**)&sd, 0)";
const char* const initCommand = "KS_execKernelFunctionEx(sd->hKernel, \"_initFunctionCamera\", m_ksSharedMemHandle, "
                                "KS_INVALID_HANDLE, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)";
const char* const exitCommand = "KS_execKernelFunctionEx(sd->hKernel, \"_exitFunctionCamera\", m_ksSharedMemHandle, "
                                "KS_INVALID_HANDLE, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)";
const char* const startCommand = "KS_startCameraAcquisition(nativeKitharaHandle(), KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS)";
const char* const stopCommand = "KS_stopCameraAcquisition(nativeKitharaHandle(), KSF_NO_FLAGS)";
const char* const abortCommand = "KS_stopCameraAcquisition(nativeKitharaHandle(), KSF_ABORT)";
const char* const streamId = "DS0";

constexpr uint32_t defaultBufferCount = 5;
constexpr uint64_t defaultStreamParameter = 1024;
constexpr uint32_t resendTimeoutFactor = 5;

// A text field of the camera record, up to its NUL or its end.
std::string recordText(const char* field, std::size_t capacity)
{
    return std::string(field, strnlen(field, capacity));
}

std::string displayNameOf(const KSCameraInfo& record)
{
    return recordText(record.pVendorName, sizeof(record.pVendorName)) + " "
        + recordText(record.pModelName, sizeof(record.pModelName)) + " ["
        + recordText(record.pCameraId, sizeof(record.pCameraId)) + "]["
        + recordText(record.pSerialNumber, sizeof(record.pSerialNumber)) + "]";
}

void copyCameraId(SharedData& sd, const std::string& id)
{
    std::memset(sd.cameraId, 0, sizeof(sd.cameraId));
    std::memcpy(sd.cameraId, id.data(), std::min(id.size(), sizeof(sd.cameraId) - 1));
}

// Frees a freshly created block unless the open succeeds.
class BlockGuard {
public:
    explicit BlockGuard(uint32_t& handle) : m_handle(handle) {}
    ~BlockGuard()
    {
        if (m_armed && m_handle != 0) {
            kernelFreeSharedMem(m_handle, 0);
            m_handle = 0;
        }
    }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;
    void release() { m_armed = false; }

private:
    uint32_t& m_handle;
    bool m_armed = true;
};

} // namespace

// --- CameraBase ------------------------------------------------------------------------------

CameraBase::CameraBase(const std::string& cameraId, const std::string& displayName) : m_module(QVI_DEVICE_MODULE, cameraId)
{
    setDeviceInfoText(DeviceInfoField::displayName, displayName.c_str());
}

void CameraBase::setDeviceInfoText(std::size_t offset, const char* text)
{
    char* field = reinterpret_cast<char*>(&m_deviceInfo) + offset;
    std::memset(field, 0, DeviceInfoField::length);
    std::memcpy(field, text, strnlen(text, DeviceInfoField::length - 1));
}

const char* CameraBase::deviceInfoText(std::size_t offset) const
{
    return reinterpret_cast<const char*>(&m_deviceInfo) + offset;
}

void CameraBase::registerEvent(int32_t type, std::shared_ptr<IEventListener> listener, void* context)
{
    m_module.registerEvent(type, std::move(listener), context);
}

void CameraBase::unregisterEvent(int32_t type, std::shared_ptr<IEventListener> listener)
{
    m_module.unregisterEvent(type, std::move(listener));
}

void CameraBase::getEventData(int32_t type, void** dataOut)
{
    m_module.getEventData(type, dataOut);
}

uint32_t CameraBase::getModuleLevel()
{
    return m_module.getModuleLevel();
}

std::string CameraBase::getName()
{
    return m_module.getName();
}

std::shared_ptr<FeatureManagerInterface> CameraBase::getFeatureManager()
{
    return m_module.getFeatureManager();
}

uint64_t CameraBase::nativeHandle()
{
    return m_module.nativeHandle();
}

// --- AcquisitionDeviceKithara ----------------------------------------------------------------

AcquisitionDeviceKithara::AcquisitionDeviceKithara(const KSCameraInfo& record, uint32_t backendBlockHandle, uint8_t)
    : CameraBase(recordText(record.pCameraId, sizeof(record.pCameraId)), displayNameOf(record)),
      m_intrfceShrdMemHandle(backendBlockHandle), m_cameraInfo(record)
{
    setDeviceInfoText(DeviceInfoField::cameraId, recordText(record.pCameraId, sizeof(record.pCameraId)).c_str());
    setDeviceInfoText(DeviceInfoField::modelName, recordText(record.pModelName, sizeof(record.pModelName)).c_str());
    setDeviceInfoText(DeviceInfoField::serialNumber,
                      recordText(record.pSerialNumber, sizeof(record.pSerialNumber)).c_str());
}

AcquisitionDeviceKithara::~AcquisitionDeviceKithara()
{
    if (m_cameraHandle.load() != 0) {
        releaseCamera();
    }
    endErrorHandler();
}

std::string AcquisitionDeviceKithara::getName()
{
    return deviceInfoText(DeviceInfoField::cameraId);
}

uint64_t AcquisitionDeviceKithara::nativeHandle()
{
    return m_cameraHandle.load();
}

bool AcquisitionDeviceKithara::isOpen()
{
    return m_cameraHandle.load() != 0;
}

void AcquisitionDeviceKithara::open(uint32_t, uint32_t)
{
    if (isOpen()) {
        return;
    }
    KSHandle created = KS_INVALID_HANDLE;
    const KSError createError = KS_createSharedMemEx(&created, nullptr, sizeof(SharedData), KSF_NO_FLAGS);
    m_ksSharedMemHandle = created;
    checkKsCall(createError, createCommand, "Unable to create shared memory!: ");
    BlockGuard guard(m_ksSharedMemHandle);

    SharedData* sd = mapSharedData(m_ksSharedMemHandle, mapDeviceCommand);
    SharedData* backend = mapSharedData(m_intrfceShrdMemHandle, mapBackendCommand);
    if (sd == nullptr || backend == nullptr) {
        throw InvalidStateException("Shared memory was nullptr!");
    }
    sd->backendOption = backend->backendOption;
    sd->hKernel = backend->hKernel;
    std::memcpy(sd->hAggregatedAdapters, backend->hAggregatedAdapters, sizeof(sd->hAggregatedAdapters));
    sd->hAdapter = backend->hAdapter;
    SharedFields::resetCounters(*sd);
    const std::string id = getName();
    copyCameraId(*sd, id);
    copyCameraId(*backend, id);

    checkKsCall(KS_execKernelFunctionEx(sd->hKernel, GevKernel::initCamera, m_ksSharedMemHandle, KS_INVALID_HANDLE,
                                        GevKernel::kernelFunctionFlags),
                initCommand, "Unable to initalize the kernel DLL!: ");
    const KSHandle camera = sd->hCamera;
    backend->hCamera = camera;
    m_cameraHandle.store(camera);
    guard.release();
    prepareStreamConfig();
    m_module.setNativeHandle(camera);
}

// Rewrites the camera's stream configuration record with five times its resend time-out.
void AcquisitionDeviceKithara::prepareStreamConfig()
{
    KSCameraStreamConfig config{};
    config.structSize = sizeof(config);
    uint32_t length = sizeof(config);
    kernelCameraCommand(m_cameraHandle.load(), KS_CAMERA_GET_CONFIG, 0, &config, &length, KSF_CAMERA_STREAM_CONFIG);
    config.resendTimeout *= resendTimeoutFactor;
    kernelCameraCommand(m_cameraHandle.load(), KS_CAMERA_SET_CONFIG, 0, &config, &length, KSF_CAMERA_STREAM_CONFIG);
}

// The streams on the block and the camera-error handler, which all read the block, end before
// the block goes.
void AcquisitionDeviceKithara::releaseCamera()
{
    m_streams->closeAll();
    endErrorHandler();
    if (SharedData* sd = mapSharedData(m_ksSharedMemHandle, mapDeviceCommand)) {
        reportKsCall(KS_execKernelFunctionEx(sd->hKernel, GevKernel::exitCamera, m_ksSharedMemHandle,
                                             KS_INVALID_HANDLE, GevKernel::kernelFunctionFlags),
                     exitCommand);
    }
    kernelFreeSharedMem(m_ksSharedMemHandle, 0);
    m_ksSharedMemHandle = 0;
    m_cameraHandle.store(0);
    m_module.setNativeHandle(0);
}

void AcquisitionDeviceKithara::close()
{
    if (!isOpen()) {
        throw InvalidStateException("Device not open!");
    }
    releaseCamera();
}

void AcquisitionDeviceKithara::unsupportedOperation()
{
    throw std::logic_error("The method or operation is not implemented.");
}

DeviceInfo& AcquisitionDeviceKithara::getDeviceInfo(DeviceInfo& info)
{
    std::memcpy(&info, &m_deviceInfo, sizeof(DeviceInfo));
    return info;
}

const char* AcquisitionDeviceKithara::getDisplayName()
{
    return deviceInfoText(DeviceInfoField::displayName);
}

void AcquisitionDeviceKithara::startAcquisition(qviAcquisitionMode)
{
    SharedData* sd = mapSharedData(m_ksSharedMemHandle, mapDeviceCommand);
    if (sd == nullptr) {
        // The camera-error handler needs the block's event.
        throw InvalidStateException("Shared memory was nullptr!");
    }
    // A handler ended from inside an event finishes its callback before new events come.
    m_endedHandlers.join();
    auto handler = std::make_unique<KitharaEventHandler>(sd->hCameraErrorEvent, 0, m_ksSharedMemHandle,
                                                         [this, sd] { onCameraError(sd); });
    std::swap(m_errorHandler, handler);
    m_endedHandlers.end(std::move(handler));
    checkKsCall(KS_startCameraAcquisition(m_cameraHandle.load(), KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS), startCommand,
                "Unable to start acquisition: ");
}

void AcquisitionDeviceKithara::stop(uint32_t flags, const char* command, const char* prefix)
{
    checkKsCall(KS_stopCameraAcquisition(m_cameraHandle.load(), flags), command, prefix);
    endErrorHandler();
}

void AcquisitionDeviceKithara::endErrorHandler()
{
    m_endedHandlers.end(std::move(m_errorHandler));
}

void AcquisitionDeviceKithara::stopAcquisition()
{
    stop(KSF_NO_FLAGS, stopCommand, "Unable to stop acquisition: ");
}

void AcquisitionDeviceKithara::abortAcquisition()
{
    stop(KSF_ABORT, abortCommand, "Unable to abort acquisition: ");
}

void AcquisitionDeviceKithara::onCameraError(SharedData* sd)
{
    const uint32_t code = SharedDataErrors::cameraErrorCode(*sd);
    printKsError(code, "AcquisitionDeviceKithara::KitharaEventHandler::callback", "Received camera error event!");
    const char* text = nullptr;
    kernelGetErrorText(code, &text, 0);
    CameraErrorRecord record{};
    if (text != nullptr) {
        std::memcpy(record.text, text, strnlen(text, sizeof(record.text) - 1));
    }
    m_module.setEventData(QVI_EVT_DEVICEERROR, record);
    m_module.fireEvent(QVI_EVT_DEVICEERROR, this);
}

uint32_t AcquisitionDeviceKithara::getNumDataStreams()
{
    return 1;
}

std::vector<DataStreamInfo> AcquisitionDeviceKithara::getDataStreamInfos()
{
    return {makeDataStreamInfo(streamId, streamId, 0)};
}

std::unique_ptr<DataStreamInterface> AcquisitionDeviceKithara::openDataStream(uint32_t index)
{
    return createDataStream(index, defaultBufferCount, defaultStreamParameter);
}

std::unique_ptr<DataStreamInterface> AcquisitionDeviceKithara::createDataStream(uint32_t, uint32_t bufferCount,
                                                                              uint64_t streamParameter)
{
    try {
        return std::make_unique<DataStreamKithara>(m_ksSharedMemHandle, bufferCount, streamParameter, m_streams);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void AcquisitionDeviceKithara::readMemory(uint64_t address, void* buffer, uint32_t* length)
{
    if (length == nullptr) {
        throw InvalidParameterException("Parameter: length: nullptr!");
    }
    throwOnError(toQviErr(kernelReadCameraMemory(m_cameraHandle.load(), &address, buffer, *length, 0)));
}

void AcquisitionDeviceKithara::writeMemory(uint64_t address, const void* buffer, uint32_t length)
{
    throwOnError(toQviErr(kernelWriteCameraMemory(m_cameraHandle.load(), &address, buffer, length, 0)));
}

void AcquisitionDeviceKithara::readRegister(uint32_t address, void* value)
{
    throwOnError(toQviErr(kernelCameraCommand(m_cameraHandle.load(), KS_CAMERA_READ_REGISTER, address, value, nullptr, 0)));
}

void AcquisitionDeviceKithara::writeRegister(uint32_t address, const void* value)
{
    // The runtime takes a non-const pointer but only reads it for a write.
    throwOnError(toQviErr(kernelCameraCommand(m_cameraHandle.load(), KS_CAMERA_WRITE_REGISTER, address,
                                              const_cast<void*>(value), nullptr, 0)));
}

} // namespace QVI
