// The transport's word on its error paths: every runtime call a control step makes, refused in
// turn (what the step reports and that its message names the call, that it leaves the runtime's
// objects and threads as they were, that the step can be repeated and the object used on),
// releases the runtime refuses (kept until a later call ends them), the camera's resend time-out
// across opens, the counters' read while their writer stays in the middle of a write, a stream
// error printed while standard output is a full pipe, and two devices destroyed from each other's
// events at the same moment.
#include "AcquisitionDevice.h"
#include "TransportTestSupport.h"
#include "gev_kernel_block/SharedCounters.h"
#include "gev_kernel_block/SharedData.h"
#include "pixel_formats/PixelFormats.h"
#include "support/TestSupport.h"
#include "support/TestWaits.h"
#include "transport_kithara/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using TransportTest::waitFor;

// --- Each refused runtime call at each control step ----------------------------------------

enum class Step { deviceOpen, deviceStart, deviceStop, deviceClose, streamOpen, streamStart, streamStop, streamClose };

const char* stepName(Step step)
{
    switch (step) {
    case Step::deviceOpen:
        return "DeviceOpen";
    case Step::deviceStart:
        return "DeviceStart";
    case Step::deviceStop:
        return "DeviceStop";
    case Step::deviceClose:
        return "DeviceClose";
    case Step::streamOpen:
        return "StreamOpen";
    case Step::streamStart:
        return "StreamStart";
    case Step::streamStop:
        return "StreamStop";
    case Step::streamClose:
        return "StreamClose";
    }
    return "Unknown";
}

struct Refusal {
    Step step;
    const char* function; // refused the first time the step calls it
    KSError error;
    qviErr reported;   // the code of the transport exception the step raises
    const char* named; // what its message names: the refused call, or nothing for a state the
                       // transport refuses after a refused mapping (printed only)
};

std::string refusalName(const testing::TestParamInfo<Refusal>& info)
{
    return std::string(stepName(info.param.step)) + "_" + info.param.function;
}

constexpr KSError outOfMemory = 0x100C0000u; // QVI_ERR_OUT_OF_MEMORY
constexpr KSError ioError = 0x10120000u;     // QVI_ERR_IO_ERROR
constexpr KSError aborted = 0x10220000u;     // QVI_ERR_ABORTED

constexpr const char* threadRefused = "Failed to start event handler thread!";

const Refusal refusals[] = {
    {Step::deviceOpen, "KS_createSharedMemEx", outOfMemory, QVI_ERR_OUT_OF_MEMORY, "KS_createSharedMemEx"},
    {Step::deviceOpen, "KS_getSharedMemEx", outOfMemory, QVI_ERR_INVALID_STATE, nullptr},
    {Step::deviceOpen, "KS_execKernelFunctionEx", ioError, QVI_ERR_IO_ERROR, "KS_execKernelFunctionEx"},
    {Step::deviceOpen, "kernelCameraCommand", ioError, QVI_ERR_IO_ERROR, "kernelCameraCommand"},
    {Step::deviceStart, "KS_getSharedMemEx", outOfMemory, QVI_ERR_INVALID_STATE, nullptr},
    {Step::deviceStart, "kernelCreateThread", outOfMemory, QVI_ERR_OUT_OF_MEMORY, threadRefused},
    {Step::deviceStart, "KS_startCameraAcquisition", aborted, QVI_ERR_ABORTED, "KS_startCameraAcquisition"},
    {Step::deviceStop, "KS_stopCameraAcquisition", aborted, QVI_ERR_ABORTED, "KS_stopCameraAcquisition"},
    {Step::deviceClose, "KS_getSharedMemEx", outOfMemory, QVI_ERR_OUT_OF_MEMORY, "KS_getSharedMemEx"},
    {Step::deviceClose, "KS_execKernelFunctionEx", ioError, QVI_ERR_IO_ERROR, "KS_execKernelFunctionEx"},
    {Step::streamOpen, "KS_getSharedMemEx", outOfMemory, QVI_ERR_INVALID_STATE, nullptr},
    {Step::streamOpen, "KS_execKernelFunctionEx", outOfMemory, QVI_ERR_OUT_OF_MEMORY, "KS_execKernelFunctionEx"},
    {Step::streamOpen, "KS_createPipe", outOfMemory, QVI_ERR_OUT_OF_MEMORY, "KS_createPipe"},
    {Step::streamStart, "KS_getSharedMemEx", outOfMemory, QVI_ERR_INVALID_STATE, nullptr},
    {Step::streamStart, "kernelCreateThread", outOfMemory, QVI_ERR_OUT_OF_MEMORY, threadRefused},
    {Step::streamStop, "KS_getSharedMemEx", outOfMemory, QVI_ERR_INVALID_STATE, nullptr},
    {Step::streamClose, "KS_getSharedMemEx", outOfMemory, QVI_ERR_INVALID_STATE, nullptr},
    {Step::streamClose, "KS_execKernelFunctionEx", ioError, QVI_ERR_IO_ERROR, "KS_execKernelFunctionEx"},
};

// What a refused step must leave as it found it.
struct Snapshot {
    bool deviceOpen;
    uint32_t streamState;
    std::size_t threads;
    std::size_t objects;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

void PrintTo(const Snapshot& s, std::ostream* out)
{
    *out << "{device open " << s.deviceOpen << ", stream state " << s.streamState << ", threads " << s.threads
         << ", objects " << s.objects << "}";
}

class TransportRefusals : public StandInTest, public testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        openChain();
        prepare(GetParam().step);
    }

    void TearDown() override
    {
        m_stream.reset();
        StandInTest::TearDown();
        EXPECT_EQ(KsSim::objectCount(), 0u) << "runtime objects left";
    }

    // The objects in the state the step starts from. The camera acquires only into an open
    // stream.
    void prepare(Step step)
    {
        if (step == Step::deviceOpen) {
            return;
        }
        m_device->open(2, 200);
        if (step == Step::deviceClose) {
            return;
        }
        m_stream = device().createDataStream(0, 15, 0);
        ASSERT_TRUE(m_stream);
        if (step != Step::streamOpen) {
            m_stream->open();
        }
        if (step == Step::streamStop) {
            m_stream->startAcquisition();
        }
        if (step == Step::deviceStop) {
            m_device->startAcquisition(-1);
        }
    }

    void run(Step step)
    {
        switch (step) {
        case Step::deviceOpen:
            m_device->open(2, 200);
            break;
        case Step::deviceStart:
            m_device->startAcquisition(-1);
            break;
        case Step::deviceStop:
            m_device->stopAcquisition();
            break;
        case Step::deviceClose:
            m_device->close();
            break;
        case Step::streamOpen:
            m_stream->open();
            break;
        case Step::streamStart:
            m_stream->startAcquisition();
            break;
        case Step::streamStop:
            m_stream->stopAcquisition();
            break;
        case Step::streamClose:
            m_stream->close();
            break;
        }
    }

    // The step's opposite: the object serves on after the repeated step.
    void undo(Step step)
    {
        const Step opposite[] = {Step::deviceClose, Step::deviceStop, Step::deviceStart, Step::deviceOpen,
                                 Step::streamClose, Step::streamStop, Step::streamStart, Step::streamOpen};
        run(opposite[static_cast<int>(step)]);
    }

    Snapshot snapshot()
    {
        return {m_device->isOpen(), m_stream ? m_stream->getState() : QVI_STREAM_CLOSED, KsSim::threadCount(),
                KsSim::objectCount()};
    }

    std::unique_ptr<DataStreamInterface> m_stream;
};

TEST_P(TransportRefusals, ReportTheRefusalLeaveEverythingAsItWasAndServeTheNextCall)
{
    const Refusal& refusal = GetParam();
    TransportTest::CapturedOutput printed;
    const Snapshot before = snapshot();

    KsSim::failNext(refusal.function, refusal.error);
    try {
        run(refusal.step);
        ADD_FAILURE() << "the step reported success";
    } catch (const GenericException& e) {
        EXPECT_EQ(e.getErrorCode(), refusal.reported) << e.what();
        if (refusal.named != nullptr) {
            EXPECT_THAT(e.what(), testing::HasSubstr(refusal.named)) << "the message does not name the refused call";
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a transport exception: " << e.what();
    }
    EXPECT_EQ(snapshot(), before);
    KsSim::clearFailures();

    EXPECT_NO_THROW(run(refusal.step)) << "the step cannot be repeated";
    EXPECT_NO_THROW(undo(refusal.step)) << "the object does not serve on";
    m_device->stopAcquisition();
    if (m_stream && m_stream->getState() != QVI_STREAM_CLOSED) {
        m_stream->close();
    }
    if (m_device->isOpen()) {
        m_device->close();
    }
    printed.take();
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportRefusals, testing::ValuesIn(refusals), refusalName);

// --- Refused releases ----------------------------------------------------------------------------

// A release that the runtime refuses is kept until a later call ends it: the camera's exit after
// an open whose configuration read was refused (the next open, a close or the destruction), the
// adapter's close (reported, and repeated by the next close or the destruction).
enum class Release { cameraExitOfAFailedOpen, adapterClose };
enum class Next { open, close, destroy };

struct ReleaseCase {
    Release release;
    Next next;
};

std::string releaseName(const testing::TestParamInfo<ReleaseCase>& info)
{
    const char* next[] = {"ThenOpen", "ThenClose", "ThenDestroy"};
    return std::string(info.param.release == Release::cameraExitOfAFailedOpen ? "CameraExitOfAFailedOpen"
                                                                              : "AdapterClose") +
           next[static_cast<int>(info.param.next)];
}

class TransportRefusedReleases : public StandInTest, public testing::WithParamInterface<ReleaseCase> {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        openChain();
    }

    void cameraExitOfAFailedOpen(Next next);
    void adapterClose(Next next);
};

void TransportRefusedReleases::cameraExitOfAFailedOpen(Next next)
{
    KSCameraInfo record{};
    record.structSize = sizeof(record);
    ASSERT_EQ(kernelEnumCameras(static_cast<KSHandle>(m_adapter->nativeHandle()), 0, &record, 0), KS_OK);
    auto failed = std::make_unique<AcquisitionDeviceKithara>(record, m_backend->getSharedDataHandle(), 0);
    const std::size_t objects = KsSim::objectCount();
    KsSim::failNext("kernelCameraCommand", ioError);
    KsSim::failNext("KS_execKernelFunctionEx", KS_OK);   // the camera's init
    KsSim::failNext("KS_execKernelFunctionEx", ioError); // its exit after the refused read
    EXPECT_THROW(failed->open(2, 200), IOErrorException);
    EXPECT_FALSE(failed->isOpen());
    KsSim::clearFailures();
    switch (next) {
    case Next::open:
        failed->open(2, 200);
        EXPECT_TRUE(failed->isOpen());
        failed->close();
        break;
    case Next::close:
        EXPECT_NO_THROW(failed->close()) << "what the failed open left was not ended";
        EXPECT_THROW(failed->close(), InvalidStateException) << "nothing is left to close";
        break;
    case Next::destroy:
        failed.reset();
        break;
    }
    EXPECT_EQ(KsSim::objectCount(), objects) << "runtime objects left";
    // The camera is free again, for any device of it.
    m_device->open(2, 200);
    m_device->close();
}

void TransportRefusedReleases::adapterClose(Next next)
{
    KsSim::failNext("kernelCloseNetworkAdapter", ioError);
    try {
        m_adapter->close();
        ADD_FAILURE() << "the refused close reported success";
    } catch (const IOErrorException& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("kernelCloseNetworkAdapter"));
    }
    EXPECT_TRUE(m_adapter->isOpen()) << "a refused close left the adapter looking closed";
    if (next == Next::close) {
        m_adapter->close();
        EXPECT_FALSE(m_adapter->isOpen());
    } else {
        m_adapter.reset();
        m_backend->openInterface(m_adapter, m_backend->getAdapterInfos().front());
    }
    // The runtime let go of the adapter: it opens again.
    EXPECT_NO_THROW(m_adapter->open());
    EXPECT_TRUE(m_adapter->isOpen());
}

TEST_P(TransportRefusedReleases, AreKeptUntilALaterCallEndsThem)
{
    TransportTest::CapturedOutput printed;
    if (GetParam().release == Release::cameraExitOfAFailedOpen) {
        cameraExitOfAFailedOpen(GetParam().next);
    } else {
        adapterClose(GetParam().next);
    }
    printed.take();
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportRefusedReleases,
                         testing::Values(ReleaseCase{Release::cameraExitOfAFailedOpen, Next::open},
                                         ReleaseCase{Release::cameraExitOfAFailedOpen, Next::close},
                                         ReleaseCase{Release::cameraExitOfAFailedOpen, Next::destroy},
                                         ReleaseCase{Release::adapterClose, Next::close},
                                         ReleaseCase{Release::adapterClose, Next::destroy}),
                         releaseName);

// --- The camera's resend time-out ------------------------------------------------------------

class TransportResendTimeout : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        openChain();
    }

    uint32_t resendTimeout()
    {
        KSCameraStreamConfig config{};
        config.structSize = sizeof(config);
        uint32_t length = sizeof(config);
        EXPECT_EQ(kernelCameraCommand(static_cast<KSHandle>(m_device->nativeHandle()), KS_CAMERA_GET_CONFIG, 0, &config,
                                      &length, KSF_CAMERA_STREAM_CONFIG),
                  KS_OK);
        return config.resendTimeout;
    }
};

// The stand-in's cameras hold 100 ms; each open writes five times that, never five times what
// an earlier open wrote.
TEST_F(TransportResendTimeout, EveryOpenWritesTheSameValue)
{
    for (int cycle = 0; cycle < 4; ++cycle) {
        m_device->open(2, 200);
        EXPECT_EQ(resendTimeout(), 500u) << "open " << cycle;
        m_device->close();
    }
}

TEST_F(TransportResendTimeout, ARefusedReadWritesNoBlankRecordAndFailsTheOpen)
{
    TransportTest::CapturedOutput printed;
    KsSim::failNext("kernelCameraCommand", 0x10120000u);
    EXPECT_THROW(m_device->open(2, 200), IOErrorException);
    EXPECT_FALSE(m_device->isOpen());
    m_device->open(2, 200);
    EXPECT_EQ(resendTimeout(), 500u);
    m_device->close();
    EXPECT_THAT(printed.take(), testing::HasSubstr("Unable to read the stream configuration!: "));
}

// --- An acquiring stream whose events the test makes itself -----------------------------------

// Called once per event; the test waits for the count it needs.
class CountingListener : public IEventListener {
public:
    explicit CountingListener(std::function<void(ModuleInterface&)> action = {}) : m_action(std::move(action)) {}

    void onEvent(int32_t, ModuleInterface* sender, void*) override
    {
        if (m_action) {
            m_action(*sender);
        }
        ++calls;
    }

    std::atomic<int> calls{0};

private:
    std::function<void(ModuleInterface&)> m_action;
};

class TransportStreamEvents : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        openChain();
        m_device->open(2, 200);
        m_stream = device().createDataStream(0, 15, 0);
        ASSERT_TRUE(m_stream);
        m_stream->open();
        m_stream->startAcquisition();
        m_sd = TransportTest::block(device().sharedMemHandle());
        ASSERT_NE(m_sd, nullptr);
    }

    void TearDown() override
    {
        if (m_stream) {
            m_stream->close();
            m_stream.reset();
        }
        if (m_device && m_device->isOpen()) {
            m_device->close();
        }
        StandInTest::TearDown();
    }

    // One valid frame behind one new-image signal.
    void newImage()
    {
        KSCameraImage image{};
        image.status = KSCameraImageValid;
        image.frameId = ++m_frameId;
        image.width = 256;
        image.height = 16;
        image.pixelFormat = QV::Pfnc::Mono8;
        uint32_t put = 0;
        ASSERT_EQ(kernelPutPipe(SharedFields::OutputImagePipe::load(*m_sd), &image, 1, &put, 0), KS_OK);
        ASSERT_EQ(kernelSetEvent(m_sd->hNewImageEvent), KS_OK);
    }

    std::unique_ptr<DataStreamInterface> m_stream;
    SharedData* m_sd = nullptr;
    uint64_t m_frameId = 0;
};

// A writer that stopped between its two marks leaves the sequence word odd: the read is refused
// within its limit, and a stop whose listener reads the counters per frame does not wait for it.
TEST_F(TransportStreamEvents, CountersOfAWriterThatStaysBusyAreRefusedAndNoStopWaitsForThem)
{
    TestSupport::Watchdog watchdog("counters read while their writer stays busy");
    TransportTest::CapturedOutput printed;
    std::atomic<int> refused{0};
    auto reader = std::make_shared<CountingListener>([&refused](ModuleInterface& sender) {
        try {
            dynamic_cast<DataStreamInterface&>(sender).getStatistics();
        } catch (const BusyException&) {
            ++refused;
        }
    });
    m_stream->registerEvent(QVI_EVT_NEWIMAGEDATA, reader, nullptr);
    const uint32_t sequence = SharedCountersAccess::sequence(*m_sd, __ATOMIC_ACQUIRE);
    SharedCountersAccess::setSequence(*m_sd, sequence + 1, __ATOMIC_RELEASE);

    EXPECT_THROW(m_stream->getStatistics(), BusyException);
    newImage();
    ASSERT_TRUE(waitFor([&] { return refused.load() >= 1; }));
    m_stream->stopAcquisition();

    SharedCountersAccess::setSequence(*m_sd, sequence + 2, __ATOMIC_RELEASE);
    EXPECT_NO_THROW(m_stream->getStatistics());
    m_stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, reader);
}

// Standard output as a pipe that is full and that nobody reads until the test lets it go.
class FullStdout {
public:
    FullStdout()
    {
        std::fflush(stdout);
        int ends[2] = {-1, -1};
        if (pipe2(ends, O_NONBLOCK) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        m_read = ends[0];
        const std::array<char, 4096> chunk{};
        while (write(ends[1], chunk.data(), chunk.size()) > 0) {
        }
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK); // writers block, as on a console
        m_saved = dup(STDOUT_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
    }

    // Standard output back, and the pipe read until everything blocked on it has been written.
    ~FullStdout()
    {
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        std::atomic<bool> done{false};
        std::thread reader([this, &done] {
            std::array<char, 4096> buffer{};
            pollfd readable{m_read, POLLIN, 0};
            while (!done.load()) {
                if (poll(&readable, 1, 10) > 0 && read(m_read, buffer.data(), buffer.size()) <= 0) {
                    break;
                }
            }
        });
        QVI::drainConsole();
        done.store(true);
        reader.join();
        close(m_read);
    }

    FullStdout(const FullStdout&) = delete;
    FullStdout& operator=(const FullStdout&) = delete;

private:
    int m_read = -1;
    int m_saved = -1;
};

// The stream-error handler prints the error; the print must not hold the delivery up.
TEST_F(TransportStreamEvents, AStreamErrorPrintedToAConsoleThatIsNotReadHoldsNoDeliveryUp)
{
    TestSupport::Watchdog watchdog("stream error printed to a full pipe");
    auto errors = std::make_shared<CountingListener>();
    auto images = std::make_shared<CountingListener>();
    m_stream->registerEvent(QVI_EVT_STREAMEVENT, errors, nullptr);
    m_stream->registerEvent(QVI_EVT_NEWIMAGEDATA, images, nullptr);
    {
        FullStdout blocked;
        SharedDataErrors::writeStreamError(*m_sd, 0, KSERROR_TIMEOUT);
        ASSERT_EQ(kernelSetEvent(m_sd->hStreamErrorEvent), KS_OK);
        EXPECT_TRUE(waitFor([&] { return errors->calls.load() >= 1; })) << "the stream error was not delivered";
        newImage();
        EXPECT_TRUE(waitFor([&] { return images->calls.load() >= 1; })) << "no image was delivered";
    }
    m_stream->unregisterEvent(QVI_EVT_STREAMEVENT, errors);
    m_stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, images);
}

// --- Listeners and unregisterEvent ------------------------------------------------------------

// Blocks in the first call made to any of its kind until the test releases it.
class BlockingListener : public IEventListener {
public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        BlockingListener* blocked = nullptr;
        bool released = false;
        int sequence = 0;
    };

    explicit BlockingListener(Shared& shared) : m_shared(shared) {}

    void onEvent(int32_t, ModuleInterface*, void*) override
    {
        ++calls;
        std::unique_lock lock(m_shared.mutex);
        if (m_shared.blocked != nullptr) {
            return;
        }
        m_shared.blocked = this;
        m_shared.changed.notify_all();
        m_shared.changed.wait_for(lock, TransportTest::deadline, [this] { return m_shared.released; });
        returnedAt = ++m_shared.sequence;
    }

    std::atomic<int> calls{0};
    int returnedAt = 0; // the shared mutex

private:
    Shared& m_shared;
};

// unregisterEvent returns when the listener is neither running (it waits for a running call)
// nor about to run (a listener removed while another of the event runs is not called).
TEST(TransportUnregister, ReturnsOnlyWhenTheListenerIsNeitherRunningNorAboutToRun)
{
    TestSupport::Watchdog watchdog("unregister during a delivery");
    Module module(QVI_STREAM_MODULE, "DS0");
    BlockingListener::Shared shared;
    auto first = std::make_shared<BlockingListener>(shared);
    auto second = std::make_shared<BlockingListener>(shared);
    module.registerEvent(QVI_EVT_STREAMEVENT, first, nullptr);
    module.registerEvent(QVI_EVT_STREAMEVENT, second, nullptr);

    std::thread delivery([&module] { module.fireEvent(QVI_EVT_STREAMEVENT, &module); });
    BlockingListener* running = nullptr;
    {
        std::unique_lock lock(shared.mutex);
        ASSERT_TRUE(shared.changed.wait_for(lock, TransportTest::deadline, [&] { return shared.blocked != nullptr; }));
        running = shared.blocked;
    }
    const std::shared_ptr<BlockingListener>& runningOne = running == first.get() ? first : second;
    const std::shared_ptr<BlockingListener>& waitingOne = running == first.get() ? second : first;

    module.unregisterEvent(QVI_EVT_STREAMEVENT, waitingOne);
    int unregisteredAt = 0;
    std::thread unregistering([&] {
        module.unregisterEvent(QVI_EVT_STREAMEVENT, runningOne);
        std::lock_guard lock(shared.mutex);
        unregisteredAt = ++shared.sequence;
    });
    {
        std::lock_guard lock(shared.mutex);
        shared.released = true;
    }
    shared.changed.notify_all();
    unregistering.join();
    delivery.join();

    EXPECT_EQ(waitingOne->calls.load(), 0) << "called after unregisterEvent returned";
    EXPECT_LT(runningOne->returnedAt, unregisteredAt) << "unregisterEvent returned while the listener ran";
}

// --- Two devices destroyed from each other's events -------------------------------------------

// Meets the other listener inside its event, then destroys the other device.
class CrosswiseListener : public IEventListener {
public:
    struct Meeting {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        int done = 0;
        std::shared_ptr<CameraInterface> devices[2];
    };

    CrosswiseListener(Meeting& meeting, int other) : m_meeting(meeting), m_other(other) {}

    void onEvent(int32_t, ModuleInterface*, void*) override
    {
        if (m_acted.exchange(true)) {
            return;
        }
        std::shared_ptr<CameraInterface> other;
        {
            std::unique_lock lock(m_meeting.mutex);
            ++m_meeting.arrived;
            m_meeting.changed.notify_all();
            m_meeting.changed.wait_for(lock, TransportTest::deadline, [this] { return m_meeting.arrived == 2; });
            other = std::move(m_meeting.devices[m_other]);
        }
        other.reset();
        std::lock_guard lock(m_meeting.mutex);
        ++m_meeting.done;
        m_meeting.changed.notify_all();
    }

private:
    Meeting& m_meeting;
    const int m_other;
    std::atomic<bool> m_acted{false};
};

class TransportCrosswise : public StandInTest {};

TEST_F(TransportCrosswise, TwoDevicesDestroyedFromEachOthersEventsAtOnceEndWithoutWaitingForEachOther)
{
    TestSupport::Watchdog watchdog("two devices destroyed from each other's events");
    TransportTest::CapturedOutput quiet;
    openChain();
    CrosswiseListener::Meeting meeting;
    std::vector<std::shared_ptr<IEventListener>> listeners;
    std::vector<std::unique_ptr<DataStreamInterface>> streams;
    KSHandle cameras[2] = {};
    for (int i = 0; i < 2; ++i) {
        KSCameraInfo record{};
        record.structSize = sizeof(record);
        ASSERT_EQ(
            kernelEnumCameras(static_cast<KSHandle>(m_adapter->nativeHandle()), static_cast<uint32_t>(i), &record, 0),
            KS_OK);
        auto device = std::make_shared<AcquisitionDeviceKithara>(record, m_backend->getSharedDataHandle(), 0);
        device->open(2, 200);
        streams.push_back(device->createDataStream(0, 5, 0)); // outlives its device, closed by it
        streams.back()->open();
        device->startAcquisition(-1);
        listeners.push_back(std::make_shared<CrosswiseListener>(meeting, 1 - i));
        device->registerEvent(QVI_EVT_DEVICEERROR, listeners.back(), nullptr);
        cameras[i] = static_cast<KSHandle>(device->nativeHandle());
        meeting.devices[i] = std::move(device);
    }
    for (const KSHandle camera : cameras) {
        ASSERT_EQ(KsSim::raiseCameraError(camera, KSERROR_TIMEOUT), KS_OK);
    }
    {
        std::unique_lock lock(meeting.mutex);
        EXPECT_TRUE(meeting.changed.wait_for(lock, TransportTest::deadline, [&] { return meeting.done == 2; }));
    }
    EXPECT_TRUE(waitFor([] { return KsSim::threadCount() == 0; })) << "handler threads left";
}

} // namespace
