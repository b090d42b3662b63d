#include "AcquisitionDevice.h"

#include "KsCall.h"
#include "gev_kernel_block/SharedCounters.h"
#include "gev_kernel_block/SharedData.h"
#include "text/FixedText.h"
#include "transport_kithara/EventPayloads.h"
#include "transport_kithara/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace QVI {

namespace {

const char* const createCommand =
    "KS_createSharedMemEx(&m_ksSharedMemHandle, nullptr, sizeof(SharedData), KSF_NO_FLAGS)";
const char* const mapDeviceCommand = "KS_getSharedMemEx(m_ksSharedMemHandle, (void**)&sd, 0)";
const char* const mapBackendCommand = "KS_getSharedMemEx(m_intrfceShrdMemHandle, (void**)&sd, 0)";
const char* const initCommand = "KS_execKernelFunctionEx(sd->hKernel, \"_initFunctionCamera\", m_ksSharedMemHandle, "
                                "KS_INVALID_HANDLE, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)";
const char* const exitCommand = "KS_execKernelFunctionEx(sd->hKernel, \"_exitFunctionCamera\", m_ksSharedMemHandle, "
                                "KS_INVALID_HANDLE, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)";
const char* const startCommand = "KS_startCameraAcquisition(nativeKitharaHandle(), KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS)";
const char* const startPrefix = "Unable to start acquisition: ";
const char* const stopCommand = "KS_stopCameraAcquisition(nativeKitharaHandle(), KSF_NO_FLAGS)";
const char* const abortCommand = "KS_stopCameraAcquisition(nativeKitharaHandle(), KSF_ABORT)";
const char* const getConfigCommand = "kernelCameraCommand(m_cameraHandle, KS_CAMERA_GET_CONFIG, 0, &config, &length, "
                                     "KSF_CAMERA_STREAM_CONFIG)";
const char* const setConfigCommand = "kernelCameraCommand(m_cameraHandle, KS_CAMERA_SET_CONFIG, 0, &config, &length, "
                                     "KSF_CAMERA_STREAM_CONFIG)";

constexpr uint32_t defaultBufferCount = 5;
constexpr uint64_t defaultStreamParameter = 1024;
constexpr uint32_t resendTimeoutFactor = 5;

// The backend's block is one for all devices of a backend, and each device's open writes the
// camera's id into it and then the camera's handle: devices opening at once take turns, so
// that the block holds one camera's id and handle together.
std::mutex& backendBlockMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A camera keeps its stream configuration from one open to the next, in this process and across
// devices made for it: each open writes the resend time-out it found first times the factor,
// never the factor applied again to what an earlier open wrote.
class ResendTimeouts {
public:
    // What to write when the camera holds found now.
    uint32_t toWrite(const std::string& camera, uint32_t found)
    {
        std::lock_guard lock(m_mutex);
        const uint64_t scaled = uint64_t{originalLocked(camera, found)} * resendTimeoutFactor;
        return static_cast<uint32_t>(std::min<uint64_t>(scaled, std::numeric_limits<uint32_t>::max()));
    }

    void written(const std::string& camera, uint32_t found, uint32_t value)
    {
        std::lock_guard lock(m_mutex);
        m_cameras[camera] = Written{originalLocked(camera, found), value};
    }

private:
    struct Written {
        uint32_t original;
        uint32_t written;
    };

    // What the camera held before this process wrote to it; a value other than the one written
    // last is a camera configured afresh.
    uint32_t originalLocked(const std::string& camera, uint32_t found) const
    {
        const auto known = m_cameras.find(camera);
        return known != m_cameras.end() && known->second.written == found ? known->second.original : found;
    }

    std::mutex m_mutex;
    std::map<std::string, Written> m_cameras;
};

ResendTimeouts& resendTimeouts()
{
    static ResendTimeouts timeouts;
    return timeouts;
}

std::string displayNameOf(const KSCameraInfo& record)
{
    return QV::fieldText(record.pVendorName) + " " + QV::fieldText(record.pModelName) + " [" +
           QV::fieldText(record.pCameraId) + "][" + QV::fieldText(record.pSerialNumber) + "]";
}

} // namespace

// --- CameraBase ------------------------------------------------------------------------------

CameraBase::CameraBase(const std::string& cameraId, const std::string& displayName)
    : ModuleForwarder(QVI_DEVICE_MODULE, cameraId)
{
    setDeviceInfoText(DeviceInfoField::displayName, displayName);
}

void CameraBase::setDeviceInfoText(std::size_t offset, std::string_view text)
{
    QV::copyText(reinterpret_cast<char*>(&m_deviceInfo) + offset, DeviceInfoField::length, text);
}

const char* CameraBase::deviceInfoText(std::size_t offset) const
{
    return reinterpret_cast<const char*>(&m_deviceInfo) + offset;
}

// --- AcquisitionDeviceKithara ----------------------------------------------------------------

AcquisitionDeviceKithara::AcquisitionDeviceKithara(const KSCameraInfo& record, uint32_t backendBlockHandle, uint8_t)
    : CameraBase(QV::fieldText(record.pCameraId), displayNameOf(record)), m_intrfceShrdMemHandle(backendBlockHandle),
      m_cameraInfo(record)
{
    setDeviceInfoText(DeviceInfoField::cameraId, QV::fieldText(record.pCameraId));
    setDeviceInfoText(DeviceInfoField::modelName, QV::fieldText(record.pModelName));
    setDeviceInfoText(DeviceInfoField::serialNumber, QV::fieldText(record.pSerialNumber));
}

// A camera-error callback on another thread, its listeners included, lets go of the device before
// it goes, unless waiting for it would close a circle of waits (DeliveryGate); one on this thread
// (a listener destroying the device) does so when the listener returns.
AcquisitionDeviceKithara::~AcquisitionDeviceKithara()
{
    {
        DeviceControl::Call call(*m_control);
        endErrorHandler();
        m_gate->detach();
        if (isOpen()) {
            releaseCamera(Release::regardless);
        }
        endLeftCamera(Release::regardless);
    }
    m_gate->waitForCallbacks();
    m_control->endedHandlers().joinOwned(this);
}

void AcquisitionDeviceKithara::checkNotDetached() const
{
    if (m_gate->isDetached()) {
        throw InvalidStateException("Device is being destroyed!");
    }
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
    DeviceControl::Call call(*m_control);
    checkNotDetached();
    openLocked();
}

void AcquisitionDeviceKithara::openLocked()
{
    if (isOpen()) {
        return;
    }
    endLeftCamera(Release::orRaise);
    KSHandle created = KS_INVALID_HANDLE;
    checkKsCall(KS_createSharedMemEx(&created, nullptr, sizeof(SharedData), KSF_NO_FLAGS), createCommand,
                "Unable to create shared memory!: ");
    // Freed again unless the open succeeds.
    auto block = std::make_shared<DeviceBlock>(created);

    std::lock_guard backendLock(backendBlockMutex());
    SharedData* sd = mapSharedData(created, mapDeviceCommand);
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
    QV::copyText(sd->cameraId, id);
    QV::copyText(backend->cameraId, id);

    checkKsCall(KS_execKernelFunctionEx(sd->hKernel, GevKernel::initCamera, created, KS_INVALID_HANDLE,
                                        GevKernel::kernelFunctionFlags),
                initCommand, "Unable to initalize the kernel DLL!: ");
    const KSHandle camera = sd->hCamera;
    try {
        prepareStreamConfig(camera);
    } catch (...) {
        // The camera goes again with the block, so that the next open finds it free; one that
        // the library refuses to end is kept for the next open or close to end.
        if (!endedOrAbsent(exitCamera(sd, created))) {
            m_leftCamera = std::move(block);
        }
        throw;
    }
    backend->hCamera = camera;
    m_block = std::move(block);
    m_ksSharedMemHandle.store(created);
    m_cameraHandle.store(camera);
    m_module.setNativeHandle(camera);
}

// Rewrites the camera's stream configuration record with five times its original resend
// time-out. A refused read writes nothing: the record would be a blank one.
void AcquisitionDeviceKithara::prepareStreamConfig(KSHandle camera)
{
    KSCameraStreamConfig config{};
    config.structSize = sizeof(config);
    uint32_t length = sizeof(config);
    checkKsCall(kernelCameraCommand(camera, KS_CAMERA_GET_CONFIG, 0, &config, &length, KSF_CAMERA_STREAM_CONFIG),
                getConfigCommand, "Unable to read the stream configuration!: ");
    const uint32_t found = config.resendTimeout;
    config.resendTimeout = resendTimeouts().toWrite(getName(), found);
    checkKsCall(kernelCameraCommand(camera, KS_CAMERA_SET_CONFIG, 0, &config, &length, KSF_CAMERA_STREAM_CONFIG),
                setConfigCommand, "Unable to write the stream configuration!: ");
    resendTimeouts().written(getName(), found, config.resendTimeout);
}

KSError AcquisitionDeviceKithara::exitCamera(SharedData* sd, KSHandle block)
{
    const KSError error = KS_execKernelFunctionEx(sd->hKernel, GevKernel::exitCamera, block, KS_INVALID_HANDLE,
                                                  GevKernel::kernelFunctionFlags);
    reportKsCall(error, exitCommand);
    return error;
}

// The kernel-side camera on the block ends; a refusal is raised (an open or a close, which can
// be repeated) or passed over (a destruction).
void AcquisitionDeviceKithara::exitCameraOf(KSHandle block, Release mode)
{
    if (mode == Release::orRaise) {
        const KSError error = exitCamera(&mapSharedDataOrThrow(block, mapDeviceCommand), block);
        if (!endedOrAbsent(error)) {
            raiseKsError(error, exitCommand);
        }
    } else if (SharedData* sd = mapSharedData(block, mapDeviceCommand)) {
        exitCamera(sd, block);
    }
}

// A refusal is raised (an open or a close, which can be repeated) or passed over (a destruction).
void AcquisitionDeviceKithara::endLeftCamera(Release mode)
{
    if (!m_leftCamera) {
        return;
    }
    exitCameraOf(m_leftCamera->handle(), mode);
    m_leftCamera.reset();
}

// The streams on the block and the camera-error handler end before the camera goes. The block
// itself is freed once the streams and the handlers still finishing a callback let it go. A
// refused step raises its error and leaves the device open, so that the close can be repeated;
// a destruction goes on regardless.
void AcquisitionDeviceKithara::releaseCamera(Release mode)
{
    std::exception_ptr refused;
    for (DataStreamKithara* stream : m_control->streams()) {
        try {
            stream->closeLocked();
        } catch (...) {
            // Printed by the stream; the other streams close all the same.
            refused = refused ? refused : std::current_exception();
        }
    }
    if (refused && mode == Release::orRaise) {
        std::rethrow_exception(refused);
    }
    endErrorHandler();
    exitCameraOf(m_ksSharedMemHandle.load(), mode);
    m_block.reset();
    m_ksSharedMemHandle.store(0);
    m_cameraHandle.store(0);
    m_module.setNativeHandle(0);
}

void AcquisitionDeviceKithara::close()
{
    DeviceControl::Call call(*m_control);
    if (!isOpen()) {
        if (!m_leftCamera) {
            throw InvalidStateException("Device not open!");
        }
        // What a failed open left is ended as a close would end it.
        endLeftCamera(Release::orRaise);
        return;
    }
    releaseCamera(Release::orRaise);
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

// A refused start leaves nothing of itself: its handler, held until the camera acquires, ends
// without having served, and a handler of an acquisition before it goes on as it was. Once the
// camera acquires, the handler before it is stopped before the new one serves.
void AcquisitionDeviceKithara::startAcquisition(qviAcquisitionMode)
{
    DeviceControl::Call call(*m_control);
    checkNotDetached();
    SharedData* sd = mapSharedData(m_ksSharedMemHandle.load(), mapDeviceCommand);
    if (sd == nullptr) {
        // The camera-error handler needs the block's event.
        throw InvalidStateException("Shared memory was nullptr!");
    }
    const uint64_t acquisition = ++m_lastAcquisition;
    // The handler keeps the gate and the block, and reaches the device only with a pass.
    auto handler = std::make_unique<KitharaEventHandler>(
        sd->hCameraErrorEvent, 0, m_ksSharedMemHandle.load(),
        [this, sd, acquisition, gate = m_gate, block = m_block] {
            const DeliveryGate::Pass pass = gate->enter(acquisition);
            if (pass) {
                onCameraError(*gate, sd);
            }
            return static_cast<bool>(pass);
        },
        std::function<void()>(), KitharaEventHandler::Start::held);
    const KSError error = KS_startCameraAcquisition(m_cameraHandle.load(), KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS);
    if (!reportKsCall(error, startCommand, startPrefix)) {
        m_control->endedHandlers().end(this, std::move(handler));
        raiseKsError(error, startCommand, startPrefix);
    }
    endErrorHandler();
    m_gate->setAcquisition(acquisition);
    m_errorHandler = std::move(handler);
    m_errorHandler->serve();
}

// A device that does not acquire has nothing to stop: a second stop returns.
void AcquisitionDeviceKithara::stop(uint32_t flags, const char* command, const char* prefix)
{
    DeviceControl::Call call(*m_control);
    if (!m_errorHandler) {
        return;
    }
    checkKsCall(KS_stopCameraAcquisition(m_cameraHandle.load(), flags), command, prefix);
    endErrorHandler();
}

// Only ended here: joined once the control mutex is free (DeviceControl). Stopped before its
// acquisition ends, so that a callback refused from then on is one of a stopped handler.
void AcquisitionDeviceKithara::endErrorHandler()
{
    m_control->endedHandlers().end(this, std::move(m_errorHandler));
    m_gate->setAcquisition(0);
}

void AcquisitionDeviceKithara::stopAcquisition()
{
    stop(KSF_NO_FLAGS, stopCommand, "Unable to stop acquisition: ");
}

void AcquisitionDeviceKithara::abortAcquisition()
{
    stop(KSF_ABORT, abortCommand, "Unable to abort acquisition: ");
}

void AcquisitionDeviceKithara::onCameraError(DeliveryGate& gate, SharedData* sd)
{
    const uint32_t code = SharedDataErrors::cameraErrorCode(*sd);
    printKsError(code, "AcquisitionDeviceKithara::KitharaEventHandler::callback", "Received camera error event!");
    const char* text = nullptr;
    kernelGetErrorText(code, &text, 0);
    CameraErrorRecord record{};
    if (text != nullptr) {
        QV::copyText(record.text, text);
    }
    m_module.setEventData(QVI_EVT_DEVICEERROR, record);
    // The listeners after one that destroyed the device are not handed the device.
    m_module.fireEvent(QVI_EVT_DEVICEERROR, this, gate);
}

uint32_t AcquisitionDeviceKithara::getNumDataStreams()
{
    return 1;
}

std::vector<DataStreamInfo> AcquisitionDeviceKithara::getDataStreamInfos()
{
    return {makeDataStreamInfo(DataStreamKithara::streamId, DataStreamKithara::streamId, 0)};
}

std::unique_ptr<DataStreamInterface> AcquisitionDeviceKithara::openDataStream(uint32_t index)
{
    return createDataStream(index, defaultBufferCount, defaultStreamParameter);
}

std::unique_ptr<DataStreamInterface> AcquisitionDeviceKithara::createDataStream(uint32_t, uint32_t bufferCount,
                                                                                uint64_t streamParameter)
{
    DeviceControl::Call call(*m_control);
    try {
        return std::make_unique<DataStreamKithara>(m_block, bufferCount, streamParameter, m_control);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void AcquisitionDeviceKithara::readMemory(uint64_t address, void* buffer, uint32_t* length)
{
    if (length == nullptr) {
        throw InvalidParameterException("Parameter: length: nullptr!");
    }
    throwIfRefused(kernelReadCameraMemory(m_cameraHandle.load(), &address, buffer, *length, 0),
                   "kernelReadCameraMemory(m_cameraHandle, &address, buffer, *length, 0)");
}

void AcquisitionDeviceKithara::writeMemory(uint64_t address, const void* buffer, uint32_t length)
{
    throwIfRefused(kernelWriteCameraMemory(m_cameraHandle.load(), &address, buffer, length, 0),
                   "kernelWriteCameraMemory(m_cameraHandle, &address, buffer, length, 0)");
}

void AcquisitionDeviceKithara::readRegister(uint32_t address, void* value)
{
    throwIfRefused(kernelCameraCommand(m_cameraHandle.load(), KS_CAMERA_READ_REGISTER, address, value, nullptr, 0),
                   "kernelCameraCommand(m_cameraHandle, KS_CAMERA_READ_REGISTER, address, value, nullptr, 0)");
}

void AcquisitionDeviceKithara::writeRegister(uint32_t address, const void* value)
{
    // The runtime takes a non-const pointer but only reads it for a write.
    throwIfRefused(kernelCameraCommand(m_cameraHandle.load(), KS_CAMERA_WRITE_REGISTER, address,
                                       const_cast<void*>(value), nullptr, 0),
                   "kernelCameraCommand(m_cameraHandle, KS_CAMERA_WRITE_REGISTER, address, value, nullptr, 0)");
}

} // namespace QVI
