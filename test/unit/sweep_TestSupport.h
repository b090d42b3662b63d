// Simulated cameras, captured console and typed answers for the measurement tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CameraSets.h"
#include "PerformanceTestQVI.h"
#include "SourceFactory.h"
#include "TestSupport.h"
#include "qvi.h"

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

// The SDK source made by the factory, with its own type for the public helpers.
inline std::shared_ptr<QV::PerformanceTest::QVIAPI::QVISrc> makeSource(const OptionMap& options)
{
    return std::dynamic_pointer_cast<QV::PerformanceTest::QVIAPI::QVISrc>(createSource("QVI", options));
}

} // namespace SweepTest
