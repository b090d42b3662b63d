// Helpers for tests that drive the SDK stand-in through its flat functions.
#pragma once

#include "support/CameraSets.h"
#include "support/TestSupport.h"

#include <qvi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace QviTest {

using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// Starts the SDK and ends it with everything in it, also when a test fails halfway.
class SdkSession {
public:
    SdkSession() { m_status = qviInit(8, 0, 0); }
    ~SdkSession() { qviClose(); }
    SdkSession(const SdkSession&) = delete;
    SdkSession& operator=(const SdkSession&) = delete;
    qviErr status() const { return m_status; }

private:
    qviErr m_status;
};

// Discovers the producers on the given search path; the status and the device records.
struct Discovery {
    qviErr status = QVI_ERR_UNKNOWN;
    std::vector<qviDeviceInfo> devices;
};

inline Discovery discover(const std::string& searchPath)
{
    ScopedEnv env("GENICAM_GENTL64_PATH", searchPath);
    Discovery result;
    auto list = std::make_unique<qviDeviceList>();
    result.status = qviDiscoverDevices(list.get(), QVI_MAX_DEVICES, 0, 0, true);
    for (uint32_t i = 0; result.status == QVI_ERR_SUCCESS && i < list->count; ++i) {
        qviDeviceInfo info{};
        if (qviGetDeviceInfo(i, &info) == QVI_ERR_SUCCESS) {
            result.devices.push_back(info);
        }
    }
    return result;
}

// Discovers a single camera set written to a temporary producer and opens its camera index.
inline uint64_t openCamera(const TempDir& dir, const TestSupport::CameraSet& cameras, std::size_t index = 0)
{
    TestSupport::writeProducer(dir.path(), cameras, "Sim");
    const Discovery found = discover(dir.path().string());
    if (found.status != QVI_ERR_SUCCESS || index >= found.devices.size()) {
        return 0;
    }
    uint64_t handle = 0;
    const qviDeviceInfo& info = found.devices[index];
    if (qviOpenDevice(&info, info.address, &handle, 200, 2) != QVI_ERR_SUCCESS) {
        return 0;
    }
    return handle;
}

} // namespace QviTest

namespace QviTest {

// An open camera with one data stream and a new-image event registration.
class StreamSetup {
public:
    StreamSetup(uint64_t device, uint32_t bufferCount) : m_device(device)
    {
        m_status = qviCreateDataStream(device, 0, &m_stream, bufferCount, 0);
        if (m_status == QVI_ERR_SUCCESS) {
            m_status = qviRegisterEvent(m_stream, QVI_EVENT_NEW_IMAGE_DATA, &m_event, 3);
        }
    }
    ~StreamSetup()
    {
        qviStopAcquisition(m_device);
        qviUnregisterEvent(m_event);
        qviCloseDataStream(m_stream);
    }
    StreamSetup(const StreamSetup&) = delete;
    StreamSetup& operator=(const StreamSetup&) = delete;

    qviErr status() const { return m_status; }
    uint64_t device() const { return m_device; }
    uint64_t stream() const { return m_stream; }
    uint64_t event() const { return m_event; }

    qviAcquisitionStatistics statistics() const
    {
        qviAcquisitionStatistics statistics{};
        qviGetAcquisitionStatistics(m_stream, &statistics);
        return statistics;
    }

private:
    uint64_t m_device;
    uint64_t m_stream = 0;
    uint64_t m_event = 0;
    qviErr m_status = QVI_ERR_UNKNOWN;
};

} // namespace QviTest
