#include "DataStream.h"

#include "KitharaFrame.h"
#include "KsCall.h"
#include "TransportConsole.h"
#include "gev_kernel_block/SharedCounters.h"
#include "text/FixedText.h"
#include "transport_kithara/EventPayloads.h"
#include "transport_kithara/Exceptions.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace QVI {

namespace {
const char* const mapCommand = "KS_getSharedMemEx(m_sharedMemHandle, (void**)&sd, 0)";
const char* const initCommand = "KS_execKernelFunctionEx(sd->hKernel, \"_initFunctionDataStream\", m_sharedMemHandle, "
                                "NULL, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)";
const char* const exitCommand = "KS_execKernelFunctionEx(sd->hKernel, \"_exitFunctionDataStream\", m_sharedMemHandle, "
                                "NULL, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)";
const char* const pipeCommand = "KS_createPipe(&sd->hOutputImagePipe, nullptr, sizeof(KSCameraImage), "
                                "(int)m_buffers.size(), KS_INVALID_HANDLE, KSF_NO_FLAGS)";

// How long a read of the counters waits for their writer to finish a write. A writer that has
// not finished by then is held (or gone): the read is refused instead of spinning for it.
constexpr auto countersReadLimit = std::chrono::milliseconds(500);

const char* const countersBusyMessage = "Statistics not available: the counters stayed in the middle of a write!";
} // namespace

DataStreamInfo makeDataStreamInfo(const char* id, const char* name, uint32_t value)
{
    DataStreamInfo info{};
    QV::copyText(info.id, id);
    QV::copyText(info.name, name);
    info.value = value;
    return info;
}

// --- DataStreamBase --------------------------------------------------------------------------

DataStreamBase::DataStreamBase(const DataStreamInfo& info) : ModuleForwarder(QVI_STREAM_MODULE, info.id) {}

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

uint64_t DataStreamBase::reserveAcquisition()
{
    std::lock_guard lock(m_queueMutex);
    return ++m_lastAcquisition;
}

void DataStreamBase::openQueue(uint64_t acquisition)
{
    std::lock_guard lock(m_queueMutex);
    m_acquisition = acquisition;
}

void DataStreamBase::closeQueue()
{
    std::lock_guard lock(m_queueMutex);
    m_acquisition = 0;
    m_queue.clear();
}

void DataStreamBase::clearQueue()
{
    std::lock_guard lock(m_queueMutex);
    m_queue.clear();
}

bool DataStreamBase::pushFrame(std::shared_ptr<Frame> frame, uint64_t acquisition)
{
    std::lock_guard lock(m_queueMutex);
    if (acquisition == 0 || acquisition != m_acquisition) {
        return false;
    }
    m_queue.push_back(std::move(frame));
    return true;
}

void DataStreamBase::startAcquisition()
{
    onStartAcquisition();
}

void DataStreamBase::stopAcquisition()
{
    clearQueue();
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
      m_buffers(bufferCount, KSCameraImage{}), m_streamParameter(streamParameter),
      m_control(std::make_shared<DeviceControl>())
{
}

DataStreamKithara::DataStreamKithara(std::shared_ptr<DeviceBlock> deviceBlock, uint32_t bufferCount,
                                     uint64_t streamParameter, std::shared_ptr<DeviceControl> control)
    : DataStreamBase(makeDataStreamInfo(streamId, streamId, 0)),
      m_sharedMemHandle(deviceBlock ? deviceBlock->handle() : KS_INVALID_HANDLE), m_block(std::move(deviceBlock)),
      m_buffers(bufferCount, KSCameraImage{}), m_streamParameter(streamParameter), m_control(std::move(control))
{
    m_control->add(this);
}

// Neither stops nor closes: the owner does that first. Callbacks on other threads, the listeners
// they call included, let go of the stream before it goes, unless waiting for one would close a
// circle of waits (DeliveryGate); one on this thread (a listener destroying its own stream) does
// so when the listener returns. Its threads are joined here, except the calling one.
DataStreamKithara::~DataStreamKithara()
{
    {
        DeviceControl::Call call(*m_control);
        endHandlers(m_handlers);
        m_gate->detach();
        m_control->remove(this);
    }
    m_gate->waitForCallbacks();
    m_control->endedHandlers().joinOwned(this);
}

void DataStreamKithara::checkNotDetached() const
{
    if (m_gate->isDetached()) {
        throw InvalidStateException("Data stream is being destroyed!");
    }
}

void DataStreamKithara::endHandlers(Handlers& handlers)
{
    EndedEventHandlers& ended = m_control->endedHandlers();
    ended.end(this, std::move(handlers.streamError));
    ended.end(this, std::move(handlers.drop));
    ended.end(this, std::move(handlers.newImage));
}

SharedData* DataStreamKithara::mapBlock()
{
    return mapSharedData(m_sharedMemHandle, mapCommand);
}

uint64_t DataStreamKithara::nativeHandle()
{
    SharedData* sd = mapBlock();
    return sd != nullptr ? SharedFields::DataStream::load(*sd) : 0;
}

uint64_t DataStreamKithara::getBufferCount()
{
    return m_buffers.size();
}

uint64_t DataStreamKithara::getStreamParameter()
{
    return m_streamParameter.load();
}

void DataStreamKithara::releaseFrame(std::shared_ptr<Frame>)
{
    // A frame is freed when its last owner lets it go.
}

void DataStreamKithara::open()
{
    DeviceControl::Call call(*m_control);
    checkNotDetached();
    openLocked();
}

void DataStreamKithara::openLocked()
{
    if (getState() != QVI_STREAM_CLOSED) {
        return;
    }
    SharedData* sd = mapBlock();
    if (sd == nullptr) {
        throw InvalidStateException("Shared memory is not available!");
    }
    endLeftKernelStream(sd);
    sd->bufferCount = static_cast<uint32_t>(m_buffers.size());
    sd->streamParameter = static_cast<uint32_t>(m_streamParameter.load());
    checkKsCall(KS_execKernelFunctionEx(sd->hKernel, GevKernel::initDataStream, m_sharedMemHandle, KS_INVALID_HANDLE,
                                        GevKernel::kernelFunctionFlags),
                initCommand, "Unable to initalize the kernel DLL!: ");
    KSHandle pipe = KS_INVALID_HANDLE;
    const KSError error = KS_createPipe(&pipe, nullptr, sizeof(KSCameraImage), static_cast<uint32_t>(m_buffers.size()),
                                        KS_INVALID_HANDLE, KSF_NO_FLAGS);
    SharedFields::OutputImagePipe::store(*sd, pipe);
    if (!reportKsCall(error, pipeCommand, ": ")) {
        // Left for the next open or close to end when the runtime refuses that too.
        m_kernelStreamLeft = !endedOrAbsent(exitKernelStream(sd));
        raiseKsError(error, pipeCommand, ": ");
    }
    setState(QVI_STREAM_OPEN);
}

// Ends the kernel-side stream; a failed open does so too, so that the next open can set one up.
// A refusal leaves the kernel-side stream as it was.
KSError DataStreamKithara::exitKernelStream(SharedData* sd)
{
    const KSError error = KS_execKernelFunctionEx(sd->hKernel, GevKernel::exitDataStream, m_sharedMemHandle,
                                                  KS_INVALID_HANDLE, GevKernel::kernelFunctionFlags);
    if (reportKsCall(error, exitCommand)) {
        SharedFields::DataStream::store(*sd, KS_INVALID_HANDLE);
    }
    return error;
}

// The kernel-side stream of an open that failed and could not end it; raises a refusal.
void DataStreamKithara::endLeftKernelStream(SharedData* sd)
{
    if (!m_kernelStreamLeft) {
        return;
    }
    const KSError error = exitKernelStream(sd);
    if (!endedOrAbsent(error)) {
        raiseKsError(error, exitCommand);
    }
    m_kernelStreamLeft = false;
}

void DataStreamKithara::close()
{
    DeviceControl::Call call(*m_control);
    closeLocked();
}

// A refused step raises its error and leaves the stream open (stopped), so that the close can
// be repeated: the kernel-side stream still exists then.
void DataStreamKithara::closeLocked()
{
    if (getState() == QVI_STREAM_CLOSED && !m_kernelStreamLeft) {
        return;
    }
    if (getState() == QVI_STREAM_ACQUIRING) {
        DataStreamBase::stopAcquisition();
    }
    SharedData* sd = mapBlock();
    if (sd == nullptr) {
        throw InvalidStateException("Shared memory is not available!");
    }
    if (getState() == QVI_STREAM_CLOSED) {
        endLeftKernelStream(sd);
        return;
    }
    if (const KSError error = exitKernelStream(sd); !endedOrAbsent(error)) {
        raiseKsError(error, exitCommand);
    }
    setState(QVI_STREAM_CLOSED);
}

void DataStreamKithara::setStreamParameter(uint64_t value)
{
    DeviceControl::Call call(*m_control);
    checkNotDetached();
    switch (getState()) {
    case QVI_STREAM_ACQUIRING:
        return;
    case QVI_STREAM_OPEN:
        closeLocked();
        m_streamParameter.store(value);
        openLocked();
        return;
    default:
        m_streamParameter.store(value);
    }
}

void DataStreamKithara::startAcquisition()
{
    DeviceControl::Call call(*m_control);
    checkNotDetached();
    DataStreamBase::startAcquisition();
}

void DataStreamKithara::stopAcquisition()
{
    DeviceControl::Call call(*m_control);
    DataStreamBase::stopAcquisition();
}

// A restart while acquiring ends the acquisition before it: its handlers are stopped before the
// new ones serve, and whatever wake-up they still take is handed on to the new ones. A start
// whose handlers cannot all be made leaves the acquisition before it whole.
void DataStreamKithara::onStartAcquisition()
{
    if (getState() == QVI_STREAM_CLOSED) {
        throw InvalidStateException("Data stream not open!");
    }
    SharedData* sd = mapBlock();
    if (sd == nullptr) {
        throw InvalidStateException("Shared memory not available!");
    }
    const bool restart = getState() == QVI_STREAM_ACQUIRING;
    if (!restart) {
        // What the library handed over as the last acquisition stopped is none of this one's.
        discardImagePipe(sd);
    }
    SharedFields::StopFlag::store(*sd, 0);
    const uint64_t acquisition = reserveAcquisition();
    Handlers next;
    try {
        next = makeHandlers(sd, acquisition);
    } catch (...) {
        // A stream that does not acquire runs no handler.
        if (!restart) {
            SharedFields::StopFlag::store(*sd, 1);
        }
        throw;
    }
    endHandlers(m_handlers);
    openQueue(acquisition);
    m_gate->setAcquisition(acquisition);
    m_handlers = std::move(next);
    for (KitharaEventHandler* handler :
         {m_handlers.newImage.get(), m_handlers.drop.get(), m_handlers.streamError.get()}) {
        handler->serve();
    }
    setState(QVI_STREAM_ACQUIRING);
}

DataStreamKithara::Handlers DataStreamKithara::makeHandlers(SharedData* sd, uint64_t acquisition)
{
    const auto make = [this, sd, acquisition](
                          uint32_t event, void (DataStreamKithara::*callback)(DeliveryGate&, SharedData*, uint64_t)) {
        return std::make_unique<KitharaEventHandler>(event, 0, m_sharedMemHandle, gated(acquisition, callback, sd),
                                                     std::function<void()>(), KitharaEventHandler::Start::held);
    };
    Handlers made;
    try {
        made.newImage = make(sd->hNewImageEvent, &DataStreamKithara::onNewImage);
        made.drop = make(sd->hImageDropEvent, &DataStreamKithara::onImageDrop);
        made.streamError = make(sd->hStreamErrorEvent, &DataStreamKithara::onStreamError);
    } catch (...) {
        // Held, they have served nothing; joined once the control mutex is free.
        endHandlers(made);
        throw;
    }
    return made;
}

// The handler keeps the gate and the block, never the stream itself: the callback reaches the
// stream only through a pass, which the stream's destruction waits for.
KitharaEventHandler::Callback
DataStreamKithara::gated(uint64_t acquisition,
                         void (DataStreamKithara::*callback)(DeliveryGate&, SharedData*, uint64_t), SharedData* sd)
{
    return [this, callback, sd, acquisition, gate = m_gate, block = m_block] {
        const DeliveryGate::Pass pass = gate->enter(acquisition);
        if (pass) {
            (this->*callback)(*gate, sd, acquisition);
        }
        return static_cast<bool>(pass);
    };
}

// No frame and no event of the acquisition from now on; a callback waiting for the pass gives
// up. The handlers are stopped first: a callback refused from now on is one of a stopped handler.
void DataStreamKithara::endAcquisition()
{
    endHandlers(m_handlers);
    closeQueue();
    m_gate->setAcquisition(0);
}

// The handlers are only ended here; they are joined once the control mutex is free, since a
// listener in one of their callbacks may be waiting for it. The queue closes with them, so a
// handler drops the rest of the batch it is delivering instead of holding the stop up.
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
    endAcquisition();
    discardImagePipe(sd);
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

void DataStreamKithara::discardImagePipe(SharedData* sd)
{
    std::vector<KSCameraImage> discarded;
    readImagePipe(sd, discarded);
}

// Runs with the pass. A listener may stop, restart or destroy the stream: once the acquisition
// is no longer current the rest of the batch is dropped, and once the stream is detached
// nothing of it is touched any more.
void DataStreamKithara::onNewImage(DeliveryGate& gate, SharedData* sd, uint64_t acquisition)
{
    std::vector<KSCameraImage> entries;
    if (readImagePipe(sd, entries) != QVI_ERR_SUCCESS) {
        return;
    }
    for (const KSCameraImage& entry : entries) {
        if (entry.status != KSCameraImageValid) {
            continue;
        }
        if (!pushFrame(std::make_shared<KitharaFrame>(entry), acquisition)) {
            return;
        }
        fire(gate, QVI_EVT_NEWIMAGEDATA);
        if (!gate.isCurrent(acquisition)) {
            return;
        }
    }
}

void DataStreamKithara::onImageDrop(DeliveryGate& gate, SharedData* sd, uint64_t)
{
    const std::optional<SharedCounters> read = SharedFields::readCounters(*sd, countersReadLimit);
    if (!read) {
        // The next drop event carries the totals again.
        printLine(std::string("Error: image drop event: ") + countersBusyMessage + "\n");
        return;
    }
    const SharedCounters& counters = *read;
    ImageDropPayload payload{};
    payload.framesDropped = static_cast<uint32_t>(counters.framesDropped);
    payload.framesUnderrun = static_cast<uint32_t>(counters.framesUnderrun);
    m_module.setEventData(QVI_EVT_STREAMEVENT, payload);
    fire(gate, QVI_EVT_STREAMEVENT);
}

void DataStreamKithara::onStreamError(DeliveryGate& gate, SharedData* sd, uint64_t)
{
    const uint32_t code = SharedDataErrors::streamErrorCode(*sd);
    printKsError(code, "DataStreamKithara::KitharaEventHandler::callback", "Received data stream error event!");
    StreamErrorPayload payload{};
    payload.kind = StreamErrorPayload::streamErrorKind;
    payload.errorCode = code;
    m_module.setEventData(QVI_EVT_STREAMEVENT, payload);
    fire(gate, QVI_EVT_STREAMEVENT);
}

// The listeners after one that destroyed the stream are not handed the stream.
void DataStreamKithara::fire(DeliveryGate& gate, int32_t type)
{
    m_module.fireEvent(type, this, gate);
}

StreamStatistics DataStreamKithara::getStatistics()
{
    StreamStatistics statistics{};
    if (SharedData* sd = mapBlock()) {
        const std::optional<SharedCounters> read = SharedFields::readCounters(*sd, countersReadLimit);
        if (!read) {
            throw BusyException(countersBusyMessage);
        }
        const SharedCounters& counters = *read;
        statistics.framesUnderrun = counters.framesUnderrun;
        statistics.framesDropped = counters.framesDropped;
        statistics.framesAcquired = counters.framesAcquired;
        statistics.networkPacketsOK = counters.networkPacketsOK;
        statistics.networkPacketsError = counters.networkPacketsError;
    }
    return statistics;
}

} // namespace QVI
