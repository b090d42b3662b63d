// A consumer like the measurement's event thread: waits for images with short time-outs,
// records and checks each one, and gives it back at once.
#pragma once

#include "performanceTestLib/ImageConsistency.h"

#include <qvi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace QviTest {

// Takes images from an SDK event on a thread of its own, keeps a record of each and returns the
// image to its stream. The thread starts with the ImageConsumer and runs until stop; a test waits
// for a number of images, calls stop and then reads the records. The list is locked while the
// thread runs, but images hands it out without a lock, so stop has to come first.
struct ReceivedImage {
    uint64_t imageId = 0;
    uint64_t timestamp = 0;
    uint64_t packetsError = 0;
    qviImageInfo info{};
    bool defect = false;
    uint32_t firstSample = 0; // sample 0 of line 0
};

class ImageConsumer {
public:
    explicit ImageConsumer(uint64_t event) : m_event(event), m_thread([this] { run(); }) {}
    ~ImageConsumer() { stop(); }
    ImageConsumer(const ImageConsumer&) = delete;
    ImageConsumer& operator=(const ImageConsumer&) = delete;

    // May be called more than once, as the destructor calls it again: after the first join the
    // thread is no longer joinable. It returns once the current wait has ended and any image in
    // hand has been released.
    void stop()
    {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Waits until the consumer has taken count images; false when the timeout passed first.
    bool waitForImages(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_taken.wait_for(lock, timeout, [&] { return m_images.size() >= count; });
    }

    // Valid after stop.
    const std::vector<ReceivedImage>& images() const { return m_images; }
    // A plain counter written by the thread, so it too is read only after stop.
    int releaseFailures() const { return m_releaseFailures; }

private:
    void run()
    {
        while (m_running) {
            qviImage* image = nullptr;
            // A time-out and a failure are treated alike: the loop goes round and looks at
            // m_running again. The short time-out bounds how long stop has to wait.
            if (qviWaitForEvent(m_event, 100, &image) != QVI_ERR_SUCCESS) {
                continue;
            }
            // The pixels must be checked before the image is released, since its buffer then goes
            // back to the stream.
            ReceivedImage received = inspect(*image);
            {
                std::lock_guard lock(m_mutex);
                m_images.push_back(received);
            }
            m_taken.notify_all();
            if (qviReleaseImage(image->streamHandle, image) != QVI_ERR_SUCCESS) {
                ++m_releaseFailures;
            }
        }
    }

    static ReceivedImage inspect(const qviImage& image)
    {
        ReceivedImage received;
        received.imageId = image.imageId;
        received.timestamp = image.timestamp;
        received.packetsError = image.packetsError;
        received.info = image.info;
        // Derived from the line pitch: a Mono16 line of 256 pixels has 512 bytes, and 512 * 8 /
        // (256 * 1) = 16. Width and channels must not be 0.
        const uint32_t bits = image.info.linePitch * 8 / (image.info.width * image.info.channels);
        const auto* data = static_cast<const uint8_t*>(image.data);
        // A 16-bit sample is put together with the low byte first.
        received.firstSample = bits == 16 ? data[0] | (data[1] << 8) : data[0];
        received.defect = std::get<0>(QV::PerformanceTest::checkImage(image.info.height, image.info.width,
                                                                      image.info.linePitch, image.info.channels, bits,
                                                                      data, QV::PerformanceTest::checkModeFirstDefect));
        return received;
    }

    uint64_t m_event;
    std::atomic<bool> m_running{true};
    std::mutex m_mutex;
    std::condition_variable m_taken;
    std::vector<ReceivedImage> m_images;
    int m_releaseFailures = 0;
    // Declared last because the thread starts in the constructor and uses the members above, which
    // must be initialised by then.
    std::thread m_thread;
};

} // namespace QviTest
