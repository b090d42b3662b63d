// Camera sets for tests of the SDK path: a temporary producer directory that
// GENICAM_GENTL64_PATH points at while the object lives, and typed standard input.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "qvi.h"

class CameraSetDir {
public:
    // producerText: the camera-set description written as "<name>.cti"; no file when empty
    // optional is not set (a directory without producers finds no camera).
    explicit CameraSetDir(const std::optional<std::string>& producerText, const std::string& name = "TestSet")
    {
        char pattern[] = "/tmp/qviTestXXXXXX";
        const char* dir = mkdtemp(pattern);
        m_dir = dir != nullptr ? dir : "/tmp";
        if (producerText) {
            m_producer = m_dir / (name + ".cti");
            std::ofstream(m_producer) << *producerText;
        }
        if (const char* saved = std::getenv(variable)) {
            m_saved = saved;
        }
        setenv(variable, m_dir.c_str(), 1);
    }
    ~CameraSetDir()
    {
        if (m_saved) {
            setenv(variable, m_saved->c_str(), 1);
        } else {
            unsetenv(variable);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    CameraSetDir(const CameraSetDir&) = delete;
    CameraSetDir& operator=(const CameraSetDir&) = delete;

    const std::filesystem::path& producer() const { return m_producer; }

private:
    static constexpr const char* variable = "GENICAM_GENTL64_PATH";
    std::filesystem::path m_dir;
    std::filesystem::path m_producer;
    std::optional<std::string> m_saved;
};

// What std::cin delivers while the object lives; the text's end is the end of input.
class StdinText {
public:
    explicit StdinText(const std::string& text) : m_text(text), m_previous(std::cin.rdbuf(m_text.rdbuf())) {}
    ~StdinText() { std::cin.rdbuf(m_previous); }
    StdinText(const StdinText&) = delete;
    StdinText& operator=(const StdinText&) = delete;

private:
    std::istringstream m_text;
    std::streambuf* m_previous;
};

// Feature values of an open device, read as the test sees them.
inline std::string enumEntry(uint64_t device, const char* feature)
{
    qviEnumValue value{};
    if (qviGetFeatureEnum(device, feature, &value, QVI_MODULE_DEVICE) != QVI_ERR_SUCCESS) {
        return "<unreadable>";
    }
    return std::string(value.entryName, strnlen(value.entryName, sizeof value.entryName));
}

inline int64_t intValue(uint64_t device, const char* feature)
{
    int64_t value = -1;
    qviGetFeatureInt(device, feature, &value, QVI_MODULE_DEVICE);
    return value;
}

inline double floatValue(uint64_t device, const char* feature)
{
    double value = -1.0;
    qviGetFeatureFloat(device, feature, &value, QVI_MODULE_DEVICE);
    return value;
}
