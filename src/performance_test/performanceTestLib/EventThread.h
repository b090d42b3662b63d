// The worker that takes, counts, checks and gives back every image of a measurement.
#pragma once

#include "console/ConsoleWriter.h"
#include "performanceTestLib/ImageConsistency.h"
#include "performanceTestLib/Measurement.h"

#include <qvi.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace QV::PerformanceTest::QVIAPI {

// Waits for new-image events of one registration on a thread of its own and handles each
// image in onNewImage. The counters may be read once stop() has joined the worker. What it
// prints goes to the console writer, so a console that is not read never holds an image.
// The worker holds the object's address, so it is neither copied nor moved.
class EventThread {
public:
    // firstFrameStat receives the stream statistics after the first image; streamHandle is
    // read at that moment. checkMode is the mode of checkImage (parseCheckOption), used when
    // checkEnabled. console must outlive the object.
    EventThread(uint64_t eventHandle, qviAcquisitionStatistics* firstFrameStat, uint64_t* streamHandle,
                bool checkEnabled, uint32_t checkMode, Console::ConsoleWriter& console);
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // The worker loop; true once running was cleared.
    bool run();
    // Counts, optionally checks and releases one image, then prints its verdict; always 0.
    int32_t onNewImage(int32_t status, qviImage* image);
    // Ends the loop and joins the worker.
    void stop();

    double getImagesReceived() const { return imagesReceived; }
    DefectStatistics getDefectStatistics() const
    {
        return {defectFrameCount, minNofDefectsPerFrame, maxNofDefectsPerFrame};
    }

    // Time-out of one wait; bounds how long stop() waits for an idle worker.
    static constexpr uint32_t waitTimeoutMs = 100;

private:
    // One wait for an event and the handling of its image, if one came.
    void waitAndHandle();
    // The check and the first-frame statistics; what they print is appended to text and errors.
    void examine(const qviImage& image, std::string& text, std::string& errors);
    void checkOneImage(const qviImage& image, std::string& text);
    void countDefects(uint64_t count);

    uint64_t eventHandle;
    std::atomic<bool> running{true};
    std::thread thread;
    bool firstImagePending = true;
    qviAcquisitionStatistics* firstFrameStat;
    uint64_t* streamHandle;
    bool checkEnabled;
    uint32_t checkMode;
    uint64_t minNofDefectsPerFrame = 0;
    uint64_t maxNofDefectsPerFrame = 0;
    double defectFrameCount;
    double imagesReceived = 0.0;
    Console::ConsoleWriter& console;
};

} // namespace QV::PerformanceTest::QVIAPI
