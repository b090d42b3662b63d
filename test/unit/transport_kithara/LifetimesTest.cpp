// What the transport leaves behind: a stream that is not open refuses to start and runs no
// handler; device cycles leave no runtime object behind; the process ends cleanly while an
// acquisition runs, whether the transport's objects are statics or are never destroyed.
#include "TransportTestSupport.h"
#include "support/TestSupport.h"
#include "transport_kithara/Exceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/wait.h>

namespace {

using namespace QVI;
using TransportTest::StandInTest;

// --- Start of a stream that is not open ------------------------------------------------------------

enum class NotOpen { neverOpened, closed, deviceClosed, deviceReopened };

// GoogleTest builds the test name from this, so each result must be unique and free of spaces and
// punctuation.
std::string notOpenName(const testing::TestParamInfo<NotOpen>& info)
{
    switch (info.param) {
    case NotOpen::neverOpened:
        return "NeverOpened";
    case NotOpen::closed:
        return "Closed";
    case NotOpen::deviceClosed:
        return "DeviceClosed";
    case NotOpen::deviceReopened:
        return "DeviceClosedAndReopened";
    }
    return "Unknown";
}

class TransportStartNotOpen : public StandInTest, public testing::WithParamInterface<NotOpen> {};

// Brings the stream into one of the closed states and then tries to start it. The device is opened
// first in each case, so NeverOpened and Closed show that an open device is not enough.
TEST_P(TransportStartNotOpen, ThrowsInvalidStateAndRunsNoHandler)
{
    TransportTest::CapturedOutput quiet;
    openChain();
    m_device->open(2, 200);
    std::unique_ptr<DataStreamInterface> stream = device().createDataStream(0, 15, 0);
    ASSERT_TRUE(stream);
    // The other three cases need a stream that was open once, so that closing it or its device has
    // something to undo.
    if (GetParam() != NotOpen::neverOpened) {
        stream->open();
    }
    switch (GetParam()) {
    case NotOpen::closed:
        stream->close();
        break;
    case NotOpen::deviceClosed:
        m_device->close();
        break;
    // Reopening the device must not revive a stream that was closed along with it; the stream
    // would need its own open again.
    case NotOpen::deviceReopened:
        m_device->close();
        m_device->open(2, 200);
        break;
    default:
        break;
    }
    EXPECT_THROW(stream->startAcquisition(), InvalidStateException);
    EXPECT_EQ(stream->getState(), QVI_STREAM_CLOSED);
    EXPECT_EQ(KsSim::threadCount(), 0u) << "handler threads of a stream that does not acquire";
    // The stream goes before the device is closed. In the DeviceClosed case the device is closed
    // already, so this also destroys a stream after its device was closed.
    stream.reset();
    if (m_device->isOpen()) {
        m_device->close();
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportStartNotOpen,
                         testing::Values(NotOpen::neverOpened, NotOpen::closed, NotOpen::deviceClosed,
                                         NotOpen::deviceReopened),
                         notOpenName);

// --- Device cycles ----------------------------------------------------------------------------------

class TransportDeviceCycles : public StandInTest {};

TEST_F(TransportDeviceCycles, LeaveTheRuntimesObjectCountFlat)
{
    TransportTest::CapturedOutput quiet;
    openChain();
    // One full life of device and stream. The stream acquires before the camera starts, and the
    // stops run in the reverse order, so the camera does not send while its stream is stopped.
    const auto cycle = [this] {
        m_device->open(2, 200);
        std::unique_ptr<DataStreamInterface> stream = device().createDataStream(0, 4, 0);
        stream->open();
        stream->startAcquisition();
        m_device->startAcquisition(-1);
        m_device->stopAcquisition();
        stream->stopAcquisition();
        stream->close();
        stream.reset();
        m_device->close();
    };
    // A first cycle outside the count lets objects that are created once and kept become part of
    // the baseline.
    cycle();
    const std::size_t objects = KsSim::objectCount();
    // Stops at the first failure instead of repeating it. A single object left per cycle would put
    // the final count 200 above the baseline.
    for (int i = 0; i < 200 && !HasFailure(); ++i) {
        cycle();
    }
    EXPECT_EQ(KsSim::objectCount(), objects);
}

// --- Process exit while acquiring -------------------------------------------------------------------

// How the child keeps the transport's objects when it ends the process.
constexpr const char* childModeVariable = "QV_TRANSPORT_EXIT_CHILD";

// Members are destroyed in reverse order of declaration: listener reference, stream, device,
// adapter and finally the backend. Keep that order when adding a member, because the static
// instance is torn down this way while it still acquires.
struct Acquisition {
    std::unique_ptr<GEVBackendKithara> backend;
    std::shared_ptr<NetworkInterface> adapter;
    std::shared_ptr<CameraInterface> device;
    std::unique_ptr<DataStreamInterface> stream;
    std::shared_ptr<IEventListener> listener;
};

// Counts frames, not events: each call empties the queue until popFrame returns nothing. It must
// be registered on a stream only, since the result of the cast is used without a check.
class FrameCounter : public IEventListener {
public:
    void onEvent(int32_t, ModuleInterface* sender, void*) override
    {
        auto* stream = dynamic_cast<DataStreamInterface*>(sender);
        while (stream->popFrame()) {
            ++frames;
        }
    }
    // Atomic because the stream's handler thread counts while the main thread polls.
    std::atomic<int> frames{0};
};

// Opens the first camera and lets it acquire until frames arrive.
void startAcquisition(Acquisition& a)
{
    a.backend = std::make_unique<GEVBackendKithara>(0, 1, "");
    a.backend->init();
    a.backend->discoverAdapters();
    a.backend->openInterface(a.adapter, a.backend->getAdapterInfos().front());
    a.adapter->open();
    a.adapter->onDiscoverDevices(5, true);
    a.device = a.adapter->getDevices().front();
    a.device->open(2, 200);
    a.stream = dynamic_cast<AcquisitionDeviceKithara&>(*a.device).createDataStream(0, 15, 0);
    // The typed pointer is kept beside a.listener, which only knows the base class and has no
    // counter to read.
    auto counter = std::make_shared<FrameCounter>();
    a.listener = counter;
    // Registered before the stream opens and starts, so the first frames already find their
    // listener.
    a.stream->registerEvent(QVI_EVT_NEWIMAGEDATA, a.listener, nullptr);
    a.stream->open();
    a.stream->startAcquisition();
    a.device->startAcquisition(-1);
    // Waits for more than three frames, so that the exit happens in a running acquisition and not
    // during its start.
    if (!TestSupport::eventually([&] { return counter->frames.load() > 3; })) {
        std::fprintf(stderr, "no frames\n");
        // Ends the process without running static destructors. Status 3 lets the parent tell
        // missing frames from a failed exit.
        std::_Exit(3);
    }
}

// A static of the program, made before the stand-in's own statics: it goes after them at exit.
Acquisition g_staticAcquisition;

// Run only as the child of the test below: it ends the process while the acquisition runs.
TEST(TransportExitChild, DISABLED_EndsTheProcessWhileAcquiring)
{
    // Without the variable the test skips itself, so a run that includes disabled tests is not cut
    // short by the exit below.
    const char* mode = std::getenv(childModeVariable);
    if (mode == nullptr) {
        GTEST_SKIP();
    }
    if (std::string(mode) == "static") {
        startAcquisition(g_staticAcquisition);
    } else {
        startAcquisition(*new Acquisition); // never destroyed: its threads run into the exit
    }
    // Runs the destructors of statics but not those of local objects. In static mode this tears
    // down the live acquisition; in leaked mode its threads keep running while the other statics
    // go.
    std::exit(0);
}

class TransportProcessExit : public testing::TestWithParam<std::string> {};

// Starts this same test program again with only the child test selected, collects its output and
// judges how it ended.
TEST_P(TransportProcessExit, WhileAcquiringEndsCleanly)
{
    TestSupport::CameraSetFile cameras{TransportTest::cameraSet()};
    // The child inherits the environment, so the variable has to be set before popen and stay set
    // until the child has read it.
    TestSupport::ScopedEnv mode(childModeVariable, GetParam());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The quotes keep a path with spaces in one piece. Standard error is merged in because popen
    // hands over standard output only, and the messages searched for below may go to either.
    const std::string command = "'" + self +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=TransportExitChild.DISABLED_EndsTheProcessWhileAcquiring 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    // Reads to the end before pclose, so the child is not blocked by a full pipe or cut off while
    // still writing.
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), child) != nullptr) {
        output += buffer.data();
    }
    const int status = pclose(child);
    // False if the process started by popen died from a signal. When the shell in between reports
    // the signal instead, it appears as a non-zero status in the next check.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended abnormally:\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // Looks for a sanitizer report in the text as well, since one need not change the exit status.
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("free()"), std::string::npos) << output;
}

// Each value serves both as the content of the environment variable and as the suffix of the test
// name. Anything other than "static" selects the leaked branch in the child.
INSTANTIATE_TEST_SUITE_P(Transport, TransportProcessExit, testing::Values("static", "leaked"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
