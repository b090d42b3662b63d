// Where the stand-ins get their camera sets: a camera-set file, read whole, and the file that
// the environment variable QV_SIM_CAMERAS names.
#pragma once

#include "camsim/CameraConfig.h"
#include "camsim/CameraSetParser.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace CamSim {

// The largest camera-set file read; a camera set is a few kilobytes, so a bigger file is a
// mistake, and it is refused before its text takes memory.
constexpr std::size_t largestCameraSetBytes = 16 * 1024 * 1024;

// The variable that names the camera-set file of the GigE Vision library and runtime stand-ins.
constexpr const char* cameraSetVariable = "QV_SIM_CAMERAS";

// The whole text of a camera-set file. Only a regular file is read (opening it never waits, so
// a FIFO cannot block); anything else, a read error or a file above largestCameraSetBytes is a
// CameraSetError naming the path. Throws std::bad_alloc when the text does not fit in memory.
std::string readCameraSetText(const std::filesystem::path& path);

// Reads a camera-set file (see readCameraSetText) and parses it; throws CameraSetError naming
// the file (and key) on any fault, std::bad_alloc when it does not fit in memory.
CameraSet parseCameraSetFile(const std::filesystem::path& path);

// The cameras that QV_SIM_CAMERAS describes: unset, the default camera; set but empty, no
// camera; otherwise the cameras of the file it names (a CameraSetError when that file is
// unreadable or no valid camera set).
std::vector<CameraConfig> camerasFromEnvironment();

} // namespace CamSim
