// Simulated cameras as values with named setters, and a set of cameras rendered as camera-set text
// (see camsim/CameraSetParser.h for its keys), written where a GenTL search path finds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace CameraSets {

// One [[camera]] table. A key not set keeps the simulator's default; setting a key again
// replaces its value, so a named camera can be varied by its user.
class Camera {
public:
    using Names = std::vector<std::string>;

    Camera& profile(const std::string& value) { return set("profile", value); }
    Camera& name(const std::string& value) { return set("name", value); }
    Camera& identifier(const std::string& value) { return set("identifier", value); }
    Camera& vendor(const std::string& value) { return set("vendor", value); }
    Camera& width(std::int64_t value) { return set("width", value); }
    Camera& height(std::int64_t value) { return set("height", value); }
    Camera& heightMin(std::int64_t value) { return set("height_min", value); }
    Camera& pixelFormat(const std::string& value) { return set("pixel_format", value); }
    Camera& pixelFormats(const Names& values) { return set("pixel_formats", values); }
    Camera& lineTime(double us) { return set("line_time", us); }
    Camera& lineTimeMin(double us) { return set("line_time_min", us); }
    Camera& lineTimeMax(double us) { return set("line_time_max", us); }
    Camera& lineTimeFixed(double us) { return set("line_time_fixed", us); }
    Camera& exposureTime(double us) { return set("exposure_time", us); }
    Camera& exposureTimeMin(double us) { return set("exposure_time_min", us); }
    Camera& exposureTimeMax(double us) { return set("exposure_time_max", us); }
    Camera& frameRate(double hz) { return set("frame_rate", hz); }
    Camera& frameRateMax(double hz) { return set("frame_rate_max", hz); }
    Camera& packetSize(std::int64_t bytes) { return set("packet_size", bytes); }
    Camera& packetSizeMax(std::int64_t bytes) { return set("packet_size_max", bytes); }
    Camera& testPattern(const std::string& value) { return set("test_pattern", value); }
    Camera& testPatterns(const Names& values) { return set("test_patterns", values); }
    // Features the camera (or its stream) lacks.
    Camera& omit(const Names& features) { return set("omit", features); }

    // Writes of the feature are refused with the status.
    Camera& refuseWrite(const std::string& feature, std::int64_t status)
    {
        put(m_writeStatus, feature, render(status));
        return *this;
    }

    // Deterministic faults: every N-th frame dropped or with one wrong sample, errored packets.
    Camera& dropEvery(std::int64_t frames) { return fault("drop_every", frames); }
    Camera& corruptEvery(std::int64_t frames) { return fault("corrupt_every", frames); }
    Camera& packetErrorRate(double perPacket) { return fault("packet_error_rate", perPacket); }
    Camera& faultSeed(std::int64_t seed) { return fault("seed", seed); }

    // Any other key of the camera table: an integer, a float, a text or a list of texts.
    template <typename Value>
    Camera& set(const std::string& key, const Value& value)
    {
        put(m_keys, key, render(value));
        return *this;
    }

    std::string toml() const;

private:
    using Keys = std::vector<std::pair<std::string, std::string>>;

    template <typename Value>
    Camera& fault(const std::string& key, const Value& value)
    {
        put(m_faults, key, render(value));
        return *this;
    }

    static void put(Keys& keys, const std::string& key, std::string value);

    template <typename Value>
    static std::string render(const Value& value)
    {
        if constexpr (std::is_same_v<Value, bool>) {
            return value ? "true" : "false";
        } else if constexpr (std::is_integral_v<Value>) {
            return std::to_string(value);
        } else if constexpr (std::is_floating_point_v<Value>) {
            return renderFloat(static_cast<double>(value));
        } else if constexpr (std::is_convertible_v<Value, Names>) {
            return renderList(value);
        } else {
            return quoted(value);
        }
    }

    static std::string renderFloat(double value);
    static std::string renderList(const Names& values);
    static std::string quoted(const std::string& value);
    static std::string lines(const Keys& keys);
    static std::string table(const std::string& header, const Keys& keys);

    Keys m_keys;
    Keys m_writeStatus;
    Keys m_faults;
};

// The cameras one producer offers, in discovery order. No camera at all gives the simulator's
// default area camera.
class CameraSet {
public:
    CameraSet() = default;
    CameraSet(Camera camera) : m_cameras{std::move(camera)} {}
    CameraSet(std::initializer_list<Camera> cameras) : m_cameras(cameras) {}

    CameraSet& tlName(const std::string& name);
    CameraSet& add(Camera camera);

    std::string toml() const;

private:
    std::optional<std::string> m_tlName;
    std::vector<Camera> m_cameras;
};

// Writes the set as the producer "<name>.cti" in dir (made if missing), where a GenTL search
// path finds it. Throws std::runtime_error naming the file when it cannot be written.
std::filesystem::path writeProducer(const std::filesystem::path& dir, const CameraSet& cameras,
                                    const std::string& name = "TestSet");

} // namespace CameraSets
