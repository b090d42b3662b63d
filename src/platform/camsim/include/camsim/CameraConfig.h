// Description of one simulated camera: identity, profile, geometry, timing and faults.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace CamSim {

enum class Profile { Area, LineScan };

// Deterministic faults injected into the produced frames.
struct FaultConfig {
    double packetErrorRate = 0.0; // probability per packet; an errored packet's bytes are zeroed
    uint64_t corruptEvery = 0;    // every N-th frame gets one wrong sample (0: never)
    uint64_t dropEvery = 0;       // every N-th frame is dropped (0: never)
    uint64_t seed = 1;

    bool any() const { return packetErrorRate > 0.0 || corruptEvery != 0 || dropEvery != 0; }
};

template <typename T>
struct Range {
    T value;
    T min;
    T max;
};

struct CameraConfig {
    // Identity texts.
    std::string name;
    std::string identifier;
    std::string vendor = "Mirel";
    std::string fpgaVersion = "1.4.2";
    std::string firmwareVersion = "3.2.0";
    std::string packageVersion = "3.2.0.17";
    std::string sensorFileVersion = "1.0.5";
    bool packageConsistent = true;

    Profile profile = Profile::Area;

    // Geometry.
    Range<int64_t> width{1024, 8, 8192};
    int64_t widthIncrement = 8;
    Range<int64_t> height{1024, 1, 8192};
    int64_t heightIncrement = 1;
    std::string pixelFormat = "Mono8";
    std::vector<std::string> pixelFormats;

    // Timing in microseconds and hertz.
    Range<double> exposureTime{10000.0, 10.0, 10000000.0};
    Range<double> frameRate{1000.0, 0.1, 1000.0};
    Range<double> lineTime{100.0, 10.0, 1000000.0};
    double lineTimeFixed = 0.0; // > 0: every line-time write ends at this value

    // Transport.
    Range<int64_t> packetSize{1500, 576, 9000};
    Range<int64_t> heartbeatTimeout{3000, 500, 60000};

    std::vector<std::string> testPatterns{"Off", "GreyHorizontalRamp", "GreyHorizontalRampMoving"};
    std::string testPattern = "Off";

    // Features the camera (or its stream) does not have.
    std::vector<std::string> omittedFeatures;
    // Features whose writes the camera refuses, with the status it answers.
    std::map<std::string, int32_t> writeStatus;

    FaultConfig faults;
};

// The default camera of a profile; index numbers the default identity texts.
CameraConfig defaultCamera(Profile profile = Profile::Area, std::size_t index = 0);

// Header size of a stream packet; the rest of GevSCPSPacketSize carries image bytes.
constexpr int64_t packetHeaderBytes = 36;
// GevSCPSPacketSize steps by 4 bytes.
constexpr int64_t packetSizeIncrement = 4;

// The integer features (geometry, packet size, heartbeat) are unsigned 32-bit registers.
constexpr int64_t largestRegisterValue = UINT32_MAX;

// Times the camera can keep, in microseconds: its clock counts nanoseconds, it sends frames at
// least a microsecond apart, and a frame lasts at most a day.
constexpr double shortestTimeUs = 0.001;
constexpr double shortestFramePeriodUs = 1.0;
constexpr double longestFramePeriodUs = 86400.0 * 1000000.0;

} // namespace CamSim
