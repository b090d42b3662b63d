// Random call sequences on the transport from several threads at once: 2 to 6 threads on 1 to 3
// devices with 1 to 3 streams each, opening, starting, stopping, closing and destroying them,
// registering and unregistering listeners and making the runtime refuse calls, with listeners
// that stop, restart, close and destroy from inside events (objects of other devices too, so
// that two objects may be destroyed from each other's events at once), unregister themselves
// and throw anything. Whoever lets go of an object last destroys it: a test thread, or a
// listener on a handler thread. A run must end without a hang, a crash or a sanitizer report,
// and leave no handler thread once everything is gone.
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
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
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

// What the threads and listeners of one run share.
struct World {
    uint32_t backendBlock = 0;
    std::vector<std::unique_ptr<DeviceSlots>> devices;
    int streamsPerDevice = 1;
    std::atomic<int> unexpected{0};
    std::mutex errorMutex;
    std::string firstError;

    void unexpectedError(const std::string& what)
    {
        std::lock_guard lock(errorMutex);
        if (unexpected++ == 0) {
            firstError = what;
        }
    }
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

// Acts from inside the events of the object it listens to, at random: on a stream it pops
// frames, stops, restarts, closes or destroys that stream; on a device it stops, closes or
// destroys the device or acts on one of its streams; either may destroy an object of another
// device, unregister itself or throw. It reaches objects through their slots only, never through
// the sender: a listener of another object may destroy the sender meanwhile.
class ChaosListener : public IEventListener, public std::enable_shared_from_this<ChaosListener> {
public:
    ChaosListener(World& world, DeviceSlots& slots, int stream, unsigned seed)
        : m_world(world), m_slots(slots), m_stream(stream), m_random(seed)
    {
    }

    void onEvent(int32_t type, ModuleInterface*, void*) override
    {
        std::lock_guard lock(m_mutex); // its own random numbers; events of two objects may overlap
        if (type == QVI_EVT_NEWIMAGEDATA) {
            if (const auto stream = m_slots.streams[m_stream].get()) {
                while (stream->popFrame()) {
                }
            }
        }
        if (m_random() % 8 != 0 || m_actions >= maxActions) {
            return;
        }
        ++m_actions;
        switch (m_random() % 10) {
        case 0:
            destroyElsewhere();
            return;
        case 1:
            unregisterItself(type);
            return;
        case 2:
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

private:
    static constexpr int maxActions = 20;

    void onStreamEvent()
    {
        const auto stream = m_slots.streams[m_stream].get();
        if (!stream) {
            return;
        }
        switch (m_random() % 5) {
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
            attempt(m_world, "listener close", [&] { stream->close(); });
            break;
        case 3:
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
        const int stream = static_cast<int>(m_random() % static_cast<unsigned>(m_world.streamsPerDevice));
        switch (m_random() % 5) {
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

    // A device or stream of any device, whose own listeners may be destroying this one's.
    void destroyElsewhere()
    {
        DeviceSlots& other = *m_world.devices[m_random() % m_world.devices.size()];
        if (m_random() % 2 == 0) {
            other.device.take().reset();
        } else {
            other.streams[m_random() % static_cast<unsigned>(m_world.streamsPerDevice)].take().reset();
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
        switch (m_random() % 3) {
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
    int m_actions = 0;
};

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
        if (m_registered.empty()) {
            return;
        }
        const Registered registered = m_registered[pick(static_cast<unsigned>(m_registered.size()))];
        if (const auto module = registered.module()) {
            module->unregisterEvent(registered.type, registered.listener);
        }
    }

    // Registers a listener and remembers it for otherStep.
    template <typename Object>
    void listen(Slot<Object>& slot, Object& object, int32_t type, std::shared_ptr<ChaosListener> listener)
    {
        attempt(m_world, "listener", [&] { object.registerEvent(type, listener, nullptr); });
        m_registered.push_back(
            {[&slot]() -> std::shared_ptr<ModuleInterface> { return slot.get(); }, type, std::move(listener)});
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
            listen(slots.device, *device, QVI_EVT_DEVICEERROR,
                   std::make_shared<ChaosListener>(m_world, slots, -1, m_random()));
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
            listen(slot, *stream, type, std::make_shared<ChaosListener>(m_world, slots, index, m_random()));
        }
        }
    }

    struct Registered {
        std::function<std::shared_ptr<ModuleInterface>()> module;
        int32_t type;
        std::shared_ptr<ChaosListener> listener;
    };

    World& m_world;
    std::mt19937 m_random;
    std::vector<Registered> m_registered;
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
