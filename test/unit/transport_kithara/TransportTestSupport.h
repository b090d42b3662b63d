// Fixture for transport tests against the runtime stand-in: a camera set in a TOML file named
// by QV_SIM_CAMERAS, the stand-in reset around each test, and the chain backend -> adapter ->
// device opened on request.
#pragma once

#include "AcquisitionDevice.h"
#include "Backend.h"
#include "NetworkAdapter.h"
#include "TransportConsole.h"
#include "gev_kernel_block/SharedData.h"
#include "kithara/KsSim.h"
#include "platform/kithara/RuntimeTestSupport.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"
#include "support/TestWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace TransportTest {

// The kind of event a listener acts on, and its name in a test case's name.
enum class Source { newImage, drop, cameraError };

inline const char* sourceName(Source source)
{
    switch (source) {
    case Source::newImage:
        return "NewImage";
    case Source::drop:
        return "Drop";
    case Source::cameraError:
        return "CameraError";
    }
    return "Unknown";
}

// The event type a listener of that source registers for.
inline int32_t eventTypeOf(Source source)
{
    switch (source) {
    case Source::newImage:
        return QVI::QVI_EVT_NEWIMAGEDATA;
    case Source::drop:
        return QVI::QVI_EVT_STREAMEVENT;
    case Source::cameraError:
        return QVI::QVI_EVT_DEVICEERROR;
    }
    return -1;
}

// Two cameras: a line-scan camera that drops every third frame and an area camera.
inline TestSupport::CameraSet cameraSet()
{
    using TestSupport::Camera;
    return {Camera()
                .name("LineModel")
                .identifier("SER-LINE")
                .vendor("Mirel")
                .profile("linescan")
                .width(256)
                .set("width_min", 16)
                .set("width_max", 1024)
                .set("width_inc", 16)
                .height(16)
                .pixelFormats({"Mono8", "RGB8", "Mono16"})
                .pixelFormat("Mono8")
                .lineTime(20.0)
                .lineTimeMin(5.0)
                .exposureTime(10.0)
                .exposureTimeMin(1.0)
                .exposureTimeMax(15.0)
                .packetSize(1500)
                .dropEvery(3)
                .faultSeed(1),
            Camera()
                .name("AreaModel")
                .identifier("SER-AREA")
                .vendor("Mirel")
                .profile("area")
                .width(64)
                .height(32)
                .exposureTime(1000.0)
                .frameRate(200.0)};
}

// How long a test waits for what a runtime thread does. Reached only when the test fails: two
// busy processors running the sanitizers' builds take a few hundred milliseconds at worst.
constexpr auto deadline = std::chrono::seconds(30);

// Waits for a condition that a runtime thread makes true.
inline bool waitFor(const std::function<bool()>& condition)
{
    return TestSupport::eventually(condition, deadline);
}

// What a listener's one action ended with, handed to the test thread: set once from an event,
// waited for with the deadline.
class Outcome {
public:
    void set(std::string text)
    {
        {
            std::lock_guard lock(m_mutex);
            m_text = std::move(text);
            m_done = true;
        }
        m_changed.notify_all();
    }

    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [this] { return m_done; });
    }

    std::string text()
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::string m_text;
};

// Turns a hang into a failure that names what hung. Armed with a description, it ends the
// process with that description on standard error unless it is re-armed or disarmed in time: a
// deadlock leaves no thread that could fail the test otherwise.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(std::string what)
    {
        {
            std::lock_guard lock(m_mutex);
            m_what = std::move(what);
            m_until = std::chrono::steady_clock::now() + m_limit;
            m_armed = true;
        }
        m_changed.notify_all();
    }

    void disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            if (!m_armed) {
                m_changed.wait(lock);
                continue;
            }
            const auto until = m_until;
            if (m_changed.wait_until(lock, until) == std::cv_status::timeout && m_armed && m_until == until) {
                std::fprintf(stderr, "Watchdog: no progress for %lld s in %s\n",
                             static_cast<long long>(m_limit.count()), m_what.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_what;
    std::chrono::steady_clock::time_point m_until;
    bool m_armed = false;
    bool m_done = false;
    std::thread m_thread;
};

// Standard output captured around what the transport prints. The transport hands its lines to a
// console writer of its own, so that writer is drained as the capture starts (lines of earlier
// tests stay out) and before the captured text is read.
class CapturedOutput {
public:
    ~CapturedOutput() { QVI::drainConsole(); }

    std::string take()
    {
        QVI::drainConsole();
        return m_capture.take();
    }

private:
    struct Drained {
        Drained() { QVI::drainConsole(); }
    };
    Drained m_drained;
    TestSupport::StdoutCapture m_capture;
};

inline SharedData* block(KSHandle handle)
{
    void* address = nullptr;
    return KS_getSharedMemEx(handle, &address, 0) == KS_OK ? static_cast<SharedData*>(address) : nullptr;
}

class StandInTest : public testing::Test {
protected:
    void SetUp() override { KitharaTest::resetRuntime(); }

    void TearDown() override
    {
        m_device.reset();
        m_adapter.reset();
        m_backend.reset();
        KitharaTest::expectRuntimeIdle();
        KitharaTest::resetRuntime();
    }

    // Backend, first adapter open, first camera found (not opened).
    void openChain()
    {
        m_backend = std::make_unique<QVI::GEVBackendKithara>(0, 1, "");
        m_backend->init();
        m_backend->discoverAdapters();
        ASSERT_FALSE(m_backend->getAdapterInfos().empty());
        std::shared_ptr<QVI::NetworkInterface> adapter;
        m_backend->openInterface(adapter, m_backend->getAdapterInfos().front());
        m_adapter = adapter;
        m_adapter->open();
        m_adapter->onDiscoverDevices(5, true);
        ASSERT_EQ(m_adapter->getDevices().size(), 1u);
        m_device = m_adapter->getDevices().front();
    }

    QVI::AcquisitionDeviceKithara& device() { return dynamic_cast<QVI::AcquisitionDeviceKithara&>(*m_device); }

    TestSupport::CameraSetFile m_cameras{cameraSet()};
    std::unique_ptr<QVI::GEVBackendKithara> m_backend;
    std::shared_ptr<QVI::NetworkInterface> m_adapter;
    std::shared_ptr<QVI::CameraInterface> m_device;
};

} // namespace TransportTest
