#include "GevKernelLibrary.h"

#include "gev_kernel_block/SharedCounters.h"
#include "gev_kernel_block/SharedData.h"
#include "text/FixedText.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace KsSim {

namespace {

// What the library keeps for each device block between its init and exit functions.
struct CameraContext {
    uint64_t id = 0;             // what the camera's error receiver is given to find it by
    std::shared_ptr<void> block; // keeps the block alive while the stream thread writes to it
    SharedData* sd = nullptr;
    KSHandle hCamera = KS_INVALID_HANDLE;
    KSHandle hStream = KS_INVALID_HANDLE;
    std::mutex streamMutex; // counters, pipe and stream errors
    uint64_t lastDropped = 0;
    uint64_t lastUnderrun = 0;
    uint64_t skipped = 0; // frames the pipe had no room for
    uint32_t streamErrors = 0;
    std::mutex cameraMutex; // camera errors
    uint32_t cameraErrors = 0;
};

// The library's own state. A camera's stream thread may still hand a frame over while the
// process exits, after the program's statics are gone: the state is never destroyed, so it
// lives as long as its last user, as the runtime does.
struct LibraryState {
    std::mutex mutex;
    std::map<const SharedData*, std::shared_ptr<CameraContext>> contexts;
    uint64_t lastContextId = 0;
};

LibraryState& library()
{
    static LibraryState* const state = new LibraryState;
    return *state;
}

// The context that an error receiver was given, while its camera is open. The camera may report
// an error while the exit function closes it; the callback then holds the context, so that the
// context outlives it.
std::shared_ptr<CameraContext> contextById(uint64_t id)
{
    LibraryState& state = library();
    std::lock_guard lock(state.mutex);
    for (const auto& [sd, ctx] : state.contexts) {
        if (ctx->id == id) {
            return ctx;
        }
    }
    return nullptr;
}

void writeStreamError(CameraContext& ctx, KSError code)
{
    const auto index = static_cast<int8_t>(ctx.streamErrors++ % SharedDataErrors::entryCount);
    SharedDataErrors::writeStreamError(*ctx.sd, index, code);
    kernelSetEvent(ctx.sd->hStreamErrorEvent);
}

void onCameraError(void* context, KSError code)
{
    const std::shared_ptr<CameraContext> found = contextById(reinterpret_cast<uintptr_t>(context));
    if (!found) {
        return; // the camera closed meanwhile
    }
    CameraContext& ctx = *found;
    std::lock_guard lock(ctx.cameraMutex);
    const auto index = static_cast<int8_t>(ctx.cameraErrors++ % SharedDataErrors::entryCount);
    SharedDataErrors::writeCameraError(*ctx.sd, index, code);
    kernelSetEvent(ctx.sd->hCameraErrorEvent);
}

KSCameraImage describe(const KSCameraFrame& frame)
{
    KSCameraImage image{};
    image.status = KSCameraImageValid;
    image.timestampNs = frame.timestampNs;
    image.dataSize = frame.dataSize;
    image.frameId = frame.frameId;
    image.auxiliaryValue = frame.timestampNs;
    image.packetsError = frame.packetsError;
    image.linePitch = frame.linePitch;
    image.pixelFormat = frame.pixelFormat;
    image.width = frame.width;
    image.height = frame.height;
    return image;
}

// Hands one frame over through the pipe; a full pipe skips it (an under-run).
void handOver(CameraContext& ctx, const KSCameraFrame& frame)
{
    SharedData& sd = *ctx.sd;
    const KSCameraImage image = describe(frame);
    uint32_t put = 0;
    if (kernelPutPipe(SharedFields::OutputImagePipe::load(sd), &image, 1, &put, 0) == KS_OK) {
        kernelSetEvent(sd.hNewImageEvent);
    } else {
        ++ctx.skipped;
    }
    if (frame.packetsError != 0) {
        writeStreamError(ctx, KSERROR_INCOMPLETE_FRAME);
    }
}

// Publishes the stream's counters; false when the stream gives none.
bool updateCounters(CameraContext& ctx, uint64_t& dropped, uint64_t& underrun)
{
    KSCameraStreamStatistics statistics{};
    statistics.structSize = sizeof(statistics);
    if (KS_getCameraStreamStatistics(ctx.hStream, &statistics, 0) != KS_OK) {
        return false;
    }
    dropped = statistics.framesDropped;
    underrun = statistics.framesUnderrun + ctx.skipped;
    SharedCounters counters;
    counters.networkPacketsOK = statistics.packetsOk;
    counters.networkPacketsError = statistics.packetsError;
    counters.framesAcquired = statistics.framesAcquired - std::min(ctx.skipped, statistics.framesAcquired);
    counters.framesDropped = dropped;
    counters.framesUnderrun = underrun;
    SharedFields::writeCounters(*ctx.sd, counters);
    return true;
}

void onFrame(void* context, const KSCameraFrame* frame)
{
    auto& ctx = *static_cast<CameraContext*>(context);
    std::lock_guard lock(ctx.streamMutex);
    if (frame != nullptr && SharedFields::StopFlag::load(*ctx.sd) == 0) {
        handOver(ctx, *frame);
    }
    uint64_t dropped = 0;
    uint64_t underrun = 0;
    if (!updateCounters(ctx, dropped, underrun)) {
        return;
    }
    // The counters are in the block before the program is told.
    if (dropped != ctx.lastDropped || underrun != ctx.lastUnderrun) {
        ctx.lastDropped = dropped;
        ctx.lastUnderrun = underrun;
        kernelSetEvent(ctx.sd->hImageDropEvent);
    }
}

// The camera's close also ends a stream whose own close the runtime refused; the stream's
// handle is forgotten only once no frame of it can come any more.
void closeContext(CameraContext& ctx)
{
    if (ctx.hStream != KS_INVALID_HANDLE) {
        KS_closeCameraStream(ctx.hStream, 0);
    }
    KS_setCameraErrorReceiver(ctx.hCamera, nullptr, nullptr, 0);
    kernelCloseCamera(ctx.hCamera, 0);
    ctx.hStream = KS_INVALID_HANDLE;
}

// The camera's events go with it. A handler of the program still waiting on one is woken and
// told so by its wait; handles are not reused, so it never waits on another camera's event.
void closeEvents(SharedData& sd)
{
    for (KSHandle* event : {&sd.hNewImageEvent, &sd.hImageDropEvent, &sd.hStreamErrorEvent, &sd.hCameraErrorEvent}) {
        if (*event != KS_INVALID_HANDLE) {
            kernelCloseEvent(*event);
            *event = KS_INVALID_HANDLE;
        }
    }
}

KSError createEvents(SharedData& sd)
{
    KSHandle events[4] = {};
    for (auto& event : events) {
        if (const KSError error = KS_createEvent(&event, nullptr, 0); error != KS_OK) {
            for (const KSHandle created : events) {
                if (created != KS_INVALID_HANDLE) {
                    kernelCloseEvent(created);
                }
            }
            return error;
        }
    }
    sd.hNewImageEvent = events[0];
    sd.hImageDropEvent = events[1];
    sd.hStreamErrorEvent = events[2];
    sd.hCameraErrorEvent = events[3];
    return KS_OK;
}

KSError initFunctionCamera(void* pArgs, void* /*pContext*/)
{
    auto* sd = static_cast<SharedData*>(pArgs);
    if (sd == nullptr) {
        return KSERROR_INVALID_PARAMETER;
    }
    LibraryState& state = library();
    std::lock_guard lock(state.mutex);
    if (state.contexts.count(sd) != 0) {
        return KSERROR_DEVICE_IN_USE;
    }
    char cameraId[sizeof(sd->cameraId)];
    QV::copyText(cameraId, QV::fieldText(sd->cameraId));
    auto ctx = std::make_shared<CameraContext>();
    ctx->id = ++state.lastContextId;
    ctx->block = retainSharedBlock(sd);
    ctx->sd = sd;
    KSHandle hCamera = KS_INVALID_HANDLE;
    if (const KSError error = KS_openCamera(&hCamera, sd->hAdapter, cameraId, 0); error != KS_OK) {
        return error;
    }
    if (const KSError error = createEvents(*sd); error != KS_OK) {
        kernelCloseCamera(hCamera, 0);
        return error;
    }
    ctx->hCamera = hCamera;
    KS_setCameraErrorReceiver(hCamera, onCameraError, reinterpret_cast<void*>(static_cast<uintptr_t>(ctx->id)), 0);
    SharedFields::CameraErrorIndex::store(*sd, 0);
    SharedFields::StreamErrorIndex::store(*sd, 0);
    sd->hCamera = hCamera;
    state.contexts.emplace(sd, std::move(ctx));
    return KS_OK;
}

KSError exitFunctionCamera(void* pArgs, void* /*pContext*/)
{
    auto* sd = static_cast<SharedData*>(pArgs);
    std::shared_ptr<CameraContext> ctx;
    {
        LibraryState& state = library();
        std::lock_guard lock(state.mutex);
        const auto it = state.contexts.find(sd);
        if (it == state.contexts.end()) {
            return KSERROR_DEVICE_NOT_OPEN;
        }
        ctx = std::move(it->second);
        state.contexts.erase(it);
    }
    closeContext(*ctx);
    {
        // An error the camera reported as it closed may still be signalling.
        std::scoped_lock lock(ctx->streamMutex, ctx->cameraMutex);
        closeEvents(*sd);
    }
    sd->hCamera = KS_INVALID_HANDLE;
    return KS_OK;
}

KSError initFunctionDataStream(void* pArgs, void* /*pContext*/)
{
    auto* sd = static_cast<SharedData*>(pArgs);
    LibraryState& state = library();
    std::lock_guard lock(state.mutex);
    const auto it = state.contexts.find(sd);
    if (it == state.contexts.end()) {
        return KSERROR_DEVICE_NOT_OPEN;
    }
    CameraContext& ctx = *it->second;
    if (ctx.hStream != KS_INVALID_HANDLE) {
        return KSERROR_DEVICE_IN_USE;
    }
    if (sd->bufferCount == 0) {
        return KSERROR_INVALID_PARAMETER;
    }
    KSHandle hStream = KS_INVALID_HANDLE;
    if (const KSError error = KS_createCameraStream(&hStream, ctx.hCamera, sd->bufferCount, onFrame, &ctx, 0);
        error != KS_OK) {
        return error;
    }
    ctx.hStream = hStream;
    ctx.lastDropped = ctx.lastUnderrun = ctx.skipped = 0;
    SharedFields::DataStream::store(*sd, hStream);
    return KS_OK;
}

KSError exitFunctionDataStream(void* pArgs, void* /*pContext*/)
{
    auto* sd = static_cast<SharedData*>(pArgs);
    LibraryState& state = library();
    std::lock_guard lock(state.mutex);
    const auto it = state.contexts.find(sd);
    if (it == state.contexts.end() || it->second->hStream == KS_INVALID_HANDLE) {
        return KSERROR_DEVICE_NOT_OPEN;
    }
    CameraContext& ctx = *it->second;
    // A stream the runtime refuses to close goes on delivering into its pipe: both stay, and the
    // refusal is the exit's.
    if (const KSError error = KS_closeCameraStream(ctx.hStream, 0); error != KS_OK && error != KSERROR_INVALID_HANDLE) {
        return error;
    }
    ctx.hStream = KS_INVALID_HANDLE;
    // The pipe of a closed stream goes with it; the next open creates a new one.
    if (const KSHandle pipe = SharedFields::OutputImagePipe::load(*sd); pipe != KS_INVALID_HANDLE) {
        kernelDeletePipe(pipe);
        SharedFields::OutputImagePipe::store(*sd, KS_INVALID_HANDLE);
    }
    return KS_OK;
}

void unload()
{
    std::map<const SharedData*, std::shared_ptr<CameraContext>> contexts;
    {
        LibraryState& state = library();
        std::lock_guard lock(state.mutex);
        contexts.swap(state.contexts);
    }
    for (auto& [sd, ctx] : contexts) {
        closeContext(*ctx);
    }
}

} // namespace

const KernelLibrary& gevKernelLibrary()
{
    static const KernelLibrary library{
        GevKernel::libraryName,
        {
            {GevKernel::initCamera, initFunctionCamera},
            {GevKernel::exitCamera, exitFunctionCamera},
            {GevKernel::initDataStream, initFunctionDataStream},
            {GevKernel::exitDataStream, exitFunctionDataStream},
        },
        unload,
    };
    return library;
}

} // namespace KsSim
