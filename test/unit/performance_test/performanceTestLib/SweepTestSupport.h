// Simulated cameras, captured console and typed answers for the measurement tests.
#pragma once

#include "performanceTestLib/PerformanceTestQVI.h"
#include "performanceTestLib/PerformanceTestQVIMeasurement.h"
#include "performanceTestLib/SourceFactory.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"

#include <qvi.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// A measurement clock whose seconds pass quickly: each waits a short real time, in which the
// camera sends frames, and counts as one whole second of the clock the step is timed on. A
// step's duration is then its number of waits in seconds, whatever the machine's load.
class QuickClock {
public:
    explicit QuickClock(std::chrono::milliseconds realWait = std::chrono::milliseconds(100))
        : m_state(std::make_shared<State>(realWait))
    {
    }

    QV::PerformanceTest::QVIAPI::MeasurementClock clock() const
    {
        return {.waitOneSecond =
                    [state = m_state] {
                        std::this_thread::sleep_for(state->realWait);
                        ++state->waits;
                    },
                .now =
                    [state = m_state] {
                        return std::chrono::steady_clock::time_point(std::chrono::seconds(state->waits.load()));
                    }};
    }

    // Seconds waited so far, by every measurement that took the clock.
    int64_t waits() const { return m_state->waits.load(); }

private:
    struct State {
        explicit State(std::chrono::milliseconds wait) : realWait(wait) {}
        std::chrono::milliseconds realWait;
        std::atomic<int64_t> waits{0};
    };
    std::shared_ptr<State> m_state;
};

// The SDK source made by the factory, with its own type for the public helpers.
inline std::shared_ptr<QV::PerformanceTest::QVIAPI::QVISrc> makeSource(const OptionMap& options)
{
    return std::dynamic_pointer_cast<QV::PerformanceTest::QVIAPI::QVISrc>(createSource("QVI", options));
}

// The SDK source measuring on the given clock; the options are its own (no common ones).
inline std::shared_ptr<QV::PerformanceTest::QVIAPI::QVISrc>
makeSource(const OptionMap& options, QV::PerformanceTest::QVIAPI::MeasurementClock clock)
{
    return std::make_shared<QV::PerformanceTest::QVIAPI::QVISrc>(options, std::move(clock));
}

} // namespace SweepTest
