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

bool DataStreamBase::pushFrame(std::shared_ptr<Frame> frame)
{
    std::lock_guard lock(m_queueMutex);
    if (!m_queueOpen) {
        return false;
    }
    m_queue.push_back(std::move(frame));
    return true;
}

void DataStreamBase::closeQueue()
{
    std::lock_guard lock(m_queueMutex);
    m_queueOpen = false;
    m_queue.clear();
}

void DataStreamBase::startAcquisition()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queueOpen = true;
    }
    try {
        onStartAcquisition();
    } catch (...) {
        if (getState() != QVI_STREAM_ACQUIRING) {
            closeQueue();
        }
        throw;
    }
}

// The queue is emptied after the handlers have ended, so no frame queued during the stop is
// left for the next acquisition.
void DataStreamBase::stopAcquisition()
{
    onStopAcquisition();
    closeQueue();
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

DataStreamKithara::DataStreamKithara(uint32_t deviceBlockHandle, uint32_t bufferCount, uint64_t streamParameter,
                                     std::shared_ptr<DataStreamSet> deviceStreams)
    : DataStreamBase(makeDataStreamInfo(streamId, streamId, 0)), m_sharedMemHandle(deviceBlockHandle),
      m_buffers(bufferCount, KSCameraImage{}), m_streamParameter(streamParameter),
      m_deviceStreams(std::move(deviceStreams))
{
    if (m_deviceStreams) {
        m_deviceStreams->add(this);
    }
}

DataStreamKithara::~DataStreamKithara()
{
    if (m_deviceStreams) {
        m_deviceStreams->remove(this);
    }
    deleteHandlers();
}

void DataStreamKithara::deleteHandlers()
{
    std::vector<std::unique_ptr<KitharaEventHandler>> handlers;
    handlers.push_back(std::move(m_streamErrorHandler));
    handlers.push_back(std::move(m_dropHandler));
    handlers.push_back(std::move(m_newImageHandler));
    m_endedHandlers.end(std::move(handlers));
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
    SharedFields::OutputImagePipe::store(*sd, pipe);
    if (!reportKsCall(error, pipeCommand, ": ")) {
        exitKernelStream(sd);
        throwOnError(toQviErr(error));
    }
    setState(QVI_STREAM_OPEN);
}

// Ends the kernel-side stream; a failed open does so too, so that the next open can set one up.
void DataStreamKithara::exitKernelStream(SharedData* sd)
{
    reportKsCall(KS_execKernelFunctionEx(sd->hKernel, GevKernel::exitDataStream, m_sharedMemHandle, KS_INVALID_HANDLE,
                                         GevKernel::kernelFunctionFlags),
                 exitCommand);
    sd->hDataStream = KS_INVALID_HANDLE;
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
    exitKernelStream(sd);
    setState(QVI_STREAM_CLOSED);
    m_endedHandlers.join();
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
    // A handler ended from inside an event finishes its callback before new events come.
    m_endedHandlers.join();
    SharedFields::StopFlag::store(*sd, 0);
    try {
        startHandlers(sd);
    } catch (...) {
        // A stream that does not acquire runs no handler.
        if (getState() != QVI_STREAM_ACQUIRING) {
            SharedFields::StopFlag::store(*sd, 1);
            deleteHandlers();
        }
        throw;
    }
    setState(QVI_STREAM_ACQUIRING);
}

// Each new handler exists before the one it replaces is ended.
void DataStreamKithara::startHandlers(SharedData* sd)
{
    const auto replace = [this](std::unique_ptr<KitharaEventHandler>& handler, uint32_t event,
                                std::function<void()> callback) {
        auto created = std::make_unique<KitharaEventHandler>(event, 0, m_sharedMemHandle, std::move(callback));
        std::swap(handler, created);
        m_endedHandlers.end(std::move(created));
    };
    replace(m_newImageHandler, sd->hNewImageEvent, [this, sd] { onNewImage(sd); });
    replace(m_dropHandler, sd->hImageDropEvent, [this, sd] { onImageDrop(sd); });
    replace(m_streamErrorHandler, sd->hStreamErrorEvent, [this, sd] { onStreamError(sd); });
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
    SharedFields::StopFlag::store(*sd, 1);
    deleteHandlers();
    std::vector<KSCameraImage> discarded;
    readImagePipe(sd, discarded);
    setState(QVI_STREAM_OPEN);
}

qviErr DataStreamKithara::readImagePipe(SharedData* sd, std::vector<KSCameraImage>& entries)
{
    const KSHandle pipe = SharedFields::OutputImagePipe::load(*sd);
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
        if (!pushFrame(std::make_shared<KitharaFrame>(entry))) {
            return; // stopped meanwhile, from within the event
        }
        module().fireEvent(QVI_EVT_NEWIMAGEDATA, this);
    }
}

void DataStreamKithara::onImageDrop(SharedData* sd)
{
    ImageDropPayload payload{};
    payload.framesDropped = static_cast<uint32_t>(SharedFields::FramesDropped::load(*sd));
    payload.framesUnderrun = static_cast<uint32_t>(SharedFields::FramesUnderrun::load(*sd));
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
        statistics.framesUnderrun = SharedFields::FramesUnderrun::load(*sd);
        statistics.framesDropped = SharedFields::FramesDropped::load(*sd);
        statistics.framesAcquired = SharedFields::FramesAcquired::load(*sd);
        statistics.networkPacketsOK = SharedFields::NetworkPacketsOK::load(*sd);
        statistics.networkPacketsError = SharedFields::NetworkPacketsError::load(*sd);
    }
    return statistics;
}

// --- DataStreamSet ------------------------------------------------------------------------------

void DataStreamSet::add(DataStreamKithara* stream)
{
    std::lock_guard lock(m_mutex);
    m_streams.push_back(stream);
}

void DataStreamSet::remove(DataStreamKithara* stream)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_streams, stream);
}

// Held locked while closing, so no stream of the set is destroyed meanwhile.
void DataStreamSet::closeAll()
{
    std::lock_guard lock(m_mutex);
    for (DataStreamKithara* stream : m_streams) {
        try {
            stream->close();
        } catch (const std::exception&) {
            // Printed by the stream; the device closes all the same.
        }
    }
}

} // namespace QVI
