// Listeners that reach across to each other from inside their calls, each on its own handler
// thread at the same moment: two that unregister each other; one that unregisters a listener
// whose call of another registration runs meanwhile; one that destroys the sender of another,
// which then uses its sender, with nothing else in the way, or while that other listener is
// unregistering the first. None of them may wait forever, an unregistration waits for every call
// that does not wait for it, and no listener is left with a sender that is gone.
#include "DeliveryWait.h"
#include "Module.h"
#include "TransportTestSupport.h"
#include "support/TestSupport.h"
#include "support/TestWaits.h"
#include "transport_kithara/CameraInterface.h"
#include "transport_kithara/DataStreamInterface.h"
#include "transport_kithara/EventPayloads.h"
#include "transport_kithara/Frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using TransportTest::waitFor;

// Acts once, in its first call.
class Actor : public IEventListener {
public:
    using Action = std::function<void(ModuleInterface& sender)>;

    void act(Action action) { m_action = std::move(action); }

    void onEvent(int32_t, ModuleInterface* sender, void*) override
    {
        ++calls;
        if (!m_acted.exchange(true) && m_action) {
            thread = std::this_thread::get_id();
            m_action(*sender);
            done = true;
        }
    }

    std::atomic<int> calls{0};
    std::atomic<std::thread::id> thread{};
    std::atomic<bool> done{false};

private:
    Action m_action;
    std::atomic<bool> m_acted{false};
};

// Whether the one waits now for the other to leave its listener call.
bool waits(const Actor& waiter, const Actor& other)
{
    return DeliveryWait::waitsFor(waiter.thread.load(), other.thread.load());
}

// --- Unregistration from inside listeners ------------------------------------------------------

class TransportUnregistrationFromListeners : public testing::Test {
protected:
    // Fires both modules, each on a thread of its own, and waits for both deliveries.
    void fireBoth()
    {
        std::thread first([this] { m_first.fireEvent(QVI_EVT_STREAMEVENT, &m_first); });
        std::thread second([this] { m_second.fireEvent(QVI_EVT_DEVICEERROR, &m_second); });
        first.join();
        second.join();
    }

    Module m_first{QVI_STREAM_MODULE, "DS0"};
    Module m_second{QVI_DEVICE_MODULE, "SER-LINE"};
};

// Each unregisters the other once both are inside their calls: one of them waits for the
// other's call, the other does not wait for it, and neither is called again.
TEST_F(TransportUnregistrationFromListeners, TwoThatUnregisterEachOtherDoNotWaitForEachOther)
{
    TestSupport::Watchdog watchdog("two listeners unregistering each other");
    auto a = std::make_shared<Actor>();
    auto b = std::make_shared<Actor>();
    a->act([&](ModuleInterface&) {
        ASSERT_TRUE(waitFor([&] { return b->thread.load() != std::thread::id(); }));
        m_second.unregisterEvent(QVI_EVT_DEVICEERROR, b);
    });
    b->act([&](ModuleInterface&) {
        ASSERT_TRUE(waitFor([&] { return a->thread.load() != std::thread::id(); }));
        m_first.unregisterEvent(QVI_EVT_STREAMEVENT, a);
    });
    m_first.registerEvent(QVI_EVT_STREAMEVENT, a, nullptr);
    m_second.registerEvent(QVI_EVT_DEVICEERROR, b, nullptr);
    fireBoth();
    EXPECT_TRUE(a->done && b->done);
    fireBoth();
    EXPECT_EQ(a->calls.load(), 1) << "called after it was unregistered";
    EXPECT_EQ(b->calls.load(), 1) << "called after it was unregistered";
}

// One listener on both modules: its call of the first unregisters it from the second, whose call
// of it runs meanwhile on another thread and ends only once that unregistration waits for it (or
// has returned without waiting).
class TwoWayListener : public IEventListener, public std::enable_shared_from_this<TwoWayListener> {
public:
    TwoWayListener(Module& first, Module& second) : m_first(first), m_second(second) {}

    void onEvent(int32_t, ModuleInterface* sender, void*) override
    {
        if (sender == &m_first) {
            m_firstCall = std::this_thread::get_id();
            ASSERT_TRUE(waitFor([this] { return m_secondCall.load() != std::thread::id(); }));
            m_second.unregisterEvent(QVI_EVT_DEVICEERROR, shared_from_this());
            unregisteredAt = ++m_sequence;
            return;
        }
        m_secondCall = std::this_thread::get_id();
        ASSERT_TRUE(waitFor([this] {
            return DeliveryWait::waitsFor(m_firstCall.load(), m_secondCall.load()) || unregisteredAt.load() != 0;
        }));
        secondReturnedAt = ++m_sequence;
    }

    std::atomic<int> unregisteredAt{0};
    std::atomic<int> secondReturnedAt{0};

private:
    Module& m_first;
    Module& m_second;
    std::atomic<std::thread::id> m_firstCall{};
    std::atomic<std::thread::id> m_secondCall{};
    std::atomic<int> m_sequence{0};
};

TEST_F(TransportUnregistrationFromListeners, WaitsForACallOfThatRegistrationOnAnotherThread)
{
    TestSupport::Watchdog watchdog("unregistration across registrations");
    auto listener = std::make_shared<TwoWayListener>(m_first, m_second);
    m_first.registerEvent(QVI_EVT_STREAMEVENT, listener, nullptr);
    m_second.registerEvent(QVI_EVT_DEVICEERROR, listener, nullptr);
    fireBoth();
    EXPECT_LT(listener->secondReturnedAt.load(), listener->unregisteredAt.load())
        << "unregisterEvent returned while a call of that registration ran";
    m_first.unregisterEvent(QVI_EVT_STREAMEVENT, listener);
}

// --- A listener destroying another listener's sender -------------------------------------------

enum class Crossing { streamFromCameraError, deviceFromNewImage, streamAgainstUnregistration };

std::string crossingName(const testing::TestParamInfo<Crossing>& info)
{
    switch (info.param) {
    case Crossing::streamFromCameraError:
        return "StreamDestroyedFromCameraError";
    case Crossing::deviceFromNewImage:
        return "DeviceDestroyedFromNewImage";
    case Crossing::streamAgainstUnregistration:
        return "StreamDestroyedWhileItsListenerUnregistersTheDestroyer";
    }
    return "Unknown";
}

// Uses the sender as the program's event fetcher does: a stream's frames with their statistics
// and image format, or a device's name and error record.
void useSender(ModuleInterface& sender)
{
    if (auto* stream = dynamic_cast<DataStreamInterface*>(&sender)) {
        while (std::shared_ptr<Frame> frame = stream->popFrame()) {
            stream->getStatistics();
            frame->getImageFormat();
            stream->releaseFrame(frame);
        }
        stream->getState();
        return;
    }
    auto& device = dynamic_cast<CameraInterface&>(sender);
    device.getDisplayName();
    device.isOpen();
    void* slot = nullptr;
    sender.getEventData(QVI_EVT_DEVICEERROR, &slot);
    CameraErrorRecord record{};
    static_cast<EventData*>(slot)->read(record);
}

class TransportCrosswiseDestruction : public StandInTest, public testing::WithParamInterface<Crossing> {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        openChain();
        KSCameraInfo record{};
        record.structSize = sizeof(record);
        ASSERT_EQ(kernelEnumCameras(static_cast<KSHandle>(m_adapter->nativeHandle()), 0, &record, 0), KS_OK);
        m_ownDevice = std::make_shared<AcquisitionDeviceKithara>(record, m_backend->getSharedDataHandle(), 0);
        m_ownDevice->open(2, 200);
        m_stream = m_ownDevice->createDataStream(0, 15, 0);
        ASSERT_TRUE(m_stream);
        m_stream->open();
    }

    void TearDown() override
    {
        if (m_ownDevice) {
            m_ownDevice->unregisterEvent(QVI_EVT_DEVICEERROR, m_onCameraError);
            m_ownDevice->stopAcquisition();
        }
        if (m_stream) {
            m_stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, m_onNewImage);
            m_stream->close();
        }
        m_stream.reset();
        m_ownDevice.reset();
        EXPECT_EQ(KsSim::threadCount(), 0u) << "handler threads left";
        StandInTest::TearDown();
    }

    // Takes the object from its owner and destroys it, as the last owner does.
    template <typename Owner>
    void destroy(Owner& owner)
    {
        auto taken = std::move(owner);
        taken.reset();
        m_destroyed = true;
    }

    // Waits until the destroyer waits for the listener's call to end, or has destroyed anyway.
    bool destroyerWaitsOrIsDone(const Actor& listener, const Actor& destroyer)
    {
        return waitFor([&] { return m_destroyed.load() || waits(destroyer, listener); });
    }

    std::shared_ptr<AcquisitionDeviceKithara> m_ownDevice;
    std::unique_ptr<DataStreamInterface> m_stream;
    std::atomic<bool> m_destroyed{false};
    std::shared_ptr<Actor> m_onNewImage = std::make_shared<Actor>();
    std::shared_ptr<Actor> m_onCameraError = std::make_shared<Actor>();
};

TEST_P(TransportCrosswiseDestruction, NeverLeavesAListenerWithASenderThatIsGone)
{
    TestSupport::Watchdog watchdog("crosswise destruction, " + crossingName({GetParam(), 0}));
    TransportTest::CapturedOutput quiet; // the camera error
    Actor& onNewImage = *m_onNewImage;
    Actor& onCameraError = *m_onCameraError;
    switch (GetParam()) {
    case Crossing::streamFromCameraError:
        onNewImage.act([&](ModuleInterface& sender) {
            ASSERT_TRUE(destroyerWaitsOrIsDone(onNewImage, onCameraError));
            useSender(sender);
        });
        onCameraError.act([&](ModuleInterface&) {
            ASSERT_TRUE(waitFor([&] { return onNewImage.thread.load() != std::thread::id(); }));
            m_stream->close();
            destroy(m_stream);
        });
        break;
    case Crossing::deviceFromNewImage:
        // The new-image listener acts once the camera-error listener is inside its call.
        onCameraError.act([&](ModuleInterface& sender) {
            ASSERT_TRUE(destroyerWaitsOrIsDone(onCameraError, onNewImage));
            useSender(sender);
        });
        onNewImage.act([&](ModuleInterface&) {
            ASSERT_TRUE(waitFor([&] { return onCameraError.thread.load() != std::thread::id(); }));
            destroy(m_ownDevice);
        });
        break;
    case Crossing::streamAgainstUnregistration:
        onNewImage.act([&](ModuleInterface& sender) {
            ASSERT_TRUE(waitFor([&] { return onCameraError.thread.load() != std::thread::id(); }));
            m_ownDevice->unregisterEvent(QVI_EVT_DEVICEERROR, m_onCameraError);
            ASSERT_TRUE(destroyerWaitsOrIsDone(onNewImage, onCameraError));
            useSender(sender);
        });
        onCameraError.act([&](ModuleInterface&) {
            ASSERT_TRUE(waitFor([&] { return waits(onNewImage, onCameraError) || onNewImage.done.load(); }));
            m_stream->close();
            destroy(m_stream);
        });
        break;
    }
    m_stream->registerEvent(QVI_EVT_NEWIMAGEDATA, m_onNewImage, nullptr);
    m_ownDevice->registerEvent(QVI_EVT_DEVICEERROR, m_onCameraError, nullptr);
    const auto camera = static_cast<KSHandle>(m_ownDevice->nativeHandle());
    m_stream->startAcquisition();
    m_ownDevice->startAcquisition(-1);
    if (GetParam() != Crossing::deviceFromNewImage) {
        ASSERT_TRUE(waitFor([&] { return onNewImage.thread.load() != std::thread::id(); }));
    }
    ASSERT_EQ(KsSim::raiseCameraError(camera, KSERROR_TIMEOUT), KS_OK);
    EXPECT_TRUE(waitFor([&] { return onNewImage.done.load() && onCameraError.done.load(); }));
    EXPECT_TRUE(m_destroyed.load());
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportCrosswiseDestruction,
                         testing::Values(Crossing::streamFromCameraError, Crossing::deviceFromNewImage,
                                         Crossing::streamAgainstUnregistration),
                         crossingName);

} // namespace
