// Camera sets in TOML. A camera-set file describes the cameras one producer offers.
//
// An empty file, or a file without [[camera]] tables, gives one default area camera. Every key
// is optional; a missing key keeps the default camera's value (the defaults of the profile).
//
//   tl_name = "Mirel GigE Vision Simulator"   # transport-layer name (default: file stem + " GigE Vision Simulator")
//
//   [[camera]]                       # one table per camera, in discovery order
//   name = "SimCam A1024"            # model name (DeviceModelName)
//   identifier = "SIMA00001"         # identifying text / serial number
//   vendor = "Mirel"
//   fpga_version = "1.4.2"           # DeviceFPGAVersion; likewise firmware_version,
//                                    # package_version, sensor_file_version
//   package_consistent = true        # DevicePackageConsistency
//   profile = "area"                 # "area" (frame period follows ExposureTime, bounded by
//                                    # AcquisitionFrameRate) or "linescan" (period = Height x line time)
//   width = 1024                     # with width_min, width_max, width_inc
//   height = 1024                    # with height_min, height_max, height_inc
//   pixel_format = "Mono8"           # current entry of PixelFormat
//   pixel_formats = ["Mono8", "RGB8", "Mono16"]   # entries (Mono8/10/12/16, RGB8, BGR8, RGBa8, BGRa8,
//                                                 # RGB16, BayerGR8/RG8/GB8/BG8)
//   exposure_time = 10000.0          # us, with exposure_time_min, exposure_time_max
//   frame_rate = 1000.0              # Hz, with frame_rate_min, frame_rate_max
//   line_time = 100.0                # us, with line_time_min, line_time_max (line-scan only)
//   line_time_fixed = 50.0           # every line-time or line-rate write ends at this line time
//   packet_size = 1500               # GevSCPSPacketSize, with packet_size_min, packet_size_max
//   heartbeat_timeout = 3000         # GevHeartbeatTimeout in ms
//   test_patterns = ["Off", "GreyHorizontalRamp", "GreyHorizontalRampMoving"]
//   test_pattern = "Off"
//   omit = ["TestPattern", "UserSetSelector"]   # features the camera (or its stream) lacks
//
//   [camera.write_status]            # writes of these features are refused with the status given
//   InfoBlockMode = -112
//
//   [camera.faults]                  # deterministic fault injection
//   packet_error_rate = 0.001        # per packet; errored packets are counted and zeroed
//   corrupt_every = 10               # one wrong sample in every N-th frame
//   drop_every = 5                   # every N-th frame is dropped
//   seed = 1
//
// Unknown keys, values of the wrong type and values outside their ranges are errors that name
// the file and the key. So is whatever the camera could not simulate:
// - integer keys (width, height, packet_size, heartbeat_timeout with their _min and _max, and
//   width_inc, height_inc) model unsigned 32-bit registers: 0..4294967295;
// - a value and its maximum lie on the increment's grid, the minimum plus a multiple of the
//   increment (width_inc, height_inc; 4 for packet_size);
// - a frame without lines, a line longer than 4294967295 bytes in any of its pixel formats, a
//   payload beyond a signed 64-bit size;
// - times outside what its clock keeps: at least 0.001 us; frame periods from 1 us, as
//   frame_rate_max 1000000 Hz, line_time_min x height_min (line-scan) and exposure_time_min
//   (area cameras that omit AcquisitionFrameRate), up to one day, also as exposure_time_max,
//   frame_rate_min and line_time_max x height_max; line_time_fixed within
//   line_time_min..line_time_max;
// - two cameras of one set with the same identifier (given or default).
// Only a regular file of at most 16 MiB is read, and a line's keys and table headers nest at
// most 32 dots deep.
#pragma once

#include "camsim/CameraConfig.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace CamSim {

struct CameraSet {
    std::string tlName;
    std::vector<CameraConfig> cameras;
};

class CameraSetError : public std::runtime_error {
public:
    enum class Kind { Unreadable, Invalid };
    CameraSetError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// Parses camera-set text; source names the origin in error messages.
CameraSet parseCameraSet(const std::string& text, const std::string& source);

// Names of the features a camera can have (for "omit" and "write_status").
const std::vector<std::string>& knownFeatureNames();

} // namespace CamSim
