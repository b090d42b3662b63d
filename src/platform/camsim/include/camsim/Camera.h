// The simulated camera: its feature table built from a CameraConfig, the rules that tie
// features together, and the frame setup that the generator works from.
#pragma once

#include "camsim/CameraConfig.h"
#include "camsim/Feature.h"
#include "camsim/PixelFormat.h"

#include <chrono>
#include <mutex>

namespace CamSim {

enum class TestPattern { Off, GreyHorizontalRamp, GreyHorizontalRampMoving };

// Everything the frame generator needs, copied when an acquisition starts.
struct FrameSetup {
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormatInfo format;
    uint32_t linePitch = 0;
    std::size_t payloadSize = 0;
    TestPattern pattern = TestPattern::Off;
    std::chrono::nanoseconds period{0};
    int64_t packetSize = 0;
    FaultConfig faults;

    // Packets of one frame: ceil(payload / (packet size - header)).
    uint64_t packetsPerFrame() const;
    std::size_t packetPayload() const;
};

// Thread-safe: every feature access takes the camera's lock.
class Camera : public FeatureProvider {
public:
    explicit Camera(CameraConfig config);

    const CameraConfig& config() const { return m_config; }

    FeatureError getInt(const std::string& name, int64_t& value) const override;
    FeatureError getFloat(const std::string& name, double& value) const override;
    FeatureError getBool(const std::string& name, bool& value) const override;
    FeatureError getString(const std::string& name, std::string& value) const override;
    FeatureError getEntry(const std::string& name, EnumEntry& entry) const override;
    // A copy of the feature's description, or NotFound.
    FeatureError describe(const std::string& name, Feature& feature) const override;

    FeatureError setInt(const std::string& name, int64_t value) override;
    FeatureError setFloat(const std::string& name, double value) override;
    FeatureError setBool(const std::string& name, bool value) override;
    FeatureError setEntry(const std::string& name, const std::string& entry) override;

    // Frames are being produced: geometry and format are locked.
    void setAcquiring(bool acquiring);
    bool acquiring() const;

    FrameSetup frameSetup() const;
    // Frame period of the current settings.
    std::chrono::nanoseconds framePeriod() const;

    // The stream features a data stream of this camera offers.
    FeatureTable streamFeatures() const;

private:
    void buildFeatures();
    void addTimingFeatures();
    void addControlFeatures();
    void addDeviceInfoFeatures();
    void applyOmissionsAndRefusals(FeatureTable& table) const;
    void updatePayloadSize();
    void setLineTime(double lineTime);
    double floatOr(const char* name, double fallback) const;
    double lineTimeLocked() const;
    std::chrono::nanoseconds framePeriodLocked() const;

    CameraConfig m_config;
    mutable std::mutex m_mutex;
    FeatureTable m_features;
    bool m_acquiring = false;
};

} // namespace CamSim
