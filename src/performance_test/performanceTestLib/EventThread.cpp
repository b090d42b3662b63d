#include "EventThread.h"

#include "performanceTestLib/ImageConsistency.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace QV::PerformanceTest::QVIAPI {

EventThread::EventThread(uint64_t eventHandle, qviAcquisitionStatistics* firstFrameStat, uint64_t* streamHandle,
                         bool checkEnabled, uint32_t checkMode, Console::ConsoleWriter& console)
    : eventHandle(eventHandle), firstFrameStat(firstFrameStat), streamHandle(streamHandle), checkEnabled(checkEnabled),
      checkMode(checkMode), defectFrameCount(checkEnabled ? 0.0 : -1.0), console(console)
{
    // Started last: the worker must see every member set.
    thread = std::thread([this] { run(); });
}

EventThread::~EventThread()
{
    // Also joins a worker whose stop flag is already cleared, so no path ends the program.
    running = false;
    if (thread.joinable()) {
        thread.join();
    }
}

bool EventThread::run()
{
    while (running) {
        waitAndHandle();
    }
    return true;
}

void EventThread::waitAndHandle()
{
    qviImage* image = nullptr;
    const qviErr status = qviWaitForEvent(eventHandle, waitTimeoutMs, &image);
    if (status != QVI_ERR_SUCCESS || image == nullptr) {
        if (status != QVI_ERR_TIMEOUT) {
            // A wait that fails at once (a registration gone) must not spin the core.
            std::this_thread::sleep_for(std::chrono::milliseconds(waitTimeoutMs));
        }
        return;
    }
    try {
        onNewImage(QVI_ERR_SUCCESS, image);
    } catch (...) {
        // The check throws a bare C string for formats it cannot examine.
        console.print("Error: Wait for new buffer event");
    }
}

int32_t EventThread::onNewImage(int32_t status, qviImage* image)
{
    if (status != QVI_ERR_SUCCESS || image == nullptr) {
        return 0;
    }
    std::string text = fmt::format("[INFO] - Image {}...", image->imageId);
    std::string errors;
    imagesReceived += 1.0;
    std::exception_ptr failure;
    try {
        examine(*image, text, errors);
    } catch (...) {
        failure = std::current_exception();
    }
    // Given back before anything about it is printed: the camera's buffers never wait for the
    // console.
    if (qviReleaseImage(image->streamHandle, image) != QVI_ERR_SUCCESS) {
        errors += "Failed releasing image!\n";
    }
    console.print(std::move(text));
    console.printError(std::move(errors));
    if (failure) {
        std::rethrow_exception(failure);
    }
    return 0;
}

void EventThread::examine(const qviImage& image, std::string& text, std::string& errors)
{
    if (checkEnabled) {
        checkOneImage(image, text);
    }
    if (firstImagePending) {
        if (qviGetAcquisitionStatistics(*streamHandle, firstFrameStat) != QVI_ERR_SUCCESS) {
            errors += "Failed getting first image acquisition statistics!\n";
        }
        firstImagePending = false;
    }
}

void EventThread::checkOneImage(const qviImage& image, std::string& text)
{
    const auto bits = getBitsPerChannel(static_cast<int32_t>(image.info.pixelFormat));
    const DefectCount defects =
        countImageDefects(image.info.height, image.info.width, image.info.linePitch, image.info.channels,
                          static_cast<uint32_t>(bits), static_cast<const uint8_t*>(image.data), checkMode);
    if (defects.count == 0) {
        text += "ok...";
        return;
    }
    defectFrameCount += 1.0;
    text += "defect...";
    if (defects.count == 1) {
        text += fmt::format("at {},{}", defects.first.first, defects.first.second);
    } else {
        text += fmt::format("N = {}", defects.count);
    }
    countDefects(defects.count);
}

void EventThread::countDefects(uint64_t count)
{
    if (count == 0) {
        return;
    }
    maxNofDefectsPerFrame = std::max(maxNofDefectsPerFrame, count);
    // The first defective image sets the minimum; 0 means "none yet".
    minNofDefectsPerFrame = minNofDefectsPerFrame == 0 ? count : std::min(minNofDefectsPerFrame, count);
}

void EventThread::stop()
{
    running = false;
    // A second stop finds the worker joined already.
    if (thread.joinable()) {
        thread.join();
    }
}

} // namespace QV::PerformanceTest::QVIAPI
