// The flat calls of SphinxLib over the stand-in's library state.
#include "SphinxLibrary.h"

#include <SphinxLib.h>

#include <memory>
#include <new>

using namespace SphinxLib;
using SphinxSim::SphinxCamera;
using SphinxSim::SphinxLibrary;

namespace {

// No exception crosses the library's interface: its callers test statuses and cannot catch one.
template <typename Op>
SphinxStatus guarded(Op&& op) noexcept
{
    try {
        return op();
    } catch (const std::bad_alloc&) {
        // Must stand before the catch-all, which would otherwise answer STATUS_ERROR for a failed
        // allocation.
        return STATUS_CANNOT_ALLOC_MEMORY;
    } catch (...) {
        // The exception's text is lost here and the caller sees only the status. Letting it pass
        // would end the process, since guarded is noexcept.
        return STATUS_ERROR;
    }
}

// Runs op on the open camera; a fault set for the call, an unknown camera or a null pointer
// answer their status first.
template <typename Op>
SphinxStatus onCamera(const char* call, uint8_t camera, bool pointersValid, Op&& op) noexcept
{
    return guarded([&] {
        SphinxLibrary& library = SphinxLibrary::instance();
        // Asked before the camera and pointer tests, so a call is counted even when one of them
        // refuses it, and a set fault answers even for a camera number that is not open. Any
        // non-zero status counts as a fault.
        if (const SphinxStatus fault = library.callStatus(call)) {
            return fault;
        }
        // Holding a shared_ptr copy keeps the camera object alive until op returns, even when
        // another thread closes the same number meanwhile. A call already running can therefore
        // finish on a camera the library no longer lists.
        const std::shared_ptr<SphinxCamera> open = library.camera(camera);
        if (!open) {
            // The type is spelled out because the returns of a lambda without a declared return
            // type must all have the same type, here SphinxStatus.
            return SphinxStatus{STATUS_CAMERA_NOT_INIT};
        }
        // Tested after the lookup, so the order decides the answer: for a null value,
        // GEVGetFeatureInteger answers STATUS_CAMERA_NOT_INIT while camera 3 is closed and
        // STATUS_INVALID_PARAMETER once it is open.
        if (!pointersValid) {
            return SphinxStatus{STATUS_INVALID_PARAMETER};
        }
        return SphinxStatus{op(*open)};
    });
}

} // namespace

// Goes through guarded and not onCamera, which would refuse a number that is not open yet. It
// keeps onCamera's order, with the fault first and the pointer after it. The last argument is
// ignored.
SphinxStatus GEVInit(uint8_t camera, const SphinxCameraConnection* connection, SphinxLogCallback log, void* logContext,
                     uint8_t)
{
    return guarded([&] {
        SphinxLibrary& library = SphinxLibrary::instance();
        if (const SphinxStatus fault = library.callStatus("GEVInit")) {
            return fault;
        }
        if (connection == nullptr) {
            return SphinxStatus{STATUS_INVALID_PARAMETER};
        }
        return library.open(camera, *connection, log, logContext);
    });
}

// Calls the library instead of a camera, because the library holds the map of open cameras. With a
// fault set, close is not reached and the camera stays open under its number.
SphinxStatus sphinxCloseCamera(uint8_t camera)
{
    return guarded([&] {
        SphinxLibrary& library = SphinxLibrary::instance();
        if (const SphinxStatus fault = library.callStatus("sphinxCloseCamera")) {
            return fault;
        }
        return library.close(camera);
    });
}

// Needs no camera number and so no open camera. The four numeric arguments are ignored, so what a
// caller passes there does not change the result.
SphinxStatus GEVDiscovery(SphinxDiscoveryList* list, uint32_t, uint32_t, uint32_t, uint16_t)
{
    return guarded([&] {
        SphinxLibrary& library = SphinxLibrary::instance();
        if (const SphinxStatus fault = library.callStatus("GEVDiscovery")) {
            return fault;
        }
        if (list == nullptr) {
            return SphinxStatus{STATUS_INVALID_PARAMETER};
        }
        return library.discover(*list);
    });
}

SphinxStatus GEVAcquisitionStart(uint8_t camera, uint32_t)
{
    // Passing true means there is no pointer to test, which leaves the fault and the open camera
    // as the only conditions. The second argument of the call is ignored.
    return onCamera("GEVAcquisitionStart", camera, true, [](SphinxCamera& c) { return c.startAcquisition(); });
}

SphinxStatus GEVAcquisitionStop(uint8_t camera)
{
    return onCamera("GEVAcquisitionStop", camera, true, [](SphinxCamera& c) { return c.stopAcquisition(); });
}

SphinxStatus GEVInitFilterDriver(uint8_t camera)
{
    return onCamera("GEVInitFilterDriver", camera, true, [](SphinxCamera& c) { return c.initFilterDriver(); });
}

SphinxStatus sphinxCloseFilterDriver(uint8_t camera)
{
    return onCamera("sphinxCloseFilterDriver", camera, true, [](SphinxCamera& c) { return c.closeFilterDriver(); });
}

// A null callback is refused with STATUS_INVALID_PARAMETER, so this call cannot be used to take a
// callback away.
SphinxStatus sphinxOpenMessageChannel(uint8_t camera, SphinxMessageCallback callback)
{
    return onCamera("sphinxOpenMessageChannel", camera, callback != nullptr,
                    [&](SphinxCamera& c) { return c.openMessageChannel(callback); });
}

SphinxStatus GEVGetFeatureInteger(uint8_t camera, const char* name, int64_t* value)
{
    // The pointer tests are worked out before onCamera runs, but *value is formed only inside the
    // lambda, once they have passed. Moving the dereference out of the lambda would use a null
    // pointer before it is refused.
    return onCamera("GEVGetFeatureInteger", camera, name != nullptr && value != nullptr,
                    [&](SphinxCamera& c) { return c.getInteger(name, *value); });
}

SphinxStatus sphinxSetFeatureInteger(uint8_t camera, const char* name, int64_t value)
{
    return onCamera("sphinxSetFeatureInteger", camera, name != nullptr,
                    [&](SphinxCamera& c) { return c.setInteger(name, value); });
}

SphinxStatus sphinxEnablePacketResend(uint8_t camera, uint32_t)
{
    return onCamera("sphinxEnablePacketResend", camera, true, [](SphinxCamera& c) { return c.enablePacketResend(); });
}

SphinxStatus GEVGetFeatureParameter(uint8_t camera, const char* name, SphinxFeatureParameter* parameter)
{
    return onCamera("GEVGetFeatureParameter", camera, name != nullptr && parameter != nullptr,
                    [&](SphinxCamera& c) { return c.getParameter(name, *parameter); });
}

// No buffer size is passed, so text must have room for whatever getString writes; only null can be
// caught here.
SphinxStatus GEVGetFeatureString(uint8_t camera, const char* name, char* text)
{
    return onCamera("GEVGetFeatureString", camera, name != nullptr && text != nullptr,
                    [&](SphinxCamera& c) { return c.getString(name, text); });
}

SphinxStatus GEVGetFeatureBoolean(uint8_t camera, const char* name, uint32_t* value)
{
    return onCamera("GEVGetFeatureBoolean", camera, name != nullptr && value != nullptr,
                    [&](SphinxCamera& c) { return c.getBoolean(name, *value); });
}

SphinxStatus sphinxGetFeatureFloat(uint8_t camera, const char* name, double* value)
{
    return onCamera("sphinxGetFeatureFloat", camera, name != nullptr && value != nullptr,
                    [&](SphinxCamera& c) { return c.getFloat(name, *value); });
}

SphinxStatus sphinxSetFeatureFloat(uint8_t camera, const char* name, double value)
{
    return onCamera("sphinxSetFeatureFloat", camera, name != nullptr,
                    [&](SphinxCamera& c) { return c.setFloat(name, value); });
}

SphinxStatus GEVSetHeartbeatRate(uint8_t camera, uint32_t rateMs)
{
    return onCamera("GEVSetHeartbeatRate", camera, true, [&](SphinxCamera& c) { return c.setHeartbeatRate(rateMs); });
}

SphinxStatus GEVGetHeartbeatRate(uint8_t camera, uint32_t* rateMs)
{
    return onCamera("GEVGetHeartbeatRate", camera, rateMs != nullptr,
                    [&](SphinxCamera& c) { return c.getHeartbeatRate(*rateMs); });
}

SphinxStatus GEVTestPacket(uint8_t camera, uint64_t* result)
{
    return onCamera("GEVTestPacket", camera, result != nullptr, [&](SphinxCamera& c) { return c.testPacket(*result); });
}

// Both outputs are required: one null pointer refuses the call and leaves the other output
// untouched.
SphinxStatus GEVGetFilterDriverVersion(uint8_t camera, uint8_t* major, uint8_t* minorAndSub)
{
    return onCamera("GEVGetFilterDriverVersion", camera, major != nullptr && minorAndSub != nullptr,
                    [&](SphinxCamera& c) { return c.filterDriverVersion(*major, *minorAndSub); });
}

SphinxStatus GEVSetChannelParameter(uint8_t camera, const SphinxChannelParameter* parameter)
{
    return onCamera("GEVSetChannelParameter", camera, parameter != nullptr,
                    [&](SphinxCamera& c) { return c.setChannelParameter(*parameter); });
}

SphinxStatus GEVOpenStreamChannel(uint8_t camera, uint32_t adapterIp, uint16_t port, uint32_t)
{
    return onCamera("GEVOpenStreamChannel", camera, true,
                    [&](SphinxCamera& c) { return c.openStreamChannel(adapterIp, port); });
}

SphinxStatus sphinxCloseStreamChannel(uint8_t camera)
{
    return onCamera("sphinxCloseStreamChannel", camera, true, [](SphinxCamera& c) { return c.closeStreamChannel(); });
}

SphinxStatus GEVInitXml(uint8_t camera)
{
    return onCamera("GEVInitXml", camera, true, [](SphinxCamera& c) { return c.initXml(); });
}

// Changes nothing on the camera, yet still goes through onCamera: the call is counted, can be made
// to fail, and answers STATUS_CAMERA_NOT_INIT for a number that is not open.
SphinxStatus GEVSetDetailedLog(uint8_t camera, uint32_t)
{
    return onCamera("GEVSetDetailedLog", camera, true, [](SphinxCamera&) { return SphinxStatus{STATUS_SUCCESS}; });
}

SphinxStatus GEVTestFindMaxPacketSize(uint8_t camera, uint16_t* result, uint16_t minimum, uint16_t maximum,
                                      uint16_t increment)
{
    // Only result is tested here. The bounds and the increment go on as given, so an increment of
    // 0 or a minimum above the maximum reaches findMaxPacketSize.
    return onCamera("GEVTestFindMaxPacketSize", camera, result != nullptr,
                    [&](SphinxCamera& c) { return c.findMaxPacketSize(*result, minimum, maximum, increment); });
}

SphinxStatus GEVSetBufferCount(uint8_t camera, uint16_t count)
{
    return onCamera("GEVSetBufferCount", camera, true, [&](SphinxCamera& c) { return c.setBufferCount(count); });
}

SphinxStatus GEVGetBufferCount(uint8_t camera, uint16_t* count)
{
    return onCamera("GEVGetBufferCount", camera, count != nullptr,
                    [&](SphinxCamera& c) { return c.getBufferCount(*count); });
}

SphinxStatus GEVGetImage(uint8_t camera, SphinxImageInfo* info, uint8_t* buffer)
{
    return onCamera("GEVGetImage", camera, info != nullptr && buffer != nullptr, [&](SphinxCamera& c) {
        // The time-out is read anew for each fetch and passed by value, so setImageTimeout affects
        // later fetches, not one already waiting.
        return c.getImage(*info, buffer, SphinxLibrary::instance().imageTimeout());
    });
}

SphinxStatus sphinxGetUserBufferImage(uint8_t camera, SphinxImageInfo* info, uint8_t* index)
{
    return onCamera("sphinxGetUserBufferImage", camera, info != nullptr && index != nullptr, [&](SphinxCamera& c) {
        return c.getUserBufferImage(*info, *index, SphinxLibrary::instance().imageTimeout());
    });
}

SphinxStatus sphinxRequeueUserBuffer(uint8_t camera, uint8_t index)
{
    return onCamera("sphinxRequeueUserBuffer", camera, true,
                    [&](SphinxCamera& c) { return c.requeueUserBuffer(index); });
}

SphinxStatus sphinxRegisterUserBuffer(uint8_t camera, uint16_t index, uint8_t* buffer, uint32_t size)
{
    // Index and size go on unchecked, a size of 0 included; only a null buffer is refused here.
    return onCamera("sphinxRegisterUserBuffer", camera, buffer != nullptr,
                    [&](SphinxCamera& c) { return c.registerUserBuffer(index, buffer, size); });
}

SphinxStatus sphinxReleaseUserBuffers(uint8_t camera)
{
    return onCamera("sphinxReleaseUserBuffers", camera, true, [](SphinxCamera& c) { return c.releaseUserBuffers(); });
}

SphinxStatus GEVSetPacketsOutOfOrder(uint8_t camera, uint8_t packets)
{
    return onCamera("GEVSetPacketsOutOfOrder", camera, true,
                    [&](SphinxCamera& c) { return c.setPacketsOutOfOrder(packets); });
}
