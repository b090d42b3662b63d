// The image data stream of an open device: set up in the kernel-side library on the device's
// shared block, it drains the library's descriptor pipe into a frame queue and fires
// new-image, drop and stream-error events.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "Frame.h"
#include "KitharaEventHandler.h"
#include "Module.h"
#include "SharedData.h"

namespace QVI {

struct DataStreamInfo {
    char id[512];
    char name[512];
    uint32_t value;
};
static_assert(offsetof(DataStreamInfo, name) == 512);
static_assert(offsetof(DataStreamInfo, value) == 1024);

// The id, name and value that describe the only stream of a device.
DataStreamInfo makeDataStreamInfo(const char* id, const char* name, uint32_t value);

// The counters in the order of the camera SDK's statistics record.
struct StreamStatistics {
    uint64_t framesUnderrun;
    uint64_t framesDropped;
    uint64_t framesAcquired;
    uint64_t networkPacketsOK;
    uint64_t networkPacketsError;
};
static_assert(sizeof(StreamStatistics) == 40);
static_assert(offsetof(StreamStatistics, framesAcquired) == 16);
static_assert(offsetof(StreamStatistics, networkPacketsError) == 32);

// Stream states of getState.
constexpr uint32_t QVI_STREAM_CLOSED = 0;
constexpr uint32_t QVI_STREAM_OPEN = 1;
constexpr uint32_t QVI_STREAM_ACQUIRING = 2;

class DataStreamInterface : public virtual ModuleInterface {
public:
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual void setStreamParameter(uint64_t value) = 0;
    virtual std::shared_ptr<Frame> popFrame() = 0;
    virtual void releaseFrame(std::shared_ptr<Frame> frame) = 0;
    virtual void startAcquisition() = 0;
    virtual void stopAcquisition() = 0;
    virtual uint32_t getState() = 0;
    virtual StreamStatistics getStatistics() = 0;
};

class DataStreamBase : public DataStreamInterface {
public:
    explicit DataStreamBase(const DataStreamInfo& info);

    void registerEvent(int32_t type, std::shared_ptr<IEventListener> listener, void* context) override;
    void unregisterEvent(int32_t type, std::shared_ptr<IEventListener> listener) override;
    void getEventData(int32_t type, void** dataOut) override;
    uint32_t getModuleLevel() override;
    std::string getName() override;
    std::shared_ptr<FeatureManagerInterface> getFeatureManager() override;
    uint64_t nativeHandle() override;

    bool isOpen() override;
    void setStreamParameter(uint64_t value) override;
    std::shared_ptr<Frame> popFrame() override;
    void startAcquisition() override;
    void stopAcquisition() override;
    uint32_t getState() override;
    StreamStatistics getStatistics() override;

    virtual uint64_t getBufferCount() = 0;
    virtual uint64_t getStreamParameter() = 0;

protected:
    virtual void onStartAcquisition() = 0;
    virtual void onStopAcquisition() = 0;

    void setState(uint32_t state) { m_state.store(state); }
    // Queues a frame while the acquisition runs; false once it was stopped.
    bool pushFrame(std::shared_ptr<Frame> frame);
    Module& module() { return m_module; }

private:
    void closeQueue();

    std::atomic<uint32_t> m_state{QVI_STREAM_CLOSED};
    std::mutex m_queueMutex;
    std::deque<std::shared_ptr<Frame>> m_queue;
    // Guarded by the queue lock: frames are taken from the start of an acquisition until its
    // stop, so a handler that is still finishing a callback after the stop queues nothing.
    bool m_queueOpen = false;
    Module m_module;
};

class DataStreamKithara;

// The streams made on one device's block. Closing the device closes them first: their handlers
// read the block that the device's close frees.
class DataStreamSet {
public:
    void add(DataStreamKithara* stream);
    void remove(DataStreamKithara* stream);
    void closeAll();

private:
    std::mutex m_mutex;
    std::vector<DataStreamKithara*> m_streams;
};

class DataStreamKithara : public DataStreamBase {
public:
    DataStreamKithara(uint32_t deviceBlockHandle, uint32_t bufferCount, uint64_t streamParameter,
                      std::shared_ptr<DataStreamSet> deviceStreams = {});
    ~DataStreamKithara() override;
    DataStreamKithara(const DataStreamKithara&) = delete;
    DataStreamKithara& operator=(const DataStreamKithara&) = delete;

    void open() override;
    void close() override;
    void setStreamParameter(uint64_t value) override;
    void releaseFrame(std::shared_ptr<Frame> frame) override;
    StreamStatistics getStatistics() override;
    uint64_t getBufferCount() override;
    uint64_t getStreamParameter() override;
    // The kernel-side data stream's handle from the block; 0 when none.
    uint64_t nativeHandle() override;

protected:
    void onStartAcquisition() override;
    void onStopAcquisition() override;

private:
    SharedData* mapBlock();
    void startHandlers(SharedData* sd);
    void deleteHandlers();
    void exitKernelStream(SharedData* sd);
    void onNewImage(SharedData* sd);
    void onImageDrop(SharedData* sd);
    void onStreamError(SharedData* sd);
    static qviErr readImagePipe(SharedData* sd, std::vector<KSCameraImage>& entries);

    uint32_t m_sharedMemHandle;
    std::vector<KSCameraImage> m_buffers;
    uint64_t m_streamParameter;
    std::unique_ptr<KitharaEventHandler> m_newImageHandler;
    std::unique_ptr<KitharaEventHandler> m_dropHandler;
    std::unique_ptr<KitharaEventHandler> m_streamErrorHandler;
    EndedEventHandlers m_endedHandlers;
    std::shared_ptr<DataStreamSet> m_deviceStreams;
};

} // namespace QVI
