/*
 * Builds the default camera of a profile, whose values hold wherever a camera set gives none; a
 * line-scan camera differs in name, identifier, geometry and exposure.
 */
#include "camsim/CameraConfig.h"

#include "camsim/PixelFormat.h"

#include <fmt/format.h>

namespace CamSim {

CameraConfig defaultCamera(Profile profile, std::size_t index)
{
    CameraConfig config;
    config.profile = profile;
    for (const auto& format : supportedPixelFormats()) {
        config.pixelFormats.push_back(format.name);
    }
    if (profile == Profile::Area) {
        config.name = "SimCam A1024";
        // Counts from 1: index 0 gives SIMA00001.
        config.identifier = fmt::format("SIMA{:05}", index + 1);
    } else {
        config.name = "SimCam L4096";
        config.identifier = fmt::format("SIML{:05}", index + 1);
        config.width = {4096, 8, 16384};
        config.height = {1024, 1, 65535};
        config.exposureTime = {5.0, 2.0, 1000000.0};
    }
    return config;
}

} // namespace CamSim
