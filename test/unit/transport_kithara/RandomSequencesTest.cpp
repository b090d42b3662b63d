// Random call sequences on the transport from several threads at once: 2 to 6 threads on 1 to 3
// devices with 1 to 3 streams each, opening, starting, restarting while acquiring, stopping,
// closing and destroying them, registering and unregistering listeners (one listener on two
// objects too) and making the runtime refuse calls, with listeners that stop, restart (while
// acquiring, too), close and destroy from inside events (objects of other devices too, so that
// two objects may be destroyed from each other's events at once), unregister themselves or other
// listeners, meet other listeners inside their calls to unregister them or destroy their objects
// while those do the same to them, use their senders as the program's event fetcher does and
// throw anything. Whoever lets go of an object last destroys it: a test thread, or a listener on
// a handler thread. A run must end without a hang, a crash or a sanitizer report, and leave no
// handler thread once everything is gone.
//
// A few seeds run in the unit-test run; QV_TRANSPORT_RANDOM_SEEDS asks for more (seeds 1 to N),
// QV_TRANSPORT_RANDOM_SEED for one seed alone. Each failure names its seed.
#include "AcquisitionDevice.h"
#include "Backend.h"
#include "NetworkAdapter.h"
#include "TransportTestSupport.h"
#include "platform/kithara/RuntimeTestSupport.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"
#include "transport_kithara/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QVI;

// Three fast cameras that drop frames, so that every event kind comes often.
TestSupport::CameraSet randomCameraSet()
{
    const auto fastArea = [](const std::string& name, const std::string& identifier) {
        return TestSupport::Camera()
            .name(name)
            .identifier(identifier)
            .profile("area")
            .width(64)
            .height(8)
            .exposureTime(100.0)
            .frameRate(1000.0);
    };
    return {fastArea("AreaA", "SER-A").dropEvery(5).faultSeed(1), fastArea("AreaB", "SER-B").dropEvery(4).faultSeed(2),
            fastArea("AreaC", "SER-C")};
}

constexpr int defaultSeeds = 3;
constexpr int callsPerThread = 150;
constexpr int maxStreamsPerDevice = 3;

std::vector<unsigned> seedsToRun()
{
    if (const char* one = std::getenv("QV_TRANSPORT_RANDOM_SEED")) {
        return {static_cast<unsigned>(std::strtoul(one, nullptr, 10))};
    }
    int count = defaultSeeds;
    if (const char* many = std::getenv("QV_TRANSPORT_RANDOM_SEEDS")) {
        count = std::max(1, std::atoi(many));
    }
    std::vector<unsigned> seeds;
    for (int seed = 1; seed <= count; ++seed) {
        seeds.push_back(static_cast<unsigned>(seed));
    }
    return seeds;
}

// Holds one object as its owner does; every user takes a copy for the length of one call, and
// the one that lets go of the last copy destroys the object.
template <typename T>
class Slot {
public:
    std::shared_ptr<T> get()
    {
        std::lock_guard lock(m_mutex);
        return m_object;
    }
    void put(std::shared_ptr<T> object)
    {
        std::lock_guard lock(m_mutex);
        if (!m_object) {
            m_object = std::move(object);
        }
    }
    std::shared_ptr<T> take()
    {
        std::lock_guard lock(m_mutex);
        return std::move(m_object);
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<T> m_object;
};

struct DeviceSlots {
    KSCameraInfo record{};
    Slot<AcquisitionDeviceKithara> device;
    Slot<DataStreamInterface> streams[maxStreamsPerDevice];
};

// The runtime functions whose refusals the run injects now and then.
const char* const refusableFunctions[] = {
    "KS_createSharedMemEx",
    "KS_getSharedMemEx",
    "KS_execKernelFunctionEx",
    "kernelCreateThread",
    "KS_startCameraAcquisition",
    "KS_stopCameraAcquisition",
    "KS_createPipe",
    "kernelCameraCommand",
    "kernelReadPipe",
    "kernelWaitForEvent",
    "KS_createEvent",
    "KS_openCamera",
    "KS_createCameraStream",
    "kernelFreeSharedMem",
    "kernelDeletePipe",
    "KS_closeCameraStream",
};

// Not a std::exception: what a listener may throw as well.
struct ListenerFault {
    int code;
};

class ChaosListener;

// A listener as registered on an object, which it reaches through the object's slot.
struct Registered {
    std::function<std::shared_ptr<ModuleInterface>()> module;
    std::function<void()> destroy; // lets go of the object as its owner
    int32_t type;
    std::shared_ptr<ChaosListener> listener;
};

// Where two listeners inside their calls meet, each to unregister the other or destroy the
// other's object at the same moment: the crossings that must neither wait forever nor leave a
// listener with a sender that is gone.
class Meeting {
public:
    // Offers the caller's registration and waits briefly for another listener to answer it;
    // true with the other's when one did.
    bool offer(const Registered& mine, Registered& theirs)
    {
        std::unique_lock lock(m_mutex);
        if (m_waiting) {
            return false;
        }
        m_waiting = mine;
        // Pacing, not synchronisation: without a partner in time, the listener goes on alone.
        if (!m_met.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_answer.has_value(); })) {
            m_waiting.reset();
            return false;
        }
        theirs = std::move(*m_answer);
        m_answer.reset();
        return true;
    }

    // Answers an offer of another listener, if one waits; true with the other's.
    bool answer(const Registered& mine, Registered& theirs)
    {
        std::lock_guard lock(m_mutex);
        if (!m_waiting || m_waiting->listener == mine.listener) {
            return false;
        }
        theirs = std::move(*m_waiting);
        m_waiting.reset();
        m_answer = mine;
        m_met.notify_all();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_met;
    std::optional<Registered> m_waiting;
    std::optional<Registered> m_answer;
};

// What the threads and listeners of one run share.
struct World {
    uint32_t backendBlock = 0;
    std::vector<std::unique_ptr<DeviceSlots>> devices;
    int streamsPerDevice = 1;
    std::atomic<int> unexpected{0};
    std::mutex errorMutex;
    std::string firstError;
    std::mutex registeredMutex;
    std::vector<Registered> registered; // every registration made, unregistered or not
    Meeting meeting;

    void unexpectedError(const std::string& what)
    {
        std::lock_guard lock(errorMutex);
        if (unexpected++ == 0) {
            firstError = what;
        }
    }

    void remember(Registered registration)
    {
        std::lock_guard lock(registeredMutex);
        registered.push_back(std::move(registration));
    }

    // The registration at a random position (by the number drawn); false when there is none.
    bool pickRegistered(unsigned drawn, Registered& out)
    {
        std::lock_guard lock(registeredMutex);
        if (registered.empty()) {
            return false;
        }
        out = registered[drawn % registered.size()];
        return true;
    }

    // The registration of the listener for the event type (its first one), if any.
    bool registrationOf(const ChaosListener* listener, int32_t type, Registered& out)
    {
        std::lock_guard lock(registeredMutex);
        for (const Registered& registration : registered) {
            if (registration.listener.get() == listener && registration.type == type) {
                out = registration;
                return true;
            }
        }
        return false;
    }

    // Unregisters a registration made before, from wherever the caller is.
    void unregisterOne(unsigned drawn);
};

// Runs a call; the transport's own refusals (wrong state, a camera in use) are part of the game,
// anything else is a failure of the run.
template <typename Call>
void attempt(World& world, const char* what, Call&& call)
{
    try {
        call();
    } catch (const GenericException&) {
    } catch (const std::exception& e) {
        world.unexpectedError(std::string(what) + ": " + e.what());
    }
}

// Acts from inside the events of the objects it listens to, at random: on a stream it stops,
// restarts (stopping first or not), closes or destroys that stream; on a device it stops, closes
// or destroys the device or acts on one of its streams; either may destroy an object of another
// device, unregister itself or another listener, cross another listener (Meeting), or throw. It reaches the objects it acts on
// through their slots, and uses its sender before it acts only: whatever it takes from a slot
// may be the last copy of that object, so any action may destroy one, after which the sender
// may be gone (the rule in ModuleInterface.h). It may be registered on two objects, whose events
// may then reach it at the same time: it holds its lock only to draw its numbers.
class ChaosListener : public IEventListener, public std::enable_shared_from_this<ChaosListener> {
public:
    ChaosListener(World& world, DeviceSlots& slots, int stream, unsigned seed)
        : m_world(world), m_slots(slots), m_stream(stream), m_random(seed)
    {
    }

    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        useSender(type, *sender);
        if (pick(2) == 0 && cross(type, &Meeting::answer)) {
            return;
        }
        if (pick(8) != 0 || ++m_actions > maxActions) {
            return;
        }
        // Pacing, not synchronisation: lets the calls of other listeners, and what they do to
        // this one's objects, overlap with this one's.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * pick(10)));
        act(type);
    }

private:
    static constexpr int maxActions = 20;

    unsigned pick(unsigned count)
    {
        std::lock_guard lock(m_mutex);
        return static_cast<unsigned>(m_random() % count);
    }

    // As the program's event fetcher does: a stream's frames with their statistics, or the
    // event's data.
    void useSender(int32_t type, ModuleInterface& sender)
    {
        if (type == QVI_EVT_NEWIMAGEDATA) {
            auto& stream = dynamic_cast<DataStreamInterface&>(sender);
            while (std::shared_ptr<Frame> frame = stream.popFrame()) {
                attempt(m_world, "listener statistics", [&] { stream.getStatistics(); });
                stream.releaseFrame(frame);
            }
            return;
        }
        void* slot = nullptr;
        attempt(m_world, "listener event data", [&] { sender.getEventData(type, &slot); });
    }

    void act(int32_t type)
    {
        switch (pick(14)) {
        case 0:
            destroyElsewhere();
            return;
        case 4:
        case 5:
            cross(type, &Meeting::offer);
            return;
        case 1:
            unregisterItself(type);
            return;
        case 2:
            m_world.unregisterOne(pick(1u << 16));
            return;
        case 3:
            throwSomething();
            return;
        default:
            break;
        }
        if (m_stream >= 0) {
            onStreamEvent();
        } else {
            onDeviceEvent();
        }
    }

    void onStreamEvent()
    {
        const auto stream = m_slots.streams[m_stream].get();
        if (!stream) {
            return;
        }
        switch (pick(6)) {
        case 0:
            attempt(m_world, "listener stop", [&] { stream->stopAcquisition(); });
            break;
        case 1:
            attempt(m_world, "listener restart", [&] {
                stream->stopAcquisition();
                stream->startAcquisition();
            });
            break;
        case 2:
            attempt(m_world, "listener restart while acquiring", [&] { stream->startAcquisition(); });
            break;
        case 3:
            attempt(m_world, "listener close", [&] { stream->close(); });
            break;
        case 4:
            m_slots.streams[m_stream].take().reset();
            break;
        default:
            attempt(m_world, "listener statistics", [&] { stream->getStatistics(); });
        }
    }

    void onDeviceEvent()
    {
        const auto device = m_slots.device.get();
        if (!device) {
            return;
        }
        const int stream = static_cast<int>(pick(static_cast<unsigned>(m_world.streamsPerDevice)));
        switch (pick(5)) {
        case 0:
            attempt(m_world, "listener device stop", [&] { device->stopAcquisition(); });
            break;
        case 1:
            attempt(m_world, "listener device close", [&] { device->close(); });
            break;
        case 2:
            m_slots.device.take().reset();
            break;
        case 3:
            m_slots.streams[stream].take().reset();
            break;
        default:
            if (auto target = m_slots.streams[stream].get()) {
                attempt(m_world, "listener stream stop", [&] { target->stopAcquisition(); });
            }
        }
    }

    // Meets another listener inside its call (offering or answering) and unregisters it or
    // destroys its object, while that one does the same to this one; false when none met.
    bool cross(int32_t type, bool (Meeting::*meet)(const Registered&, Registered&))
    {
        Registered mine;
        Registered theirs;
        if (!m_world.registrationOf(this, type, mine) || !(m_world.meeting.*meet)(mine, theirs)) {
            return false;
        }
        if (pick(2) == 0) {
            theirs.destroy();
        } else if (const auto module = theirs.module()) {
            module->unregisterEvent(theirs.type, theirs.listener);
        }
        return true;
    }

    // A device or stream of any device, whose own listeners may be destroying this one's.
    void destroyElsewhere()
    {
        DeviceSlots& other = *m_world.devices[pick(static_cast<unsigned>(m_world.devices.size()))];
        if (pick(2) == 0) {
            other.device.take().reset();
        } else {
            other.streams[pick(static_cast<unsigned>(m_world.streamsPerDevice))].take().reset();
        }
    }

    // From inside its own call: returns at once.
    void unregisterItself(int32_t type)
    {
        std::shared_ptr<ModuleInterface> module;
        if (m_stream >= 0) {
            module = m_slots.streams[m_stream].get();
        } else {
            module = m_slots.device.get();
        }
        if (module) {
            module->unregisterEvent(type, shared_from_this());
        }
    }

    void throwSomething()
    {
        switch (pick(3)) {
        case 0:
            throw std::runtime_error("listener failed");
        case 1:
            throw ListenerFault{7};
        default:
            throw 42;
        }
    }

    World& m_world;
    DeviceSlots& m_slots;
    const int m_stream; // -1 for the device
    std::mutex m_mutex;
    std::mt19937 m_random;
    std::atomic<int> m_actions{0};
};

void World::unregisterOne(unsigned drawn)
{
    Registered registration;
    if (!pickRegistered(drawn, registration)) {
        return;
    }
    if (const auto module = registration.module()) {
        module->unregisterEvent(registration.type, registration.listener);
    }
}

class Caller {
public:
    Caller(World& world, unsigned seed) : m_world(world), m_random(seed) {}

    void run()
    {
        for (int i = 0; i < callsPerThread; ++i) {
            step();
            // Pacing, not synchronisation: lets the acquisitions deliver between the calls.
            std::this_thread::sleep_for(std::chrono::microseconds(100 * pick(8)));
        }
    }

private:
    unsigned pick(unsigned count) { return static_cast<unsigned>(m_random() % count); }

    void step()
    {
        DeviceSlots& slots = *m_world.devices[pick(static_cast<unsigned>(m_world.devices.size()))];
        const int stream = static_cast<int>(pick(static_cast<unsigned>(m_world.streamsPerDevice)));
        if (pick(12) == 0) {
            otherStep();
        } else if (pick(4) == 0) {
            bringUp(slots, stream);
        } else if (pick(3) == 0) {
            deviceStep(slots);
        } else {
            streamStep(slots, stream);
        }
    }

    // A refusal of the runtime for whichever call comes next, or a listener unregistered from
    // outside every event (which waits for the listener's running call).
    void otherStep()
    {
        if (pick(2) == 0) {
            const KSError errors[] = {KSERROR_OUT_OF_MEMORY, KSERROR_TIMEOUT, KSERROR_NOT_AVAILABLE, 0x10120000u};
            KsSim::failNext(refusableFunctions[pick(std::size(refusableFunctions))], errors[pick(std::size(errors))]);
            return;
        }
        m_world.unregisterOne(pick(1u << 16));
    }

    // Registers a listener and remembers it for the unregistrations.
    template <typename Object>
    void listen(Slot<Object>& slot, Object& object, int32_t type, std::shared_ptr<ChaosListener> listener)
    {
        attempt(m_world, "listener", [&] { object.registerEvent(type, listener, nullptr); });
        m_world.remember({[&slot]() -> std::shared_ptr<ModuleInterface> { return slot.get(); },
                          [&slot] { slot.take().reset(); }, type, std::move(listener)});
    }

    // A new listener, or now and then one already registered elsewhere, so that one listener
    // serves two objects.
    std::shared_ptr<ChaosListener> listenerFor(DeviceSlots& slots, int stream)
    {
        Registered elsewhere;
        if (pick(4) == 0 && m_world.pickRegistered(pick(1u << 16), elsewhere)) {
            return elsewhere.listener;
        }
        return std::make_shared<ChaosListener>(m_world, slots, stream, m_random());
    }

    // Whatever is missing for the stream to acquire, in the order the legacy path does it.
    void bringUp(DeviceSlots& slots, int index)
    {
        slots.device.put(std::make_shared<AcquisitionDeviceKithara>(slots.record, m_world.backendBlock, 0));
        const auto device = slots.device.get();
        if (!device) {
            return;
        }
        attempt(m_world, "open", [&] { device->open(2, 200); });
        slots.streams[index].put(std::shared_ptr<DataStreamInterface>(device->createDataStream(0, 4 + pick(12), 0)));
        const auto stream = slots.streams[index].get();
        if (!stream) {
            return;
        }
        attempt(m_world, "stream open", [&] { stream->open(); });
        listen(slots.streams[index], *stream, QVI_EVT_NEWIMAGEDATA,
               std::make_shared<ChaosListener>(m_world, slots, index, m_random()));
        attempt(m_world, "stream start", [&] { stream->startAcquisition(); });
        attempt(m_world, "device start", [&] { device->startAcquisition(-1); });
    }

    // Calls by weight: the ones that build an acquisition up come more often than the ones that
    // tear it down, so that acquisitions run and deliver events between the tear-downs.
    unsigned weighted(std::discrete_distribution<unsigned>& calls) { return calls(m_random); }

    void deviceStep(DeviceSlots& slots)
    {
        const unsigned what = weighted(m_deviceCalls);
        if (what == 0) {
            slots.device.put(std::make_shared<AcquisitionDeviceKithara>(slots.record, m_world.backendBlock, 0));
            return;
        }
        if (what == 1) {
            slots.device.take().reset();
            return;
        }
        const auto device = slots.device.get();
        if (!device) {
            return;
        }
        switch (what) {
        case 2:
            attempt(m_world, "open", [&] { device->open(2, 200); });
            break;
        case 3:
            attempt(m_world, "close", [&] { device->close(); });
            break;
        case 4:
            attempt(m_world, "device start", [&] { device->startAcquisition(-1); });
            break;
        case 5:
            attempt(m_world, "device stop", [&] { device->stopAcquisition(); });
            break;
        case 6:
            attempt(m_world, "device abort", [&] { device->abortAcquisition(); });
            break;
        case 7:
            KsSim::raiseCameraError(static_cast<KSHandle>(device->nativeHandle()), KSERROR_TIMEOUT);
            break;
        default: {
            listen(slots.device, *device, QVI_EVT_DEVICEERROR, listenerFor(slots, -1));
        }
        }
    }

    void streamStep(DeviceSlots& slots, int index)
    {
        Slot<DataStreamInterface>& slot = slots.streams[index];
        const unsigned what = weighted(m_streamCalls);
        if (what == 0) {
            if (const auto device = slots.device.get()) {
                slot.put(std::shared_ptr<DataStreamInterface>(device->createDataStream(0, 4 + pick(12), 0)));
            }
            return;
        }
        if (what == 1) {
            slot.take().reset();
            return;
        }
        const auto stream = slot.get();
        if (!stream) {
            return;
        }
        switch (what) {
        case 2:
        case 3:
            attempt(m_world, "stream open", [&] { stream->open(); });
            break;
        case 4:
            attempt(m_world, "stream close", [&] { stream->close(); });
            break;
        case 5:
        case 6:
            attempt(m_world, "stream start", [&] { stream->startAcquisition(); });
            break;
        case 7:
            attempt(m_world, "stream stop", [&] { stream->stopAcquisition(); });
            break;
        case 8:
            attempt(m_world, "stream parameter", [&] { stream->setStreamParameter(pick(4096)); });
            break;
        default: {
            const int32_t type = pick(2) == 0 ? QVI_EVT_NEWIMAGEDATA : QVI_EVT_STREAMEVENT;
            listen(slot, *stream, type, listenerFor(slots, index));
        }
        }
    }

    World& m_world;
    std::mt19937 m_random;
    // create, destroy, open, close, start, stop, abort, camera error, listener
    std::discrete_distribution<unsigned> m_deviceCalls{3, 1, 6, 1, 6, 1, 1, 3, 3};
    // create, destroy, open (2), close, start (2), stop, parameter, listener
    std::discrete_distribution<unsigned> m_streamCalls{4, 1, 4, 4, 1, 5, 5, 1, 1, 4};
};

class TransportRandomSequences : public testing::Test {
protected:
    void SetUp() override { KitharaTest::resetRuntime(); }
    void TearDown() override { KitharaTest::resetRuntime(); }

    void runSeed(unsigned seed);

    TestSupport::CameraSetFile m_cameras{randomCameraSet()};
};

void TransportRandomSequences::runSeed(unsigned seed)
{
    std::mt19937 random(seed);
    const int threads = 2 + static_cast<int>(random() % 5);
    const int devices = 1 + static_cast<int>(random() % 3);

    auto backend = std::make_unique<GEVBackendKithara>(0, 1, "");
    backend->init();
    backend->discoverAdapters();
    std::shared_ptr<NetworkInterface> adapter;
    backend->openInterface(adapter, backend->getAdapterInfos().front());
    adapter->open();

    World world;
    world.backendBlock = backend->getSharedDataHandle();
    world.streamsPerDevice = 1 + static_cast<int>(random() % maxStreamsPerDevice);
    for (int i = 0; i < devices; ++i) {
        auto slots = std::make_unique<DeviceSlots>();
        slots->record.structSize = sizeof(KSCameraInfo);
        ASSERT_EQ(kernelEnumCameras(static_cast<KSHandle>(adapter->nativeHandle()), static_cast<uint32_t>(i),
                                    &slots->record, 0),
                  KS_OK);
        world.devices.push_back(std::move(slots));
    }

    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back(
            [&world, callerSeed = static_cast<unsigned>(random())] { Caller(world, callerSeed).run(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    KsSim::clearFailures();

    // The owner lets go of everything; the last handler threads end with it.
    for (auto& slots : world.devices) {
        for (auto& stream : slots->streams) {
            stream.take().reset();
        }
        slots->device.take().reset();
    }
    EXPECT_EQ(world.unexpected.load(), 0) << world.firstError;
    EXPECT_TRUE(TransportTest::waitFor([] { return KsSim::threadCount() == 0; })) << "handler threads left";
    adapter.reset();
    backend.reset();
    EXPECT_EQ(KsSim::threadCount(), 0u);
    EXPECT_EQ(KsSim::driverOpenCount(), 0);
    EXPECT_EQ(KsSim::objectCount(), 0u);
}

TEST_F(TransportRandomSequences, EndWithoutHangCrashOrThreadLeft)
{
    TransportTest::CapturedOutput quiet; // camera errors, refusals and traces
    for (unsigned seed : seedsToRun()) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TestSupport::Watchdog watchdog("random call sequence, seed " + std::to_string(seed));
        runSeed(seed);
        if (HasFailure()) {
            break;
        }
    }
}

} // namespace
