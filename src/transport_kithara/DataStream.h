// The image data stream of an open device: set up in the kernel-side library on the device's
// shared block, it drains the library's descriptor pipe into a frame queue and fires
// new-image, drop and stream-error events.
#pragma once

#include "DeliveryGate.h"
#include "DeviceBlock.h"
#include "DeviceControl.h"
#include "KitharaEventHandler.h"
#include "Module.h"
#include "gev_kernel_block/SharedData.h"
#include "transport_kithara/DataStreamInterface.h"
#include "transport_kithara/Frame.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace QVI {

// The id, name and value that describe the only stream of a device.
DataStreamInfo makeDataStreamInfo(const char* id, const char* name, uint32_t value);

class DataStreamBase : public ModuleForwarder<DataStreamInterface> {
public:
    explicit DataStreamBase(const DataStreamInfo& info);

    bool isOpen() override;
    void setStreamParameter(uint64_t value) override;
    std::shared_ptr<Frame> popFrame() override;
    void startAcquisition() override;
    // Drops the queued frames, then stops (onStopAcquisition).
    void stopAcquisition() override;
    uint32_t getState() override;
    StreamStatistics getStatistics() override;

    virtual uint64_t getBufferCount() = 0;
    virtual uint64_t getStreamParameter() = 0;

protected:
    virtual void onStartAcquisition() = 0;
    virtual void onStopAcquisition() = 0;

    void setState(uint32_t state) { m_state.store(state); }

    // The frame queue serves one acquisition at a time, named by a number that reserving gives
    // and opening makes the queue's. Closing it empties it and ends that acquisition: a handler
    // still finishing a callback of it queues nothing more, also not into the next acquisition.
    uint64_t reserveAcquisition();
    void openQueue(uint64_t acquisition);
    void closeQueue();
    // Queues a frame of the acquisition; false once that acquisition has ended.
    bool pushFrame(std::shared_ptr<Frame> frame, uint64_t acquisition);

private:
    void clearQueue();

    std::atomic<uint32_t> m_state{QVI_STREAM_CLOSED};
    std::mutex m_queueMutex;
    std::deque<std::shared_ptr<Frame>> m_queue;
    uint64_t m_acquisition = 0;     // the open acquisition's number, 0 while none (queue lock)
    uint64_t m_lastAcquisition = 0; // the number given last (queue lock)
};

class DataStreamKithara : public DataStreamBase {
public:
    // The id and name of a device's one data stream, as the stream and the device's list name it.
    static constexpr const char* streamId = "DS0";

    // A stream on a block that is not its own to keep; nothing else serialises its control.
    DataStreamKithara(uint32_t deviceBlockHandle, uint32_t bufferCount, uint64_t streamParameter);
    // A stream made by a device, under the device's control mutex: its control calls are
    // serialised with the device's, the device closes it first, and it keeps the device's block
    // for as long as it lives.
    DataStreamKithara(std::shared_ptr<DeviceBlock> deviceBlock, uint32_t bufferCount, uint64_t streamParameter,
                      std::shared_ptr<DeviceControl> control);
    ~DataStreamKithara() override;
    DataStreamKithara(const DataStreamKithara&) = delete;
    DataStreamKithara& operator=(const DataStreamKithara&) = delete;

    void open() override;
    void close() override;
    void setStreamParameter(uint64_t value) override;
    void startAcquisition() override;
    void stopAcquisition() override;
    void releaseFrame(std::shared_ptr<Frame> frame) override;
    StreamStatistics getStatistics() override;
    uint64_t getBufferCount() override;
    uint64_t getStreamParameter() override;
    // The kernel-side data stream's handle from the block; 0 when none.
    uint64_t nativeHandle() override;

    // close() for a caller that holds the control mutex: the device closing its streams.
    void closeLocked();

protected:
    void onStartAcquisition() override;
    void onStopAcquisition() override;

private:
    void openLocked();
    // Control calls that would set something up refuse a stream that is being destroyed.
    void checkNotDetached() const;
    SharedData* mapBlock();
    // The three handlers of an acquisition, made held; none when one of them cannot be made.
    struct Handlers {
        std::unique_ptr<KitharaEventHandler> newImage;
        std::unique_ptr<KitharaEventHandler> drop;
        std::unique_ptr<KitharaEventHandler> streamError;
    };
    Handlers makeHandlers(SharedData* sd, uint64_t acquisition);
    void endHandlers(Handlers& handlers);
    // A callback of the acquisition that runs with the gate's pass only (DeliveryGate).
    KitharaEventHandler::Callback gated(uint64_t acquisition,
                                        void (DataStreamKithara::*callback)(DeliveryGate&, SharedData*, uint64_t),
                                        SharedData* sd);
    void endAcquisition();
    KSError exitKernelStream(SharedData* sd);
    void endLeftKernelStream(SharedData* sd);
    void onNewImage(DeliveryGate& gate, SharedData* sd, uint64_t acquisition);
    void onImageDrop(DeliveryGate& gate, SharedData* sd, uint64_t acquisition);
    void onStreamError(DeliveryGate& gate, SharedData* sd, uint64_t acquisition);
    void fire(DeliveryGate& gate, int32_t type);
    static qviErr readImagePipe(SharedData* sd, std::vector<KSCameraImage>& entries);
    static void discardImagePipe(SharedData* sd);

    const uint32_t m_sharedMemHandle;
    const std::shared_ptr<DeviceBlock> m_block; // null for a stream on a block it does not keep
    std::vector<KSCameraImage> m_buffers;
    std::atomic<uint64_t> m_streamParameter;
    Handlers m_handlers;
    // A kernel-side stream that a failed open could not end (control mutex).
    bool m_kernelStreamLeft = false;
    // What the handlers hold instead of the stream; its events come one at a time through it,
    // also when a restarted acquisition's handler starts while the one before it is still in a
    // callback.
    const std::shared_ptr<DeliveryGate> m_gate = std::make_shared<DeliveryGate>();
    const std::shared_ptr<DeviceControl> m_control;
};

} // namespace QVI
