// Simulated cameras, captured console and typed answers for the measurement tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <utility>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "PerformanceTestQVI.h"
#include "SourceFactory.h"
#include "qvi.h"

namespace SweepTest {

// A producer directory holding one camera-set description, on GENICAM_GENTL64_PATH while the
// object lives. An empty text gives the default area camera.
class CameraSet {
public:
    explicit CameraSet(const std::string& toml)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sweepTestXXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_dir = pattern;
        }
        std::ofstream(m_dir / "Sweep.cti") << toml;
        if (const char* saved = std::getenv(variable)) {
            m_saved = saved;
        }
        setenv(variable, m_dir.c_str(), 1);
    }
    ~CameraSet()
    {
        if (m_saved) {
            setenv(variable, m_saved->c_str(), 1);
        } else {
            unsetenv(variable);
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    CameraSet(const CameraSet&) = delete;
    CameraSet& operator=(const CameraSet&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }

private:
    static constexpr const char* variable = "GENICAM_GENTL64_PATH";
    std::filesystem::path m_dir;
    std::optional<std::string> m_saved;
};

// A line-scan camera with few lines, so a frame takes milliseconds; extra TOML lines follow
// inside the camera table.
inline std::string lineScanCamera(const std::string& extra = "", int height = 16)
{
    return "[[camera]]\nprofile = \"linescan\"\nheight = " + std::to_string(height) + "\n" + extra;
}

// The SDK started and the first discovered camera open, for tests below the source.
class OpenCamera {
public:
    OpenCamera()
    {
        m_status = qviInit(8, 0, 0);
        qviDeviceList list{};
        if (m_status == QVI_ERR_SUCCESS) {
            m_status = qviDiscoverDevices(&list, QVI_MAX_DEVICES, 0, 0, true);
        }
        if (m_status == QVI_ERR_SUCCESS && list.count == 0) {
            m_status = QVI_ERR_NOT_FOUND;
        }
        qviDeviceInfo info{};
        if (m_status == QVI_ERR_SUCCESS) {
            m_status = qviGetDeviceInfo(0, &info);
        }
        if (m_status == QVI_ERR_SUCCESS) {
            m_status = qviOpenDevice(&info, info.address, &m_device, 200, 2);
        }
    }
    ~OpenCamera()
    {
        if (m_device != 0) {
            qviCloseDevice(m_device);
        }
        qviClose();
    }
    OpenCamera(const OpenCamera&) = delete;
    OpenCamera& operator=(const OpenCamera&) = delete;

    qviErr status() const { return m_status; }
    uint64_t device() const { return m_device; }

private:
    qviErr m_status = QVI_ERR_SUCCESS;
    uint64_t m_device = 0;
};

// Standard output and standard error of a scope.
struct Console {
    std::string out;
    std::string err;
};

inline Console captureConsole(const std::function<void()>& body)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    Console console;
    console.err = testing::internal::GetCapturedStderr();
    console.out = testing::internal::GetCapturedStdout();
    return console;
}

inline std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// What std::cin delivers while the object lives. The action runs when the first answer is
// read, which lets a test act between two steps of a sweep.
class TypedAnswers : public std::streambuf {
public:
    explicit TypedAnswers(std::string text, std::function<void()> onFirstRead = {})
        : m_text(std::move(text)), m_onFirstRead(std::move(onFirstRead)), m_previous(std::cin.rdbuf(this))
    {
    }
    ~TypedAnswers() override
    {
        std::cin.rdbuf(m_previous);
        std::cin.clear();
    }
    TypedAnswers(const TypedAnswers&) = delete;
    TypedAnswers& operator=(const TypedAnswers&) = delete;

protected:
    int_type underflow() override
    {
        if (m_onFirstRead) {
            std::exchange(m_onFirstRead, {})();
        }
        if (!m_started) {
            m_started = true;
            setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        }
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    std::string m_text;
    std::function<void()> m_onFirstRead;
    std::streambuf* m_previous;
    bool m_started = false;
};

// The SDK source made by the factory, with its own type for the public helpers.
inline std::shared_ptr<QV::PerformanceTest::QVIAPI::QVISrc> makeSource(const OptionMap& options)
{
    return std::dynamic_pointer_cast<QV::PerformanceTest::QVIAPI::QVISrc>(createSource("QVI", options));
}

} // namespace SweepTest
