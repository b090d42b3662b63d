// Simulated cameras, captured console and typed answers for the measurement tests.
#pragma once

#include "PerformanceTestQVI.h"
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"
#include "performanceTestLib/SourceFactory.h"
#include "performanceTestLib/SweepClock.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"
#include "support/TestWaits.h"

#include <qvi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

namespace SweepTest {

using QV::PerformanceTest::createSource;
using QV::PerformanceTest::OptionMap;
using TestSupport::captureConsole;
using TestSupport::Console;
using TestSupport::TypedAnswers;

// The cameras as the producer "Sweep" on GENICAM_GENTL64_PATH while the object lives.
class Producer : public TestSupport::ProducerDir {
public:
    explicit Producer(const TestSupport::CameraSet& cameras) : ProducerDir(cameras, "Sweep") {}
};

// A line-scan camera with few lines, so a frame takes milliseconds.
inline TestSupport::Camera lineScanCamera()
{
    return TestSupport::Camera().profile("linescan").height(16);
}

// The SDK started and the first discovered camera open, for tests below the source.
class OpenCamera {
public:
    OpenCamera()
    {
        m_status = qviInit(8, 0, 0);
        qviDeviceList list{};
        if (m_status == QVI_ERR_SUCCESS) {
            m_status = qviDiscoverDevices(&list, QVI_MAX_DEVICES, 0, 0, true);
        }
        if (m_status == QVI_ERR_SUCCESS && list.count == 0) {
            m_status = QVI_ERR_NOT_FOUND;
        }
        qviDeviceInfo info{};
        if (m_status == QVI_ERR_SUCCESS) {
            m_status = qviGetDeviceInfo(0, &info);
        }
        if (m_status == QVI_ERR_SUCCESS) {
            m_status = qviOpenDevice(&info, info.address, &m_device, 200, 2);
        }
    }
    ~OpenCamera()
    {
        if (m_device != 0) {
            qviCloseDevice(m_device);
        }
        qviClose();
    }
    OpenCamera(const OpenCamera&) = delete;
    OpenCamera& operator=(const OpenCamera&) = delete;

    qviErr status() const { return m_status; }
    uint64_t device() const { return m_device; }

private:
    qviErr m_status = QVI_ERR_SUCCESS;
    uint64_t m_device = 0;
};

// How often part stands in text, without overlaps.
inline std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Counts the images whose progress line ("[INFO] - Image ") reached standard output, for the
// whole process: the measurement's event thread prints one per image it received. Installed
// once over std::cout and kept, as captures and recorders restore the buffer they found.
class ImageLineCounter : public std::streambuf {
public:
    static ImageLineCounter& instance()
    {
        static ImageLineCounter* counter = new ImageLineCounter(); // never removed from std::cout
        return *counter;
    }

    uint64_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        scan(&ch, 1);
        return m_next->sputc(ch);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        scan(text, count);
        return m_next->sputn(text, count);
    }
    int sync() override { return m_next->pubsync(); }

private:
    ImageLineCounter() : m_next(std::cout.rdbuf(this)) {}

    // A line may reach the buffer in pieces: the tail of the last piece takes part in the search.
    void scan(const char* text, std::streamsize count)
    {
        static const std::string mark = "[INFO] - Image ";
        std::lock_guard lock(m_mutex);
        std::string window = m_tail;
        window.append(text, static_cast<std::size_t>(count));
        for (auto at = window.find(mark); at != std::string::npos; at = window.find(mark, at + mark.size())) {
            ++m_count;
        }
        const std::size_t keep = std::min(window.size(), mark.size() - 1);
        m_tail = window.substr(window.size() - keep);
    }

    mutable std::mutex m_mutex;
    std::string m_tail;
    uint64_t m_count = 0;
    std::streambuf* m_next;
};

// Installed before any test runs, so no test's own buffer on std::cout sits below it.
inline const bool imageLineCounterInstalled = (ImageLineCounter::instance(), true);

// A clock for the SDK source whose seconds pass quickly: each wait advances the clock the step
// is timed on by the length the measurement asked for (one second), so a step's duration is its
// number of waits in seconds, whatever the machine's load. A wait takes a short real time, in
// which the camera sends frames, and then, however long a loaded machine takes, until the step's
// event thread has received an image (the first "[INFO] - Image " since the step began): the
// tests read each step's images. A step whose camera never sends goes on after a generous
// deadline.
class QuickClock {
public:
    explicit QuickClock(std::chrono::milliseconds realWait = std::chrono::milliseconds(100))
        : m_state(std::make_shared<State>(realWait))
    {
    }

    QV::PerformanceTest::SweepClock clock() const
    {
        return {.wait =
                    [state = m_state](std::chrono::milliseconds length) {
                        std::this_thread::sleep_for(state->realWait);
                        TestSupport::eventually(
                            [&] { return ImageLineCounter::instance().count() > state->imagesAtStart.load(); },
                            std::chrono::seconds(30));
                        state->waited += length.count();
                    },
                // Read at a step's start and end: a step's images are those counted after it.
                .now =
                    [state = m_state] {
                        state->imagesAtStart = ImageLineCounter::instance().count();
                        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(state->waited.load()));
                    }};
    }

    // Whole seconds waited so far, by every measurement that took the clock.
    int64_t waits() const { return m_state->waited.load() / 1000; }

private:
    struct State {
        explicit State(std::chrono::milliseconds wait) : realWait(wait) {}
        std::chrono::milliseconds realWait;
        std::atomic<int64_t> waited{0}; // milliseconds
        std::atomic<uint64_t> imagesAtStart{0};
    };
    std::shared_ptr<State> m_state;
};

// The SDK source made by the factory, with its own type for the public helpers.
inline std::shared_ptr<QV::PerformanceTest::QVIAPI::QVISrc> makeSource(const OptionMap& options)
{
    return std::dynamic_pointer_cast<QV::PerformanceTest::QVIAPI::QVISrc>(createSource("QVI", options));
}

// The SDK source measuring on the given clock; the options are its own (no common ones).
inline std::shared_ptr<QV::PerformanceTest::QVIAPI::QVISrc> makeSource(const OptionMap& options,
                                                                       QV::PerformanceTest::SweepClock clock)
{
    return std::make_shared<QV::PerformanceTest::QVIAPI::QVISrc>(options, std::move(clock));
}

} // namespace SweepTest
