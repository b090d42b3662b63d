#include "DataStream.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "ConsoleInput.h"
#include "Exceptions.h"
#include "KsCall.h"

namespace QVI {

namespace {
const char* const mapCommand = "KS_getSharedMemEx(m_sharedMemHandle, (void**)&sd, 0)";
const char* const initCommand = "KS_execKernelFunctionEx(sd->hKernel, \"_initFunctionDataStream\", m_sharedMemHandle, "
                                "NULL, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)";
const char* const exitCommand = "KS_execKernelFunctionEx(sd->hKernel, \"_exitFunctionDataStream\", m_sharedMemHandle, "
                                "NULL, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)";
const char* const pipeCommand = "KS_createPipe(&sd->hOutputImagePipe, nullptr, sizeof(KSCameraImage), "
                                "(int)m_buffers.size(), KS_INVALID_HANDLE, KSF_NO_FLAGS)";
const char* const streamId = "DS0";

void copyText(char* field, std::size_t capacity, const char* text)
{
    std::strncpy(field, text, capacity - 1);
    field[capacity - 1] = '\0';
}
} // namespace

DataStreamInfo makeDataStreamInfo(const char* id, const char* name, uint32_t value)
{
    DataStreamInfo info{};
    copyText(info.id, sizeof(info.id), id);
    copyText(info.name, sizeof(info.name), name);
    info.value = value;
    return info;
}

// --- DataStreamBase --------------------------------------------------------------------------

DataStreamBase::DataStreamBase(const DataStreamInfo& info) : m_module(QVI_STREAM_MODULE, info.id) {}

void DataStreamBase::registerEvent(int32_t type, std::shared_ptr<IEventListener> listener, void* context)
{
    m_module.registerEvent(type, std::move(listener), context);
}

void DataStreamBase::unregisterEvent(int32_t type, std::shared_ptr<IEventListener> listener)
{
    m_module.unregisterEvent(type, std::move(listener));
}

void DataStreamBase::getEventData(int32_t type, void** dataOut)
{
    m_module.getEventData(type, dataOut);
}

uint32_t DataStreamBase::getModuleLevel()
{
    return m_module.getModuleLevel();
}

std::string DataStreamBase::getName()
{
    return m_module.getName();
}

std::shared_ptr<FeatureManagerInterface> DataStreamBase::getFeatureManager()
{
    return m_module.getFeatureManager();
}

uint64_t DataStreamBase::nativeHandle()
{
    return m_module.nativeHandle();
}

bool DataStreamBase::isOpen()
{
    return nativeHandle() != 0;
}

void DataStreamBase::setStreamParameter(uint64_t)
{
    throw std::logic_error("The method or operation is not implemented.");
}

std::shared_ptr<Frame> DataStreamBase::popFrame()
{
    std::lock_guard lock(m_queueMutex);
    if (m_queue.empty()) {
        return {};
    }
    std::shared_ptr<Frame> frame = std::move(m_queue.front());
    m_queue.pop_front();
    return frame;
}

void DataStreamBase::pushFrame(std::shared_ptr<Frame> frame)
{
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(std::move(frame));
}

void DataStreamBase::startAcquisition()
{
    onStartAcquisition();
}

void DataStreamBase::stopAcquisition()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.clear();
    }
    onStopAcquisition();
}

uint32_t DataStreamBase::getState()
{
    return m_state.load();
}

StreamStatistics DataStreamBase::getStatistics()
{
    return StreamStatistics{};
}

// --- DataStreamKithara -----------------------------------------------------------------------

DataStreamKithara::DataStreamKithara(uint32_t deviceBlockHandle, uint32_t bufferCount, uint64_t streamParameter)
    : DataStreamBase(makeDataStreamInfo(streamId, streamId, 0)), m_sharedMemHandle(deviceBlockHandle),
      m_buffers(bufferCount, KSCameraImage{}), m_streamParameter(streamParameter)
{
}

DataStreamKithara::~DataStreamKithara()
{
    deleteHandlers();
}

void DataStreamKithara::deleteHandlers()
{
    m_streamErrorHandler.reset();
    m_dropHandler.reset();
    m_newImageHandler.reset();
}

SharedData* DataStreamKithara::mapBlock()
{
    return mapSharedData(m_sharedMemHandle, mapCommand);
}

uint64_t DataStreamKithara::nativeHandle()
{
    SharedData* sd = mapBlock();
    return sd != nullptr ? sd->hDataStream : 0;
}

uint64_t DataStreamKithara::getBufferCount()
{
    return m_buffers.size();
}

uint64_t DataStreamKithara::getStreamParameter()
{
    return m_streamParameter;
}

void DataStreamKithara::releaseFrame(std::shared_ptr<Frame>)
{
    // A frame is freed when its last owner lets it go.
}

void DataStreamKithara::open()
{
    if (getState() != QVI_STREAM_CLOSED) {
        return;
    }
    SharedData* sd = mapBlock();
    if (sd == nullptr) {
        throw InvalidStateException("Shared memory is not available!");
    }
    sd->bufferCount = static_cast<uint32_t>(m_buffers.size());
    sd->streamParameter = static_cast<uint32_t>(m_streamParameter);
    checkKsCall(KS_execKernelFunctionEx(sd->hKernel, GevKernel::initDataStream, m_sharedMemHandle, KS_INVALID_HANDLE,
                                        GevKernel::kernelFunctionFlags),
                initCommand, "Unable to initalize the kernel DLL!: ");
    KSHandle pipe = KS_INVALID_HANDLE;
    const KSError error = KS_createPipe(&pipe, nullptr, sizeof(KSCameraImage),
                                        static_cast<uint32_t>(m_buffers.size()), KS_INVALID_HANDLE, KSF_NO_FLAGS);
    sd->hOutputImagePipe = pipe;
    checkKsCall(error, pipeCommand, ": ");
    setState(QVI_STREAM_OPEN);
}

void DataStreamKithara::close()
{
    if (getState() == QVI_STREAM_CLOSED) {
        return;
    }
    if (getState() == QVI_STREAM_ACQUIRING) {
        DataStreamBase::stopAcquisition();
    }
    SharedData* sd = mapBlock();
    if (sd == nullptr) {
        throw InvalidStateException("Shared memory is not available!");
    }
    reportKsCall(KS_execKernelFunctionEx(sd->hKernel, GevKernel::exitDataStream, m_sharedMemHandle, KS_INVALID_HANDLE,
                                         GevKernel::kernelFunctionFlags),
                 exitCommand);
    sd->hDataStream = KS_INVALID_HANDLE;
    setState(QVI_STREAM_CLOSED);
}

void DataStreamKithara::setStreamParameter(uint64_t value)
{
    switch (getState()) {
    case QVI_STREAM_ACQUIRING:
        return;
    case QVI_STREAM_OPEN:
        close();
        m_streamParameter = value;
        open();
        return;
    default:
        m_streamParameter = value;
    }
}

void DataStreamKithara::onStartAcquisition()
{
    SharedData* sd = mapBlock();
    if (sd == nullptr) {
        throw InvalidStateException("Shared memory not available!");
    }
    sd->stopFlag = 0;
    auto newImage = std::make_unique<KitharaEventHandler>(sd->hNewImageEvent, 0, m_sharedMemHandle,
                                                          [this, sd] { onNewImage(sd); });
    std::swap(m_newImageHandler, newImage);
    newImage.reset();
    auto drop = std::make_unique<KitharaEventHandler>(sd->hImageDropEvent, 0, m_sharedMemHandle,
                                                      [this, sd] { onImageDrop(sd); });
    std::swap(m_dropHandler, drop);
    drop.reset();
    auto streamError = std::make_unique<KitharaEventHandler>(sd->hStreamErrorEvent, 0, m_sharedMemHandle,
                                                             [this, sd] { onStreamError(sd); });
    std::swap(m_streamErrorHandler, streamError);
    streamError.reset();
    setState(QVI_STREAM_ACQUIRING);
}

void DataStreamKithara::onStopAcquisition()
{
    if (getState() != QVI_STREAM_ACQUIRING) {
        throw InvalidStateException("Acqisition is not running, cannot stop!");
    }
    SharedData* sd = mapBlock();
    if (sd == nullptr) {
        throw InvalidStateException("Shared memory is not available!");
    }
    sd->stopFlag = 1;
    deleteHandlers();
    std::vector<KSCameraImage> discarded;
    readImagePipe(sd, discarded);
    setState(QVI_STREAM_OPEN);
}

qviErr DataStreamKithara::readImagePipe(SharedData* sd, std::vector<KSCameraImage>& entries)
{
    const KSHandle pipe = sd->hOutputImagePipe;
    KSCameraImage scratch{};
    uint32_t count = 0;
    KSError error = kernelReadPipe(pipe, &scratch, 0, &count, 0);
    if (error != KS_OK) {
        return toQviErr(error);
    }
    if (count == 0) {
        return QVI_ERR_NOT_FOUND;
    }
    entries.assign(count, KSCameraImage{});
    error = kernelReadPipe(pipe, entries.data(), count, &count, 0);
    if (error != KS_OK) {
        return toQviErr(error);
    }
    return QVI_ERR_SUCCESS;
}

void DataStreamKithara::onNewImage(SharedData* sd)
{
    std::vector<KSCameraImage> entries;
    if (readImagePipe(sd, entries) != QVI_ERR_SUCCESS) {
        return;
    }
    for (const KSCameraImage& entry : entries) {
        if (entry.status != KSCameraImageValid) {
            continue;
        }
        pushFrame(std::make_shared<KitharaFrame>(entry));
        module().fireEvent(QVI_EVT_NEWIMAGEDATA, this);
    }
}

void DataStreamKithara::onImageDrop(SharedData* sd)
{
    ImageDropPayload payload{};
    payload.framesDropped = static_cast<uint32_t>(sd->framesDropped);
    payload.framesUnderrun = static_cast<uint32_t>(sd->framesUnderrun);
    module().setEventData(QVI_EVT_STREAMEVENT, payload);
    module().fireEvent(QVI_EVT_STREAMEVENT, this);
}

void DataStreamKithara::onStreamError(SharedData* sd)
{
    const uint32_t code = SharedDataErrors::streamErrorCode(*sd);
    printKsError(code, "DataStreamKithara::KitharaEventHandler::callback", "Received data stream error event!");
    StreamErrorPayload payload{};
    payload.kind = StreamErrorPayload::streamErrorKind;
    payload.errorCode = code;
    module().setEventData(QVI_EVT_STREAMEVENT, payload);
    module().fireEvent(QVI_EVT_STREAMEVENT, this);
}

StreamStatistics DataStreamKithara::getStatistics()
{
    StreamStatistics statistics{};
    if (SharedData* sd = mapBlock()) {
        statistics.framesUnderrun = sd->framesUnderrun;
        statistics.framesDropped = sd->framesDropped;
        statistics.framesAcquired = sd->framesAcquired;
        statistics.networkPacketsOK = sd->networkPacketsOK;
        statistics.networkPacketsError = sd->networkPacketsError;
    }
    return statistics;
}

} // namespace QVI
