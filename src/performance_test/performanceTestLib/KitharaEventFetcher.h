// The listener of the real-time path: drains the data stream's frames, prints a progress line
// about once a second and reports drops, skips, stream errors and camera errors.
#pragma once

#include "Interval.h"
#include "console/ConsoleWriter.h"
#include "transport_kithara/ModuleInterface.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace QVI {
class DataStreamInterface;
}

namespace Util {

// Dropped-frame count of the last drop event seen by any listener; tells a new drop from a
// repeated (skip) event.
extern std::atomic<uint32_t> lastDroppedCount;

// The progress line: "Image <id>|FPS:<fps>|FDROP:<dropped>|S:<rate>GBi/s".
std::string progressLine(int64_t frameId, double fps, uint64_t framesDropped, double gbitRate);
// Data rate in GBit/s of images of height x linePitch bytes at fps images per second.
double dataRateGbit(uint32_t height, uint32_t linePitch, double fps);

// Prints through the console writer only: the transport's handler threads never wait for a
// console that is not read. The writer must outlive every event the listener can still receive.
class EventFetcher : public QVI::IEventListener {
public:
    explicit EventFetcher(QV::Console::ConsoleWriter& console) : m_console(console) {}
    ~EventFetcher() override = default;

    void onEvent(int32_t type, QVI::ModuleInterface* sender, void* context) override;

    // Rate fields: touched by new-image events only, which come from one handler thread.
    QV::PerformanceTest::Interval printInterval;
    double fps = 0.0;
    double eventCount = 0.0;
    QV::PerformanceTest::Interval rateInterval;

private:
    void onNewImage(QVI::ModuleInterface* sender);
    void drainFrames(QVI::DataStreamInterface& stream);
    void onDeviceError(QVI::ModuleInterface* sender);
    void onStreamEvent(QVI::ModuleInterface* sender);

    QV::Console::ConsoleWriter& m_console;
};

} // namespace Util
