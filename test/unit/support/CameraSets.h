// Simulated cameras for the tests: the camera-set builder (camera_sets/CameraSets.h) under the
// tests' namespace, and the two places a set is found while an object lives: a file that
// QV_SIM_CAMERAS names, and a producer ".cti" on GENICAM_GENTL64_PATH.
#pragma once

#include "TestSupport.h"
#include "camera_sets/CameraSets.h"

#include <filesystem>
#include <optional>
#include <string>

namespace TestSupport {

using CameraSets::Camera;
using CameraSets::CameraSet;
using CameraSets::writeProducer;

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
