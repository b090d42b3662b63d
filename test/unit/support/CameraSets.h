// Simulated cameras for the tests: a camera as a value with named setters, a set of cameras
// rendered as camera-set text (see camsim/CameraSetParser.h for its keys), and the two places a set
// is found: a file that QV_SIM_CAMERAS names, and a producer ".cti" on GENICAM_GENTL64_PATH.
#pragma once

#include "TestSupport.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace TestSupport {

// One [[camera]] table. A key not set keeps the simulator's default; setting a key again
// replaces its value, so a named camera can be varied by a test.
class Camera {
public:
    using Names = std::vector<std::string>;

    Camera& profile(const std::string& value) { return set("profile", value); }
    Camera& name(const std::string& value) { return set("name", value); }
    Camera& identifier(const std::string& value) { return set("identifier", value); }
    Camera& vendor(const std::string& value) { return set("vendor", value); }
    Camera& width(std::int64_t value) { return set("width", value); }
    Camera& height(std::int64_t value) { return set("height", value); }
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

    std::string toml() const
    {
        return "[[camera]]\n" + lines(m_keys) + table("camera.write_status", m_writeStatus) +
               table("camera.faults", m_faults);
    }

private:
    using Keys = std::vector<std::pair<std::string, std::string>>;

    template <typename Value>
    Camera& fault(const std::string& key, const Value& value)
    {
        put(m_faults, key, render(value));
        return *this;
    }

    static void put(Keys& keys, const std::string& key, std::string value)
    {
        for (auto& entry : keys) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
        keys.emplace_back(key, std::move(value));
    }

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

    // Shortest decimal that reads back as the value, always with a point: TOML's float type.
    static std::string renderFloat(double value)
    {
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
        std::string text(buffer, end);
        return text.find('.') == std::string::npos ? text + ".0" : text;
    }

    static std::string renderList(const Names& values)
    {
        std::string text = "[";
        for (const auto& value : values) {
            text += (text.size() > 1 ? ", " : "") + quoted(value);
        }
        return text + "]";
    }

    static std::string quoted(const std::string& value) { return "\"" + value + "\""; }

    static std::string lines(const Keys& keys)
    {
        std::string text;
        for (const auto& [key, value] : keys) {
            text += key + " = " + value + "\n";
        }
        return text;
    }

    static std::string table(const std::string& header, const Keys& keys)
    {
        return keys.empty() ? std::string() : "[" + header + "]\n" + lines(keys);
    }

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

    CameraSet& tlName(const std::string& name)
    {
        m_tlName = name;
        return *this;
    }
    CameraSet& add(Camera camera)
    {
        m_cameras.push_back(std::move(camera));
        return *this;
    }

    std::string toml() const
    {
        std::string text = m_tlName ? "tl_name = \"" + *m_tlName + "\"\n" : "";
        for (const auto& camera : m_cameras) {
            text += camera.toml();
        }
        return text;
    }

private:
    std::optional<std::string> m_tlName;
    std::vector<Camera> m_cameras;
};

// Writes the set as the producer "<name>.cti" in dir, where a GenTL search path finds it.
inline std::filesystem::path writeProducer(const std::filesystem::path& dir, const CameraSet& cameras,
                                           const std::string& name = "TestSet")
{
    const auto producer = dir / (name + ".cti");
    std::filesystem::create_directories(dir);
    std::ofstream(producer) << cameras.toml();
    return producer;
}

// A camera set in a scratch file that QV_SIM_CAMERAS names while the object lives.
class CameraSetFile {
public:
    explicit CameraSetFile(const CameraSet& cameras) : CameraSetFile(cameras.toml()) {}
    // Text as it stands, for a set the builder does not make (a faulty one, say).
    explicit CameraSetFile(const std::string& text) : m_file(m_dir.write("cameras.toml", text)) {}

    const std::filesystem::path& path() const { return m_file; }

private:
    TempDir m_dir;
    std::filesystem::path m_file;
    // Declared after the file, so the variable is restored before the directory goes.
    ScopedEnv m_env{"QV_SIM_CAMERAS", m_file.string()};
};

// A producer directory that GENICAM_GENTL64_PATH names while the object lives.
class ProducerDir {
public:
    explicit ProducerDir(const CameraSet& cameras, const std::string& name = "TestSet")
        : m_producer(writeProducer(m_dir.path(), cameras, name))
    {
    }
    // A directory on the path that holds no producer.
    explicit ProducerDir(std::nullopt_t) {}

    const std::filesystem::path& dir() const { return m_dir.path(); }
    const std::filesystem::path& producer() const { return m_producer; }

private:
    TempDir m_dir;
    std::filesystem::path m_producer;
    // Declared after the directory, so the path is restored before the directory goes.
    ScopedEnv m_searchPath{"GENICAM_GENTL64_PATH", m_dir.path().string()};
};

} // namespace TestSupport
