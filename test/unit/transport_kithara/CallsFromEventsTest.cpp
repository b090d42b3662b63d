// Every call a listener may make from inside an event of the transport: on its own stream
// (start, restart, stop, close, destroy, stream parameter, statistics), a second stream, the
// device (start, close, close and reopen), a listener that throws (a std::exception or anything
// else) and one that unregisters itself; from a new-image, a drop and a camera-error event, with one event or a batch. Each
// case must end without a hang, leave the objects in the state the call asks for and leave no
// handler thread once the owner has closed everything.
#include "TransportTestSupport.h"
#include "pixel_formats/PixelFormats.h"
#include "support/TestSupport.h"
#include "transport_kithara/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using TransportTest::waitFor;

enum class Call {
    start,
    restart,
    stop,
    close,
    destroy,
    setParameter,
    statistics,
    secondStream,
    deviceStart,
    deviceClose,
    deviceReopen,
    throwing,
    throwingAnything,
    unregister
};
using TransportTest::Source;
using TransportTest::eventTypeOf;
using TransportTest::sourceName;

struct Case {
    Call call;
    Source source;
    bool batch;
};

const char* callName(Call call)
{
    switch (call) {
    case Call::start:
        return "Start";
    case Call::restart:
        return "Restart";
    case Call::stop:
        return "Stop";
    case Call::close:
        return "Close";
    case Call::destroy:
        return "Destroy";
    case Call::setParameter:
        return "SetParameter";
    case Call::statistics:
        return "Statistics";
    case Call::secondStream:
        return "SecondStream";
    case Call::deviceStart:
        return "DeviceStart";
    case Call::deviceClose:
        return "DeviceClose";
    case Call::deviceReopen:
        return "DeviceReopen";
    case Call::throwing:
        return "Throws";
    case Call::throwingAnything:
        return "ThrowsAnything";
    case Call::unregister:
        return "Unregisters";
    }
    return "Unknown";
}

std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(callName(info.param.call)) + "From" + sourceName(info.param.source) +
           (info.param.batch ? "Batch" : "Single");
}

std::vector<Case> allCases()
{
    const Call calls[] = {Call::start,
                          Call::restart,
                          Call::stop,
                          Call::close,
                          Call::destroy,
                          Call::setParameter,
                          Call::statistics,
                          Call::secondStream,
                          Call::deviceStart,
                          Call::deviceClose,
                          Call::deviceReopen,
                          Call::throwing,
                          Call::throwingAnything,
                          Call::unregister};
    std::vector<Case> cases;
    for (Call call : calls) {
        for (Source source : {Source::newImage, Source::drop, Source::cameraError}) {
            for (bool batch : {false, true}) {
                cases.push_back({call, source, batch});
            }
        }
    }
    return cases;
}

// The stream as the owner holds it; a listener may take it and destroy it.
struct StreamSlot {
    std::mutex mutex;
    std::unique_ptr<DataStreamInterface> stream;

    std::unique_ptr<DataStreamInterface> take()
    {
        std::lock_guard lock(mutex);
        return std::move(stream);
    }
};

// Makes its call once, from inside the first event of its kind, and records what the call raised.
class CallingListener : public IEventListener, public std::enable_shared_from_this<CallingListener> {
public:
    CallingListener(Call call, StreamSlot& slot, AcquisitionDeviceKithara& device)
        : m_call(call), m_slot(slot), m_device(device)
    {
    }

    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        ++calls;
        if (m_acted.exchange(true)) {
            return;
        }
        std::string outcome;
        try {
            act(type, *sender);
        } catch (const GenericException& e) {
            outcome = std::to_string(e.getErrorCode());
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        m_outcome.set(outcome);
        if (m_call == Call::throwing) {
            throw std::runtime_error("listener failed");
        }
        if (m_call == Call::throwingAnything) {
            throw 42; // not a std::exception
        }
    }

    bool waitDone() { return m_outcome.wait(); }
    std::string outcome() { return m_outcome.text(); }

    std::atomic<int> calls{0};

private:
    void act(int32_t type, ModuleInterface& sender)
    {
        DataStreamInterface* stream = m_slot.stream.get(); // the owner does not touch the slot meanwhile
        switch (m_call) {
        case Call::start:
            stream->startAcquisition();
            break;
        case Call::restart:
            stream->stopAcquisition();
            stream->startAcquisition();
            break;
        case Call::stop:
            stream->stopAcquisition();
            break;
        case Call::close:
            stream->close();
            break;
        case Call::destroy:
            m_slot.take().reset();
            break;
        case Call::setParameter:
            stream->setStreamParameter(4096);
            break;
        case Call::statistics:
            stream->getStatistics();
            break;
        case Call::secondStream: {
            auto second = m_device.createDataStream(0, 3, 0);
            if (!second) {
                throw std::runtime_error("no second stream");
            }
            second->open(); // the camera has one stream: refused while the first is open
            break;
        }
        case Call::deviceStart:
            m_device.startAcquisition(-1);
            break;
        case Call::deviceClose:
            m_device.close();
            break;
        case Call::deviceReopen:
            m_device.close();
            m_device.open(2, 200);
            break;
        case Call::throwing:
        case Call::throwingAnything:
            break;
        case Call::unregister:
            sender.unregisterEvent(type, shared_from_this());
            break;
        }
    }

    const Call m_call;
    StreamSlot& m_slot;
    AcquisitionDeviceKithara& m_device;
    std::atomic<bool> m_acted{false};
    TransportTest::Outcome m_outcome;
};

// Counts the events of a kind that reached the listeners.
class Witness : public IEventListener {
public:
    void onEvent(int32_t, ModuleInterface*, void*) override { ++calls; }
    std::atomic<int> calls{0};
};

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

class TransportCallsFromEvents : public StandInTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        openChain();
        m_device->open(2, 200);
    }

    void fireEvents(SharedData& sd, int count);
    void expectSignalled(int index, KSError result);
    void expectOutcome(CallingListener& listener);
    void expectState();

    StreamSlot m_slot;
};

// One event of the case's kind, or a batch: three frames behind one new-image signal, or three
// drop or camera-error signals.
void TransportCallsFromEvents::fireEvents(SharedData& sd, int count)
{
    switch (GetParam().source) {
    case Source::newImage: {
        std::vector<KSCameraImage> entries;
        for (int i = 1; i <= count; ++i) {
            entries.push_back(descriptor(static_cast<uint64_t>(i)));
        }
        uint32_t put = 0;
        ASSERT_EQ(kernelPutPipe(SharedFields::OutputImagePipe::load(sd), entries.data(),
                                static_cast<uint32_t>(entries.size()), &put, 0),
                  KS_OK);
        ASSERT_EQ(kernelSetEvent(sd.hNewImageEvent), KS_OK);
        break;
    }
    case Source::drop: {
        const KSHandle event = sd.hImageDropEvent;
        for (int i = 0; i < count; ++i) {
            expectSignalled(i, kernelSetEvent(event));
        }
        break;
    }
    case Source::cameraError: {
        const auto camera = static_cast<KSHandle>(m_device->nativeHandle());
        for (int i = 0; i < count; ++i) {
            expectSignalled(i, KsSim::raiseCameraError(camera, KSERROR_TIMEOUT));
        }
        break;
    }
    }
}

// The first signal of a batch reaches the camera; a later one may find that the listener has
// closed the camera meanwhile, and its events with it.
void TransportCallsFromEvents::expectSignalled(int index, KSError result)
{
    const Call call = GetParam().call;
    const bool closesCamera = call == Call::deviceClose || call == Call::deviceReopen;
    if (index == 0 || !closesCamera) {
        EXPECT_EQ(result, KS_OK) << "signal " << index;
    }
}

// What the call itself raised: nothing, except where the case asks for a refusal.
void TransportCallsFromEvents::expectOutcome(CallingListener& listener)
{
    const Case& c = GetParam();
    std::string expected;
    if (c.call == Call::secondStream) {
        expected = std::to_string(QVI_ERR_RESOURCE_IN_USE);
    } else if (c.call == Call::deviceStart && c.source == Source::cameraError) {
        expected = std::to_string(QVI_ERR_BUSY); // the camera acquires already
    }
    EXPECT_EQ(listener.outcome(), expected);
}

void TransportCallsFromEvents::expectState()
{
    const Call call = GetParam().call;
    const bool deviceClosed = call == Call::deviceClose;
    EXPECT_EQ(m_device->isOpen(), !deviceClosed);
    if (call == Call::destroy) {
        return;
    }
    DataStreamInterface& stream = *m_slot.stream;
    uint32_t state = QVI_STREAM_ACQUIRING;
    if (call == Call::stop) {
        state = QVI_STREAM_OPEN;
    } else if (call == Call::close || call == Call::deviceClose || call == Call::deviceReopen) {
        state = QVI_STREAM_CLOSED;
    }
    EXPECT_EQ(stream.getState(), state);
    if (state != QVI_STREAM_ACQUIRING) {
        EXPECT_EQ(stream.popFrame(), nullptr) << "a frame of the ended acquisition stayed queued";
    }
    if (call == Call::setParameter) {
        EXPECT_EQ(dynamic_cast<DataStreamBase&>(stream).getStreamParameter(), 0u) << "changed while acquiring";
    }
}

TEST_P(TransportCallsFromEvents, EndWithoutAHangInTheStateAskedForAndLeaveNoThread)
{
    const Case& c = GetParam();
    TransportTest::CapturedOutput quiet; // camera errors and traces
    TestSupport::Watchdog watchdog(caseName({c, 0}));

    m_slot.stream = device().createDataStream(0, 15, 0);
    ASSERT_TRUE(m_slot.stream);
    DataStreamInterface& stream = *m_slot.stream;
    stream.open();
    stream.startAcquisition();
    if (c.source == Source::cameraError) {
        m_device->startAcquisition(-1); // camera errors are reported while the device acquires
    }
    auto listener = std::make_shared<CallingListener>(c.call, m_slot, device());
    auto witness = std::make_shared<Witness>();
    ModuleInterface& sender = c.source == Source::cameraError ? static_cast<ModuleInterface&>(*m_device) : stream;
    sender.registerEvent(eventTypeOf(c.source), listener, nullptr);
    sender.registerEvent(eventTypeOf(c.source), witness, nullptr);

    SharedData* sd = TransportTest::block(device().sharedMemHandle());
    ASSERT_NE(sd, nullptr);
    const int count = c.batch ? 3 : 1;
    fireEvents(*sd, count);
    ASSERT_TRUE(listener->waitDone()) << "the listener was never called";
    expectOutcome(*listener);
    const bool throws = c.call == Call::throwing || c.call == Call::throwingAnything;
    if (c.call == Call::unregister || throws) {
        // The other listener goes on receiving every event; the one that left receives no more.
        EXPECT_TRUE(waitFor([&] { return witness->calls.load() >= count; }));
        if (c.call == Call::unregister) {
            EXPECT_EQ(listener->calls.load(), 1);
        }
    }
    expectState();

    // The owner ends what is left.
    if (c.call != Call::destroy || c.source == Source::cameraError) {
        sender.unregisterEvent(eventTypeOf(c.source), listener);
        sender.unregisterEvent(eventTypeOf(c.source), witness);
    }
    if (m_device->isOpen()) {
        m_device->stopAcquisition();
        m_device->close();
    }
    m_slot.take().reset();
    EXPECT_EQ(KsSim::threadCount(), 0u) << "handler threads left";
    if (throws) {
        // Every delivery has ended with its handler's thread by now.
        EXPECT_THAT(quiet.take(), testing::HasSubstr("Error: event listener failed: ")) << "not reported";
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportCallsFromEvents, testing::ValuesIn(allCases()), caseName);

} // namespace
