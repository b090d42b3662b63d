/*
 * Turns camera and stream events into console lines. onEvent sorts them by type: a new image
 * updates the frame rate and then empties the stream's queue, while device errors and stream
 * events become messages of their own. The rate and the progress line run on separate one-second
 * windows, so a line shows the rate of the last finished window.
 */
#include "KitharaEventFetcher.h"

#include "text/FixedText.h"
#include "transport_kithara/DataStreamInterface.h"
#include "transport_kithara/EventPayloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace Util {

// Shared by all listeners of the process. It starts at 0, so a first drop payload carrying 0 is
// reported as a skip.
std::atomic<uint32_t> lastDroppedCount{0};

namespace {

constexpr int64_t windowMilliseconds = 1000;

// The slot comes back through a void pointer and stays null when the call writes none.
QVI::EventData* eventSlot(QVI::ModuleInterface& sender, int32_t type)
{
    void* slot = nullptr;
    sender.getEventData(type, &slot);
    return static_cast<QVI::EventData*>(slot);
}

} // namespace

std::string progressLine(int64_t frameId, double fps, uint64_t framesDropped, double gbitRate)
{
    // Two decimals for both rates; the console stream's own format is left alone.
    return fmt::format("Image {}|FPS:{:.2f}|FDROP:{}|S:{:.2f}GBi/s", frameId, fps, framesDropped, gbitRate);
}

// The pitch is in bytes, hence the 8: 1080 lines of 5760 bytes at 30 fps give 1.492992, in units
// of 1e9 bits.
double dataRateGbit(uint32_t height, uint32_t linePitch, double fps)
{
    // In double: a 32-bit product of height and pitch would wrap for large images.
    return static_cast<double>(height) * static_cast<double>(linePitch) * fps * 8.0 / 1e9;
}

void EventFetcher::onEvent(int32_t type, QVI::ModuleInterface* sender, void*)
{
    if (sender == nullptr) {
        return;
    }
    switch (type) {
    case QVI::QVI_EVT_NEWIMAGEDATA:
        onNewImage(sender);
        break;
    case QVI::QVI_EVT_DEVICEERROR:
        onDeviceError(sender);
        break;
    case QVI::QVI_EVT_STREAMEVENT:
        onStreamEvent(sender);
        break;
    default:
        break;
    }
}

void EventFetcher::onNewImage(QVI::ModuleInterface* sender)
{
    // Counts events, not frames; the event that closes a window still belongs to it. 45 events in
    // 1500 ms give 45 / 1500 * 1000 = 30 fps.
    eventCount += 1.0;
    const int64_t elapsed = rateInterval.elapsedMilliseconds();
    if (elapsed > windowMilliseconds) {
        fps = eventCount / static_cast<double>(elapsed) * 1000.0;
        eventCount = 0.0;
        rateInterval = QV::PerformanceTest::Interval();
    }
    auto* stream = dynamic_cast<QVI::DataStreamInterface*>(sender);
    if (stream != nullptr) {
        drainFrames(*stream);
    }
}

void EventFetcher::drainFrames(QVI::DataStreamInterface& stream)
{
    // One event may find several frames waiting, or none if an earlier one took them, so the queue
    // is emptied each time.
    while (std::shared_ptr<QVI::Frame> frame = stream.popFrame()) {
        const QVI::StreamStatistics statistics = stream.getStatistics();
        std::string line;
        if (printInterval.elapsedMilliseconds() > windowMilliseconds) {
            printInterval = QV::PerformanceTest::Interval();
            const double shownFps = std::max(fps, 0.0);
            // The format and frame id are read while the frame is still held, before it goes back
            // to the stream.
            const QVI::ImageFormat format = frame->getImageFormat();
            line = progressLine(static_cast<int64_t>(frame->getFrameId()), shownFps, statistics.framesDropped,
                                dataRateGbit(format.height, format.linePitch, shownFps)) +
                   "\n";
        }
        // Given back before its line is printed: the frame never waits for the console.
        try {
            stream.releaseFrame(frame);
        } catch (const std::exception&) {
            // Appended, so a failed release is reported even for a frame without a progress line,
            // and the loop goes on.
            line += "Failed releasing image!\n";
        }
        m_console.print(std::move(line));
    }
}

void EventFetcher::onDeviceError(QVI::ModuleInterface* sender)
{
    try {
        QVI::CameraErrorRecord record{};
        // A record that cannot be read as a camera error prints nothing.
        if (eventSlot(*sender, QVI::QVI_EVT_DEVICEERROR)->read(record)) {
            const std::string text = QV::fieldText(record.text);
            m_console.print("Received an error event! Message: " + text + "\n");
        }
    } catch (const std::exception& e) {
        m_console.print(std::string("Failed to get last event!") + e.what() + "\n");
    }
}

void EventFetcher::onStreamEvent(QVI::ModuleInterface* sender)
{
    QVI::EventData* slot = nullptr;
    try {
        slot = eventSlot(*sender, QVI::QVI_EVT_STREAMEVENT);
    } catch (const std::exception& e) {
        m_console.print(std::string(e.what()) + "\n");
        return;
    }
    if (slot == nullptr) {
        return;
    }
    QVI::ImageDropPayload drop{};
    QVI::StreamErrorPayload streamError{};
    // The payload's kind is found by trying: first a drop, then a stream error; if neither fits,
    // the event passes silently.
    if (slot->read(drop)) {
        // The exchange stores the new count and returns the old in one atomic step. Counts of 3, 3
        // and 5 after the initial 0 print dropped, skip, dropped.
        if (lastDroppedCount.exchange(drop.framesDropped) != drop.framesDropped) {
            m_console.print("Image dropped event received!\n");
        } else {
            m_console.print("Image skip event received!\n");
        }
    } else if (slot->read(streamError)) {
        m_console.print("Stream error event received!\n");
    }
}

} // namespace Util
