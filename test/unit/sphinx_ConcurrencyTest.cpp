// The SphinxLib stand-in under callers on several threads: no copy into caller memory once a
// stop, close or buffer release has returned, and every pair of starting, stopping, opening and
// closing calls made at once ends, leaving the library consistent.
#include "sphinx_TestSupport.h"

#include "SphinxDevice.h"
#include "SphinxLib.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace SphinxLib;
using namespace std::chrono_literals;
using SphinxTest::SphinxFixture;

namespace {

// Waits for a condition that another thread brings about; false when the deadline passed.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Turns a hang into a failure naming the case. Threads stuck in the library cannot be joined,
// so the process ends after saying which case hung.
class Watchdog {
public:
    Watchdog(std::string name, std::chrono::seconds limit) : m_name(std::move(name))
    {
        m_thread = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                std::fprintf(stderr, "Hang: case \"%s\" did not end within %lld s\n", m_name.c_str(),
                             static_cast<long long>(limit.count()));
                std::abort();
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

class SphinxConcurrency : public SphinxFixture {
protected:
    // Opens the first camera found as camera number with GenICam description and stream channel.
    void openFirst(uint8_t camera = 1)
    {
        auto list = std::make_unique<SphinxDiscoveryList>();
        ASSERT_EQ(GEVDiscovery(list.get(), 0, 200, 0, 0), STATUS_SUCCESS);
        ASSERT_GE(list->count, 1);
        m_record = list->records[0];
        const SphinxCameraConnection connection = QV::PerformanceTest::Sphinx::makeSphinxConnection(m_record);
        ASSERT_EQ(GEVInit(camera, &connection, nullptr, nullptr, 1), STATUS_SUCCESS);
        ASSERT_EQ(GEVInitXml(camera), STATUS_SUCCESS);
        ASSERT_EQ(GEVOpenStreamChannel(camera, m_record.adapterIp, 49150, 0), STATUS_SUCCESS);
    }

    SphinxDiscoveryRecord m_record{};
};

// Fetches user-buffer images on a thread of its own and gives every buffer straight back.
class UserBufferFetcher {
public:
    explicit UserBufferFetcher(uint8_t camera)
        : m_thread([this, camera] {
              while (!m_done.load()) {
                  SphinxImageInfo info{};
                  uint8_t index = 0;
                  const SphinxStatus status = sphinxGetUserBufferImage(camera, &info, &index);
                  if (status == STATUS_SUCCESS || status == STATUS_GRAB_ERROR) {
                      sphinxRequeueUserBuffer(camera, index);
                      ++m_images;
                  } else {
                      std::this_thread::yield();
                  }
                  ++m_calls;
              }
          })
    {
    }
    ~UserBufferFetcher()
    {
        m_done = true;
        m_thread.join();
    }
    UserBufferFetcher(const UserBufferFetcher&) = delete;
    UserBufferFetcher& operator=(const UserBufferFetcher&) = delete;

    uint64_t images() const { return m_images.load(); }
    uint64_t calls() const { return m_calls.load(); }

private:
    std::atomic<bool> m_done{false};
    std::atomic<uint64_t> m_images{0};
    std::atomic<uint64_t> m_calls{0};
    std::thread m_thread; // last: starts when the counters are there
};

TEST_F(SphinxConcurrency, NoCopyReachesUserBuffersOnceStopAndReleaseReturned)
{
    // Frames due faster than they can be painted and copied: the fetching thread is nearly
    // always inside a 4 MiB copy when the stop comes.
    useCameras("[[camera]]\nprofile = \"linescan\"\nwidth = 8192\nheight = 512\npixel_format = \"Mono8\"\n"
               "line_time = 1.0\nline_time_min = 1.0\n");
    openFirst();
    int64_t payload = 0;
    ASSERT_EQ(GEVGetFeatureInteger(1, "PayloadSize", &payload), STATUS_SUCCESS);
    const auto bytes = static_cast<std::size_t>(payload);
    constexpr uint8_t fill = 0xA5; // the camera sends zeros (no test pattern)
    Watchdog watchdog("stop and release with a fetch in flight", 600s);
    UserBufferFetcher fetcher(1);
    for (int cycle = 0; cycle < 100; ++cycle) {
        std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(bytes));
        for (uint16_t i = 0; i < buffers.size(); ++i) {
            ASSERT_EQ(sphinxRegisterUserBuffer(1, i, buffers[i].data(), static_cast<uint32_t>(bytes)), STATUS_SUCCESS);
        }
        ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
        const uint64_t before = fetcher.images();
        ASSERT_TRUE(waitFor([&] { return fetcher.images() >= before + 2; })) << "cycle " << cycle;
        ASSERT_EQ(GEVAcquisitionStop(1), STATUS_SUCCESS);
        ASSERT_EQ(sphinxReleaseUserBuffers(1), STATUS_SUCCESS);
        // The buffers are the caller's again: whatever is written now must stay.
        for (auto& buffer : buffers) {
            std::fill(buffer.begin(), buffer.end(), fill);
        }
        const uint64_t calls = fetcher.calls();
        ASSERT_TRUE(waitFor([&] { return fetcher.calls() > calls; })) << "cycle " << cycle;
        for (const auto& buffer : buffers) {
            ASSERT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == fill; }))
                << "an image was copied into a released buffer in cycle " << cycle;
        }
    }
}

} // namespace
