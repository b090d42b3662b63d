// The image data stream of an open device: a queue of received frames, given back once read,
// with the counters of the acquisition; it fires new-image and stream events.
#pragma once

#include "transport_kithara/Frame.h"
#include "transport_kithara/ModuleInterface.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace QVI {

struct DataStreamInfo {
    char id[512];
    char name[512];
    uint32_t value;
};
static_assert(offsetof(DataStreamInfo, name) == 512);
static_assert(offsetof(DataStreamInfo, value) == 1024);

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

} // namespace QVI
