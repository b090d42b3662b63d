// The owner and listeners on handler threads ending one acquisition at the same time: stop and
// close of the stream and of the device, from the owner's thread and from inside new-image,
// drop and camera-error events, and two listeners at once; a restart from either side; a stop
// while a listener is slow; the backend destroyed while a stream acquires.
#include "TransportTestSupport.h"
#include "pixel_formats/PixelFormats.h"
#include "support/TestSupport.h"
#include "transport_kithara/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using TransportTest::waitFor;

enum class Action { none, stopStream, closeStream, stopDevice, closeDevice };
using TransportTest::Source;
using TransportTest::sourceName;

const char* actionName(Action action)
{
    switch (action) {
    case Action::none:
        return "None";
    case Action::stopStream:
        return "StopsStream";
    case Action::closeStream:
        return "ClosesStream";
    case Action::stopDevice:
        return "StopsDevice";
    case Action::closeDevice:
        return "ClosesDevice";
    }
    return "Unknown";
}

// Cycles per case of the table: a few in the unit-test run; QV_TRANSPORT_TABLE_CYCLES asks for
// more (500 for a full run).
int tableCycles()
{
    const char* value = std::getenv("QV_TRANSPORT_TABLE_CYCLES");
    const int requested = value != nullptr ? std::atoi(value) : 0;
    return requested > 0 ? requested : 10;
}

// The objects of one cycle, as the owner and the listeners reach them.
struct Targets {
    DataStreamInterface* stream;
    CameraInterface* device;
};

// Runs an action. A call that comes second may find its work done: a stop of a stream that no
// longer acquires and a close of a closed device raise their documented errors; anything else
// that is raised is returned as a failure.
std::string perform(Action action, const Targets& targets)
{
    try {
        switch (action) {
        case Action::none:
            break;
        case Action::stopStream:
            targets.stream->stopAcquisition();
            break;
        case Action::closeStream:
            targets.stream->close();
            break;
        case Action::stopDevice:
            targets.device->stopAcquisition();
            break;
        case Action::closeDevice:
            targets.device->close();
            break;
        }
    } catch (const InvalidStateException& e) {
        const std::string text = e.what();
        const bool expected = (action == Action::stopStream && text == "Acqisition is not running, cannot stop!") ||
                              (action == Action::closeDevice && text == "Device not open!");
        return expected ? std::string() : std::string(actionName(action)) + ": " + text;
    } catch (const std::exception& e) {
        return std::string(actionName(action)) + ": " + e.what();
    }
    return {};
}

// Lets the owner and the listeners of a cycle act together: the owner goes once the first
// listener is inside its event, and the listeners wait for it before they act.
class CycleStart {
public:
    void enter()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_entered;
        }
        m_changed.notify_all();
    }

    bool waitEntered()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, TransportTest::deadline, [this] { return m_entered > 0; });
    }

    void go()
    {
        {
            std::lock_guard lock(m_mutex);
            m_go = true;
        }
        m_changed.notify_all();
    }

    bool waitGo()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, TransportTest::deadline, [this] { return m_go; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_go = false;
};

// Acts once, from inside the first event of its source after it was armed.
class ActingListener : public IEventListener {
public:
    ActingListener(Source source, Action action, CycleStart& start, const Targets& targets)
        : source(source), action(action), m_start(start), m_targets(targets)
    {
    }

    void onEvent(int32_t type, ModuleInterface*, void*) override
    {
        if (type != eventType() || !m_armed.exchange(false)) {
            return;
        }
        m_start.enter();
        m_error.set(m_start.waitGo() ? perform(action, m_targets) : "the owner never went");
    }

    int32_t eventType() const { return TransportTest::eventTypeOf(source); }

    void arm() { m_armed = true; }
    // True when the listener had not begun and now never acts; otherwise it acts or has acted.
    bool disarm() { return m_armed.exchange(false); }

    bool waitDone() { return m_error.wait(); }
    std::string error() { return m_error.text(); }

    const Source source;
    const Action action;

private:
    CycleStart& m_start;
    const Targets& m_targets;
    std::atomic<bool> m_armed{false};
    TransportTest::Outcome m_error;
};

// Pops every frame, as the legacy event fetcher does, and watches what the stream promises:
// no frame after its acquisition stopped, and its events one at a time.
class StreamWatcher : public IEventListener {
public:
    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        if (m_inEvent.fetch_add(1) != 0) {
            ++overlaps;
        }
        if (type == QVI_EVT_NEWIMAGEDATA) {
            auto* stream = dynamic_cast<DataStreamInterface*>(sender);
            const bool stopped = stream->getState() != QVI_STREAM_ACQUIRING;
            while (stream->popFrame()) {
                ++frames;
                if (stopped) {
                    ++framesAfterStop;
                }
            }
        }
        --m_inEvent;
    }

    std::atomic<int> frames{0};
    std::atomic<int> framesAfterStop{0};
    std::atomic<int> overlaps{0};

private:
    std::atomic<int> m_inEvent{0};
};

// Reads what other threads may read while a cycle runs: statistics and open states.
class Reader {
public:
    Reader(DataStreamInterface& stream, CameraInterface& device)
        : m_thread([this, &stream, &device] {
              while (!m_stop.load()) {
                  stream.getStatistics();
                  stream.isOpen();
                  device.isOpen();
                  device.nativeHandle();
                  std::this_thread::yield();
              }
          })
    {
    }
    ~Reader() { stop(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct ListenerRole {
    Source source;
    Action action;
};

struct Case {
    Action owner;
    std::vector<ListenerRole> listeners;
};

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    std::string name = std::string("Owner") + actionName(info.param.owner);
    for (const ListenerRole& role : info.param.listeners) {
        name += std::string("_") + sourceName(role.source) + "Listener" + actionName(role.action);
    }
    return name;
}

// Every owner action against a listener doing each action from each event, and pairs of
// listeners that end the acquisition together.
std::vector<Case> tableCases()
{
    const Action ending[] = {Action::stopStream, Action::closeStream, Action::stopDevice, Action::closeDevice};
    const Source sources[] = {Source::newImage, Source::drop, Source::cameraError};
    std::vector<Case> cases;
    for (Action owner : ending) {
        for (Source source : sources) {
            for (Action action : ending) {
                cases.push_back({owner, {{source, action}}});
            }
        }
    }
    cases.push_back({Action::none, {{Source::drop, Action::stopStream}, {Source::newImage, Action::stopStream}}});
    cases.push_back(
        {Action::none, {{Source::newImage, Action::stopDevice}, {Source::cameraError, Action::closeDevice}}});
    cases.push_back(
        {Action::none, {{Source::cameraError, Action::closeDevice}, {Source::newImage, Action::closeDevice}}});
    cases.push_back(
        {Action::none, {{Source::cameraError, Action::stopStream}, {Source::newImage, Action::closeStream}}});
    cases.push_back(
        {Action::closeDevice, {{Source::newImage, Action::closeStream}, {Source::cameraError, Action::stopStream}}});
    cases.push_back(
        {Action::stopStream, {{Source::drop, Action::closeDevice}, {Source::cameraError, Action::closeDevice}}});
    cases.push_back(
        {Action::closeStream, {{Source::newImage, Action::closeDevice}, {Source::cameraError, Action::closeStream}}});
    return cases;
}

class TransportOwnerAndListeners : public StandInTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        openChain();
    }

    void runCycle();
    void registerListener(DataStreamInterface& stream, const std::shared_ptr<ActingListener>& listener);
    void checkOutcome(const std::vector<Action>& performed, DataStreamInterface& stream);
};

void TransportOwnerAndListeners::registerListener(DataStreamInterface& stream,
                                                  const std::shared_ptr<ActingListener>& listener)
{
    if (listener->source == Source::cameraError) {
        m_device->registerEvent(listener->eventType(), listener, nullptr);
    } else {
        stream.registerEvent(listener->eventType(), listener, nullptr);
    }
}

// The state that the actions performed leave, whichever came first.
void TransportOwnerAndListeners::checkOutcome(const std::vector<Action>& performed, DataStreamInterface& stream)
{
    const auto any = [&performed](Action action) {
        return std::find(performed.begin(), performed.end(), action) != performed.end();
    };
    const bool deviceClosed = any(Action::closeDevice);
    const uint32_t state = deviceClosed || any(Action::closeStream) ? QVI_STREAM_CLOSED
                           : any(Action::stopStream)                ? QVI_STREAM_OPEN
                                                                    : QVI_STREAM_ACQUIRING;
    EXPECT_EQ(stream.getState(), state);
    EXPECT_EQ(stream.isOpen(), state != QVI_STREAM_CLOSED);
    EXPECT_EQ(m_device->isOpen(), !deviceClosed);
    if (state != QVI_STREAM_ACQUIRING) {
        EXPECT_EQ(stream.popFrame(), nullptr) << "a frame of the stopped acquisition stayed queued";
    }
}

void TransportOwnerAndListeners::runCycle()
{
    const Case& c = GetParam();
    if (!m_device->isOpen()) {
        m_device->open(2, 200);
    }
    std::unique_ptr<DataStreamInterface> stream = device().createDataStream(0, 15, 0);
    ASSERT_TRUE(stream);
    stream->open();
    const Targets targets{stream.get(), m_device.get()};
    CycleStart start;
    auto watcher = std::make_shared<StreamWatcher>();
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, watcher, nullptr);
    stream->registerEvent(QVI_EVT_STREAMEVENT, watcher, nullptr);
    std::vector<std::shared_ptr<ActingListener>> listeners;
    for (const ListenerRole& role : c.listeners) {
        listeners.push_back(std::make_shared<ActingListener>(role.source, role.action, start, targets));
        registerListener(*stream, listeners.back());
    }
    Reader reader(*stream, *m_device);

    stream->startAcquisition();
    m_device->startAcquisition(-1);
    for (const auto& listener : listeners) {
        listener->arm();
        if (listener->source == Source::cameraError) {
            KsSim::raiseCameraError(static_cast<KSHandle>(m_device->nativeHandle()), KSERROR_TIMEOUT);
        }
    }
    ASSERT_TRUE(start.waitEntered()) << "no listener was called";
    start.go();
    EXPECT_EQ(perform(c.owner, targets), "");

    // A listener that has not begun by now does not act in this cycle.
    std::vector<Action> performed{c.owner};
    for (const auto& listener : listeners) {
        if (!listener->disarm()) {
            ASSERT_TRUE(listener->waitDone()) << sourceName(listener->source) << " listener never finished";
            EXPECT_EQ(listener->error(), "");
            performed.push_back(listener->action);
        }
    }
    reader.stop();
    checkOutcome(performed, *stream);
    EXPECT_EQ(watcher->framesAfterStop.load(), 0) << "frames delivered after the stream stopped";
    EXPECT_EQ(watcher->overlaps.load(), 0) << "events of the stream from two threads at once";

    for (const auto& listener : listeners) {
        if (listener->source == Source::cameraError) {
            m_device->unregisterEvent(listener->eventType(), listener);
        } else {
            stream->unregisterEvent(listener->eventType(), listener);
        }
    }
    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, watcher);
    stream->unregisterEvent(QVI_EVT_STREAMEVENT, watcher);
    // Closing the device stops and closes its stream too.
    if (m_device->isOpen()) {
        m_device->stopAcquisition();
        m_device->close();
    }
    EXPECT_EQ(stream->getState(), QVI_STREAM_CLOSED);
    stream.reset();
    EXPECT_EQ(KsSim::threadCount(), 0u) << "handler threads left";
}

TEST_P(TransportOwnerAndListeners, EndTheAcquisitionOnceAndLeaveNothingRunning)
{
    // Adapter traces and the camera errors each cycle prints.
    TransportTest::CapturedOutput quiet;
    TransportTest::Watchdog watchdog(std::chrono::seconds(120));
    const int cycles = tableCycles();
    for (int cycle = 0; cycle < cycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        watchdog.arm(caseName({GetParam(), 0}) + ", cycle " + std::to_string(cycle));
        runCycle();
    }
    watchdog.disarm();
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportOwnerAndListeners, testing::ValuesIn(tableCases()), caseName);

// --- Restarts ------------------------------------------------------------------------------------

// The device does not acquire: the tests put descriptors into the stream's pipe as the
// kernel-side library does, so they know which acquisition each frame belongs to.
KSCameraImage descriptor(uint64_t frameId)
{
    KSCameraImage image{};
    image.status = KSCameraImageValid;
    image.frameId = frameId;
    image.width = 256;
    image.height = 16;
    image.pixelFormat = QV::Pfnc::Mono8;
    return image;
}

// Hands frames over with one signal for all of them, as the library does for a batch.
void handOver(SharedData& sd, const std::vector<uint64_t>& frameIds)
{
    std::vector<KSCameraImage> entries;
    for (uint64_t id : frameIds) {
        entries.push_back(descriptor(id));
    }
    uint32_t put = 0;
    EXPECT_EQ(kernelPutPipe(SharedFields::OutputImagePipe::load(sd), entries.data(),
                            static_cast<uint32_t>(entries.size()), &put, 0),
              KS_OK);
    EXPECT_EQ(kernelSetEvent(sd.hNewImageEvent), KS_OK);
}

// Acquisition k hands over the frames k * 100 + 1 to k * 100 + 5; the frame k * 100 + 50 stands
// for one that the library handed over while the stop of acquisition k came.
constexpr uint64_t idsPerAcquisition = 100;
constexpr uint64_t lateFrame = 50;

std::vector<uint64_t> batchOf(uint64_t acquisition)
{
    std::vector<uint64_t> ids;
    for (uint64_t i = 1; i <= 5; ++i) {
        ids.push_back(acquisition * idsPerAcquisition + i);
    }
    return ids;
}

// Who restarts the stream between two acquisitions.
enum class Restarter { owner, listener };

// Records each frame with the acquisition that was running when it came; restarts the stream
// from inside the event of each acquisition's first frame when asked to.
class RestartListener : public IEventListener {
public:
    RestartListener(SharedData& sd, bool restarts, uint64_t lastAcquisition)
        : m_sd(sd), m_restarts(restarts), m_lastAcquisition(lastAcquisition)
    {
    }

    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        if (type != QVI_EVT_NEWIMAGEDATA) {
            return;
        }
        if (m_inEvent.fetch_add(1) != 0) {
            ++overlaps;
        }
        auto* stream = dynamic_cast<DataStreamInterface*>(sender);
        while (auto frame = stream->popFrame()) {
            const uint64_t running = acquisition.load();
            {
                std::lock_guard lock(m_mutex);
                m_frames.push_back({running, frame->getFrameId()});
            }
            if (m_restarts && frame->getFrameId() == running * idsPerAcquisition + 1 && running < m_lastAcquisition) {
                restart(*stream, running);
            }
        }
        --m_inEvent;
    }

    // Stops, lets the library hand a late frame over, and starts the next acquisition.
    void restart(DataStreamInterface& stream, uint64_t running)
    {
        stream.stopAcquisition();
        handOver(m_sd, {running * idsPerAcquisition + lateFrame});
        acquisition = running + 1;
        stream.startAcquisition();
        restarted = running + 1;
    }

    // Frames of one acquisition only, in id order, and none handed over as a stop came.
    void expectFramesOfTheirAcquisition()
    {
        std::lock_guard lock(m_mutex);
        uint64_t previous = 0;
        for (const auto& [running, id] : m_frames) {
            EXPECT_EQ(id / idsPerAcquisition, running) << "frame " << id << " delivered in acquisition " << running;
            EXPECT_NE(id % idsPerAcquisition, lateFrame) << "frame " << id << " was handed over as its stream stopped";
            EXPECT_GT(id, previous) << "out of order";
            previous = id;
        }
    }

    bool saw(uint64_t frameId)
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_frames.begin(), m_frames.end(), [frameId](const auto& f) { return f.second == frameId; });
    }

    std::atomic<uint64_t> acquisition{1};
    std::atomic<uint64_t> restarted{1};
    std::atomic<int> overlaps{0};

private:
    SharedData& m_sd;
    const bool m_restarts;
    const uint64_t m_lastAcquisition;
    std::atomic<int> m_inEvent{0};
    std::mutex m_mutex;
    std::vector<std::pair<uint64_t, uint64_t>> m_frames;
};

class TransportRestart : public StandInTest, public testing::WithParamInterface<Restarter> {};

TEST_P(TransportRestart, FramesAfterARestartAreTheNewAcquisitionsInIdOrder)
{
    openChain();
    m_device->open(2, 200);
    std::unique_ptr<DataStreamInterface> stream = device().createDataStream(0, 15, 0);
    stream->open();
    SharedData& sd = *TransportTest::block(device().sharedMemHandle());
    constexpr uint64_t acquisitions = 40;
    const bool byListener = GetParam() == Restarter::listener;
    auto listener = std::make_shared<RestartListener>(sd, byListener, acquisitions);
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr);
    stream->startAcquisition();
    for (uint64_t k = 1; k <= acquisitions && !HasFailure(); ++k) {
        SCOPED_TRACE("acquisition " + std::to_string(k));
        handOver(sd, batchOf(k));
        if (byListener) {
            ASSERT_TRUE(waitFor([&] { return k == acquisitions || listener->restarted.load() == k + 1; }));
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return listener->saw(k * idsPerAcquisition + 1); }));
        stream->stopAcquisition();
        handOver(sd, {k * idsPerAcquisition + lateFrame});
        listener->acquisition = k + 1;
        stream->startAcquisition();
    }
    ASSERT_TRUE(waitFor([&] { return listener->saw(acquisitions * idsPerAcquisition + 1); }));
    stream->stopAcquisition();
    listener->expectFramesOfTheirAcquisition();
    EXPECT_EQ(listener->overlaps.load(), 0) << "events of the stream from two threads at once";
    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, listener);
    stream->close();
    stream.reset();
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportRestart, testing::Values(Restarter::owner, Restarter::listener),
                         [](const testing::TestParamInfo<Restarter>& info) {
                             return info.param == Restarter::owner ? "ByTheOwner" : "ByAListener";
                         });

// --- A stop while a listener is inside an event ---------------------------------------------

// Holds its first new-image event until the stream no longer acquires.
class HoldingListener : public IEventListener {
public:
    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        if (type != QVI_EVT_NEWIMAGEDATA) {
            return;
        }
        auto* stream = dynamic_cast<DataStreamInterface*>(sender);
        if (events.fetch_add(1) == 0) {
            entered = true;
            stoppedWhileInside = waitFor([stream] { return stream->getState() != QVI_STREAM_ACQUIRING; });
        }
    }
    std::atomic<int> events{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> stoppedWhileInside{false};
};

class TransportStopDuringAnEvent : public StandInTest {};

TEST_F(TransportStopDuringAnEvent, TakesEffectAtOnceAndTheHandlerDropsTheRestOfItsBatch)
{
    openChain();
    m_device->open(2, 200);
    std::unique_ptr<DataStreamInterface> stream = device().createDataStream(0, 15, 0);
    stream->open();
    SharedData& sd = *TransportTest::block(device().sharedMemHandle());
    auto listener = std::make_shared<HoldingListener>();
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr);
    stream->startAcquisition();
    handOver(sd, batchOf(1));
    ASSERT_TRUE(waitFor([&] { return listener->entered.load(); }));
    stream->stopAcquisition();
    EXPECT_TRUE(listener->stoppedWhileInside.load()) << "the stop waited for the event to end";
    EXPECT_EQ(listener->events.load(), 1) << "frames of the batch were delivered after the stop";
    EXPECT_EQ(stream->popFrame(), nullptr);
    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, listener);
    stream->close();
}

// --- The backend destroyed while a stream acquires --------------------------------------------

class TransportBackendGoesFirst : public StandInTest {};

TEST_F(TransportBackendGoesFirst, ItClosesWhatStillAcquiresBeforeTheRuntimeCloses)
{
    openChain();
    m_device->open(2, 200);
    std::unique_ptr<DataStreamInterface> stream = device().createDataStream(0, 15, 0);
    stream->open();
    auto watcher = std::make_shared<StreamWatcher>();
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, watcher, nullptr);
    stream->startAcquisition();
    m_device->startAcquisition(-1);
    ASSERT_TRUE(waitFor([&] { return watcher->frames.load() > 0; }));

    TransportTest::CapturedOutput printed;
    m_backend.reset();
    EXPECT_EQ(KsSim::threadCount(), 0u) << "handler threads outlived the runtime";
    EXPECT_EQ(KsSim::driverOpenCount(), 0);
    EXPECT_EQ(stream->getState(), QVI_STREAM_CLOSED);
    EXPECT_FALSE(m_device->isOpen());
    EXPECT_FALSE(m_adapter->isOpen());
    // What the owner then does finds everything ended.
    try {
        stream->stopAcquisition();
        ADD_FAILURE() << "stopped a closed stream";
    } catch (const InvalidStateException& e) {
        EXPECT_STREQ(e.what(), "Acqisition is not running, cannot stop!");
    }
    EXPECT_NO_THROW(stream->close());
    EXPECT_NO_THROW(m_device->stopAcquisition());
    EXPECT_THAT(printed.take(), testing::Not(testing::HasSubstr("Shared memory is not available!")));
    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, watcher);
    stream.reset();
}

} // namespace
