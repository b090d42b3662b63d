// The simulated camera a benchmark measures: a camera set written as the only producer of a
// temporary producer folder, found and opened through the SDK. Everything is closed and removed
// again at the end.
#pragma once

#include "camera_sets/CameraSets.h"

#include <qvi.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace Bench {

inline std::string statusText(const char* call, qviErr status)
{
    return std::string(call) + " failed with status " + std::to_string(status);
}

class SimulatedCamera {
public:
    // Opens the first camera of the set; device() is 0 when that failed, and failure() says why.
    explicit SimulatedCamera(const CameraSets::CameraSet& cameraSet) { m_failure = open(cameraSet); }
    ~SimulatedCamera()
    {
        if (m_device != 0) {
            qviCloseDevice(m_device);
        }
        qviClose();
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    SimulatedCamera(const SimulatedCamera&) = delete;
    SimulatedCamera& operator=(const SimulatedCamera&) = delete;

    uint64_t device() const { return m_device; }
    const std::string& failure() const { return m_failure; }

private:
    // The first failure, or an empty text with the camera open.
    std::string open(const CameraSets::CameraSet& cameraSet)
    {
        if (std::string failure = writeProducer(cameraSet); !failure.empty()) {
            return failure;
        }
        setenv("GENICAM_GENTL64_PATH", m_dir.c_str(), 1);
        if (const qviErr status = qviInit(8, 0, 0); status != QVI_ERR_SUCCESS) {
            return statusText("qviInit", status);
        }
        auto list = std::make_unique<qviDeviceList>();
        if (const qviErr status = qviDiscoverDevices(list.get(), QVI_MAX_DEVICES, 0, 0, true);
            status != QVI_ERR_SUCCESS) {
            return statusText("qviDiscoverDevices", status);
        }
        if (list->count == 0) {
            return "no simulated camera: the producer " + producer().string() +
                   " offers none (the SDK's message is above)";
        }
        qviDeviceInfo info{};
        if (const qviErr status = qviGetDeviceInfo(0, &info); status != QVI_ERR_SUCCESS) {
            return statusText("qviGetDeviceInfo", status);
        }
        if (const qviErr status = qviOpenDevice(&info, info.address, &m_device, 200, 2); status != QVI_ERR_SUCCESS) {
            m_device = 0;
            return statusText("qviOpenDevice", status);
        }
        return {};
    }

    // A folder of this run's own, so that parallel runs do not see each other's producers.
    std::string writeProducer(const CameraSets::CameraSet& cameraSet)
    {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        if (error) {
            return "no temporary folder for the producer: " + error.message();
        }
        std::string pattern = (temporary / "benchCameraXXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return "no producer folder could be made in " + temporary.string();
        }
        m_dir = pattern;
        try {
            CameraSets::writeProducer(m_dir, cameraSet, producerName);
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }

    static constexpr const char* producerName = "Bench";

    std::filesystem::path producer() const { return m_dir / (std::string(producerName) + ".cti"); }

    std::filesystem::path m_dir;
    uint64_t m_device = 0;
    std::string m_failure;
};

} // namespace Bench
