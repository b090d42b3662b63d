// Producer discovery of the SDK stand-in: every "*.cti" file in the directories of
// GENICAM_GENTL64_PATH is a camera-set description (an empty one gives the default camera).
#pragma once

#include "camsim/CameraConfig.h"

#include <qvi.h>

#include <filesystem>
#include <string>
#include <vector>

namespace QviSim {

struct DiscoveredDevice {
    qviDeviceInfo info{};
    CamSim::CameraConfig config;
    uint32_t producerIndex = 0;
    uint32_t deviceIndex = 0;
};

// Producer files of a ':'-separated search path: directories in the order given, each once
// (compared by their canonical paths), files in name order within each; missing directories
// are skipped. Regular files count, and links to no file (dangling or looping), which
// discovery then reports as unreadable.
std::vector<std::filesystem::path> findProducerFiles(const std::string& searchPath);

// What a discovery found: the devices of every valid producer, and why each other producer
// file was skipped (an unreadable file, one that is no camera set, as a real producer is, or
// one too big for memory).
struct Discovery {
    std::vector<DiscoveredDevice> devices;
    std::vector<std::string> skipped;
};

Discovery discoverDevices(const std::string& searchPath);

} // namespace QviSim
