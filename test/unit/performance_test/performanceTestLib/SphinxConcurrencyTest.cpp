// The SphinxLib stand-in under callers on several threads: no copy into caller memory once a
// stop, close or buffer release has returned, and every pair of starting, stopping, opening and
// closing calls made at once ends, leaving the library consistent.
#include "SphinxDevice.h"
#include "SphinxTestSupport.h"

#include <SphinxLib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace SphinxLib;
using namespace std::chrono_literals;
using SphinxTest::SphinxFixture;
using TestSupport::Camera;

namespace {

class SphinxConcurrency : public SphinxFixture {
protected:
    // Opens the first camera found as camera number with GenICam description and stream channel.
    void openFirst(uint8_t camera = 1)
    {
        m_found = std::make_unique<SphinxDiscoveryList>();
        ASSERT_EQ(GEVDiscovery(m_found.get(), 0, 200, 0, 0), STATUS_SUCCESS);
        ASSERT_GE(m_found->count, 1);
        const SphinxDiscoveryRecord& record = m_found->records[0];
        const SphinxCameraConnection connection = QV::PerformanceTest::Sphinx::makeSphinxConnection(record);
        ASSERT_EQ(GEVInit(camera, &connection, nullptr, nullptr, 1), STATUS_SUCCESS);
        ASSERT_EQ(GEVInitXml(camera), STATUS_SUCCESS);
        ASSERT_EQ(GEVOpenStreamChannel(camera, record.adapterIp, 49150, 0), STATUS_SUCCESS);
    }

    std::unique_ptr<SphinxDiscoveryList> m_found;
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
    // always inside a 1 MiB copy when the stop comes.
    useCameras(
        Camera().profile("linescan").width(8192).height(128).pixelFormat("Mono8").lineTime(1.0).lineTimeMin(1.0));
    openFirst();
    int64_t payload = 0;
    ASSERT_EQ(GEVGetFeatureInteger(1, "PayloadSize", &payload), STATUS_SUCCESS);
    const auto bytes = static_cast<std::size_t>(payload);
    // The camera sends zeros (no test pattern).
    const std::vector<uint8_t> filled(bytes, 0xA5);
    TestSupport::Watchdog watchdog("stop and release with a fetch in flight", 600s);
    UserBufferFetcher fetcher(1);
    for (int cycle = 0; cycle < 100; ++cycle) {
        std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(bytes));
        for (uint16_t i = 0; i < buffers.size(); ++i) {
            ASSERT_EQ(sphinxRegisterUserBuffer(1, i, buffers[i].data(), static_cast<uint32_t>(bytes)), STATUS_SUCCESS);
        }
        ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
        const uint64_t before = fetcher.images();
        ASSERT_TRUE(TestSupport::eventually([&] { return fetcher.images() >= before + 2; })) << "cycle " << cycle;
        ASSERT_EQ(GEVAcquisitionStop(1), STATUS_SUCCESS);
        ASSERT_EQ(sphinxReleaseUserBuffers(1), STATUS_SUCCESS);
        // The buffers are the caller's again: whatever is written now must stay.
        for (auto& buffer : buffers) {
            std::memset(buffer.data(), filled[0], bytes);
        }
        const uint64_t calls = fetcher.calls();
        ASSERT_TRUE(TestSupport::eventually([&] { return fetcher.calls() > calls; })) << "cycle " << cycle;
        for (const auto& buffer : buffers) {
            ASSERT_EQ(std::memcmp(buffer.data(), filled.data(), bytes), 0)
                << "an image was copied into a released buffer in cycle " << cycle;
        }
    }
}

// --- Two calls at once --------------------------------------------------------------------------

// Camera 1 open on the first camera found, its two user buffers registered and, when the case
// asks for it, streaming; the second camera found is not open. The buffers outlive the pair, so
// a late copy into them would show under ASan.
struct PairState {
    SphinxDiscoveryRecord first{};
    SphinxDiscoveryRecord second{};
    std::vector<std::vector<uint8_t>> buffers;
};

using Call = std::function<SphinxStatus(const PairState&)>;

struct PairCase {
    const char* name;
    bool streaming;
    Call first;
    Call second;
    // The statuses each call may answer, whichever ran first.
    std::set<SphinxStatus> firstMay;
    std::set<SphinxStatus> secondMay;
    // What must hold once both have returned.
    std::function<void(const PairState&, SphinxStatus, SphinxStatus)> after;
};

// googletest names a failing case by this.
void PrintTo(const PairCase& pair, std::ostream* out)
{
    *out << pair.name;
}

SphinxStatus fetchImage()
{
    SphinxImageInfo info{};
    uint8_t index = 0;
    return sphinxGetUserBufferImage(1, &info, &index);
}

const Call stop = [](const PairState&) { return GEVAcquisitionStop(1); };
const Call start = [](const PairState&) { return GEVAcquisitionStart(1, 0); };
const Call closeCamera = [](const PairState&) { return sphinxCloseCamera(1); };
const Call closeStream = [](const PairState&) { return sphinxCloseStreamChannel(1); };
const Call release = [](const PairState&) { return sphinxReleaseUserBuffers(1); };
const Call fetch = [](const PairState&) { return fetchImage(); };
const Call discovery = [](const PairState&) {
    auto list = std::make_unique<SphinxDiscoveryList>();
    return GEVDiscovery(list.get(), 0, 200, 0, 0);
};

// GEVInit of the first (open as camera 1) or the second camera found under another number.
Call openAs(uint8_t camera, bool firstCamera)
{
    return [camera, firstCamera](const PairState& state) {
        const SphinxCameraConnection connection =
            QV::PerformanceTest::Sphinx::makeSphinxConnection(firstCamera ? state.first : state.second);
        return GEVInit(camera, &connection, nullptr, nullptr, 1);
    };
}

// Nothing streams into the buffers any more, and they can be taken back.
void stopped()
{
    EXPECT_EQ(fetchImage(), STATUS_PACKET_UNAVAILABLE);
    EXPECT_EQ(sphinxReleaseUserBuffers(1), STATUS_SUCCESS);
}

std::vector<PairCase> pairCases()
{
    const std::set<SphinxStatus> ok{STATUS_SUCCESS};
    const std::set<SphinxStatus> oneOfTwo{STATUS_SUCCESS, STATUS_BUSY};
    const std::set<SphinxStatus> fetched{STATUS_SUCCESS, STATUS_PACKET_UNAVAILABLE, STATUS_TIMEOUT};
    const std::set<SphinxStatus> closing{STATUS_SUCCESS, STATUS_CAMERA_NOT_INIT};
    const std::set<SphinxStatus> opening{STATUS_SUCCESS, STATUS_ACCESS_DENIED};
    const auto isStopped = [](const PairState&, SphinxStatus, SphinxStatus) { stopped(); };
    const auto isClosed = [](const PairState&, SphinxStatus, SphinxStatus) {
        EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
    };
    const auto exactlyOne = [](const PairState&, SphinxStatus a, SphinxStatus b) {
        EXPECT_TRUE((a == STATUS_SUCCESS) != (b == STATUS_SUCCESS)) << "exactly one of the two succeeds";
    };
    std::set<SphinxStatus> fetchedOrClosed = fetched;
    fetchedOrClosed.insert(STATUS_CAMERA_NOT_INIT);
    return {
        {"StopAndStop", true, stop, stop, ok, ok, isStopped},
        {"StartAndStop", false, start, stop, ok, ok,
         [](const PairState&, SphinxStatus, SphinxStatus) {
             EXPECT_EQ(GEVAcquisitionStop(1), STATUS_SUCCESS); // the start may have come last
             stopped();
         }},
        {"StartAndStart", false, start, start, oneOfTwo, oneOfTwo, exactlyOne},
        {"StopAndCloseCamera", true, stop, closeCamera, closing, ok, isClosed},
        {"CloseCameraAndCloseCamera", true, closeCamera, closeCamera, closing, closing,
         [=](const PairState& state, SphinxStatus a, SphinxStatus b) {
             exactlyOne(state, a, b);
             isClosed(state, a, b);
         }},
        {"CloseStreamChannelAndStop", true, closeStream, stop, ok, ok,
         [](const PairState&, SphinxStatus, SphinxStatus) {
             stopped();
             EXPECT_EQ(GEVAcquisitionStart(1, 0), STATUS_WRONG_CONFIG); // no stream channel
         }},
        {"FetchAndStop", true, fetch, stop, fetched, ok, isStopped},
        {"FetchAndCloseCamera", true, fetch, closeCamera, fetchedOrClosed, ok, isClosed},
        {"ReleaseBuffersAndStop", true, release, stop, oneOfTwo, ok, isStopped},
        {"OpenOneCameraAsTwoNumbers", false, openAs(2, false), openAs(3, false), opening, opening,
         [=](const PairState& state, SphinxStatus a, SphinxStatus b) {
             exactlyOne(state, a, b);
             EXPECT_EQ(SphinxSim::openCameraCount(), 2u);
         }},
        {"OpenAgainAndCloseCamera", true, openAs(2, true), closeCamera, opening, ok,
         [](const PairState&, SphinxStatus opened, SphinxStatus) {
             EXPECT_EQ(SphinxSim::openCameraCount(), opened == STATUS_SUCCESS ? 1u : 0u);
         }},
        {"DiscoveryAndOpen", true, discovery, openAs(2, false), ok, ok,
         [](const PairState& state, SphinxStatus, SphinxStatus) {
             // Whichever came first, the camera found is the one open as 2.
             EXPECT_EQ(discovery(state), STATUS_SUCCESS);
             EXPECT_EQ(openAs(3, false)(state), STATUS_ACCESS_DENIED);
             EXPECT_EQ(SphinxSim::openCameraCount(), 2u);
         }},
    };
}

class SphinxCallPairs : public SphinxConcurrency, public ::testing::WithParamInterface<PairCase> {
protected:
    // Each round starts from a fresh library; the pair meets at a latch so both calls run at once.
    void runRound(const PairCase& pair, int round)
    {
        SphinxSim::reset();
        ASSERT_NO_FATAL_FAILURE(openFirst());
        ASSERT_GE(m_found->count, 2);
        PairState state{m_found->records[0], m_found->records[1], {}};
        state.buffers.assign(2, std::vector<uint8_t>(64 * 16));
        for (uint16_t i = 0; i < state.buffers.size(); ++i) {
            ASSERT_EQ(sphinxRegisterUserBuffer(1, i, state.buffers[i].data(), 64 * 16), STATUS_SUCCESS);
        }
        if (pair.streaming) {
            ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
        }
        SphinxStatus first = 0;
        SphinxStatus second = 0;
        {
            std::latch together(2);
            std::thread a([&] {
                together.arrive_and_wait();
                first = pair.first(state);
            });
            std::thread b([&] {
                together.arrive_and_wait();
                second = pair.second(state);
            });
            a.join();
            b.join();
        }
        EXPECT_EQ(pair.firstMay.count(first), 1u) << "round " << round << ": the first call answered " << first;
        EXPECT_EQ(pair.secondMay.count(second), 1u) << "round " << round << ": the second call answered " << second;
        pair.after(state, first, second);
        SphinxSim::reset(); // stops what still runs before the buffers go
    }
};

TEST_P(SphinxCallPairs, BothEndAndLeaveTheLibraryConsistent)
{
    const PairCase& pair = GetParam();
    useCameras({SphinxTest::lineScanCamera(), Camera().name("Second").identifier("S2")});
    TestSupport::Watchdog watchdog(pair.name, 120s);
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        runRound(pair, round);
    }
}

INSTANTIATE_TEST_SUITE_P(Sphinx, SphinxCallPairs, ::testing::ValuesIn(pairCases()),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

} // namespace
