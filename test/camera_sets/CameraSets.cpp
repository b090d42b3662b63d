/*
 * Renders camera descriptions to TOML text and writes that text to a producer file. Setters store
 * each value already rendered, so producing the text only joins strings in insertion order.
 * Writing a producer asks the set for its text, which in turn asks each camera.
 */
#include "camera_sets/CameraSets.h"

#include <charconv>
#include <fstream>
#include <stdexcept>

namespace CameraSets {

std::string Camera::toml() const
{
    // The plain keys come first because in TOML a key after a sub-table header would belong to
    // that sub-table.
    return "[[camera]]\n" + lines(m_keys) + table("camera.write_status", m_writeStatus) +
           table("camera.faults", m_faults);
}

void Camera::put(Keys& keys, const std::string& key, std::string value)
{
    for (auto& entry : keys) {
        // A replaced key keeps its original position; setting width, height, width leaves width
        // first.
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    keys.emplace_back(key, std::move(value));
}

// Shortest decimal that reads back as the value, always with a point: TOML's float type.
std::string Camera::renderFloat(double value)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    // 10.0 converts to "10" and becomes "10.0"; 0.5 stays "0.5".
    return text.find('.') == std::string::npos ? text + ".0" : text;
}

std::string Camera::renderList(const Names& values)
{
    std::string text = "[";
    for (const auto& value : values) {
        // A size above 1 means an element already follows the bracket; an empty list gives "[]".
        text += (text.size() > 1 ? ", " : "") + quoted(value);
    }
    return text + "]";
}

std::string Camera::quoted(const std::string& value)
{
    return "\"" + value + "\"";
}

std::string Camera::lines(const Keys& keys)
{
    std::string text;
    for (const auto& [key, value] : keys) {
        text += key + " = " + value + "\n";
    }
    return text;
}

std::string Camera::table(const std::string& header, const Keys& keys)
{
    return keys.empty() ? std::string() : "[" + header + "]\n" + lines(keys);
}

CameraSet& CameraSet::tlName(const std::string& name)
{
    m_tlName = name;
    return *this;
}

CameraSet& CameraSet::add(Camera camera)
{
    m_cameras.push_back(std::move(camera));
    return *this;
}

std::string CameraSet::toml() const
{
    // Must precede the first [[camera]] header, or TOML would read it as that camera's key.
    std::string text = m_tlName ? "tl_name = \"" + *m_tlName + "\"\n" : "";
    for (const auto& camera : m_cameras) {
        text += camera.toml();
    }
    return text;
}

std::filesystem::path writeProducer(const std::filesystem::path& dir, const CameraSet& cameras, const std::string& name)
{
    const auto producer = dir / (name + ".cti");
    std::filesystem::create_directories(dir);
    std::ofstream file(producer);
    file << cameras.toml();
    // Closing flushes, so the one check below covers failed opens, writes and flushes.
    file.close();
    if (!file) {
        throw std::runtime_error("the producer " + producer.string() + " could not be written");
    }
    return producer;
}

} // namespace CameraSets
