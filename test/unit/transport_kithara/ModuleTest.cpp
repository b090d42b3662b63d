// Module listeners, event data and event dispatch of the real-time transport.
#include "Module.h"

#include "TransportTestSupport.h"
#include "gev_kernel_block/SharedData.h"
#include "support/TestSupport.h"
#include "transport_kithara/EventPayloads.h"
#include "transport_kithara/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace QVI;

// Records every call; optionally throws or re-enters the module while being called.
class RecordingListener : public IEventListener {
public:
    void onEvent(int32_t type, ModuleInterface* sender, void* context) override
    {
        // The call is recorded before the hook runs, so a hook that re-enters the module already
        // finds it counted. The vector has no lock, so this listener suits only tests that fire
        // from one thread.
        calls.push_back({type, sender, context});
        // An empty std::function throws std::bad_function_call when invoked, so listeners without
        // a hook must skip it.
        if (onCall) {
            onCall();
        }
    }
    struct Call {
        int32_t type;
        ModuleInterface* sender;
        void* context;
    };
    std::vector<Call> calls;
    std::function<void()> onCall;
};

class ThrowingListener : public IEventListener {
public:
    void onEvent(int32_t, ModuleInterface*, void*) override
    {
        // Counted before the throw, so the test can still tell that the listener was reached.
        ++calls;
        throw std::runtime_error("listener failed");
    }
    int calls = 0;
};

TEST(TransportModule, NewImageEventOnlyOnStreams)
{
    auto listener = std::make_shared<RecordingListener>();
    for (uint32_t level : {QVI_BACKEND_MODULE, QVI_INTERFACE_MODULE, QVI_DEVICE_MODULE}) {
        Module module(level, "m");
        try {
            module.registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr);
            // FAIL() returns from the test instead of throwing, so the catch below cannot swallow
            // it.
            FAIL() << "registered on level " << level;
        } catch (const InvalidParameterException& e) {
            EXPECT_STREQ(e.what(), "QVI_EVT_NEWIMAGEDATA event can only be registered on Data Stream module!");
        }
        // The same module and listener accept another type, which ties the refusal above to the
        // pair of level and event type. Unregistering afterwards keeps the destructor from
        // printing its warning about remaining listeners.
        module.registerEvent(QVI_EVT_DEVICEERROR, listener, nullptr);
        module.unregisterEvent(QVI_EVT_DEVICEERROR, listener);
    }
    Module stream(QVI_STREAM_MODULE, "DS0");
    EXPECT_NO_THROW(stream.registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr));
    stream.unregisterEvent(QVI_EVT_NEWIMAGEDATA, listener);
}

TEST(TransportModule, SameListenerTwiceIsRefusedTwoListenersAreBothCalled)
{
    Module module(QVI_STREAM_MODULE, "DS0");
    auto first = std::make_shared<RecordingListener>();
    auto second = std::make_shared<RecordingListener>();
    int contextA = 0;
    int contextB = 0;
    module.registerEvent(QVI_EVT_STREAMEVENT, first, &contextA);
    try {
        // Only the context differs from the first registration. It is still refused, so type and
        // listener alone identify a registration.
        module.registerEvent(QVI_EVT_STREAMEVENT, first, &contextB);
        FAIL() << "registered twice";
    } catch (const InvalidParameterException& e) {
        EXPECT_STREQ(e.what(), "Event type already registered!");
    }
    module.registerEvent(QVI_EVT_STREAMEVENT, second, &contextB);
    // The same listener for another type is a registration of its own.
    module.registerEvent(QVI_EVT_NEWIMAGEDATA, first, nullptr);

    ModuleInterface* sender = &module;
    module.fireEvent(QVI_EVT_STREAMEVENT, sender);
    // ASSERT rather than EXPECT, because the element accesses below would read past an empty
    // vector.
    ASSERT_EQ(first->calls.size(), 1u);
    ASSERT_EQ(second->calls.size(), 1u);
    EXPECT_EQ(first->calls[0].type, QVI_EVT_STREAMEVENT);
    EXPECT_EQ(first->calls[0].sender, sender);
    // Still the first context: the refused second registration must not have replaced it.
    EXPECT_EQ(first->calls[0].context, &contextA);
    EXPECT_EQ(second->calls[0].context, &contextB);

    module.unregisterEvent(QVI_EVT_STREAMEVENT, first);
    module.fireEvent(QVI_EVT_STREAMEVENT, sender);
    // The second event reaches only the listener that is left: the first stays at 1 call while the
    // second goes from 1 to 2.
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(second->calls.size(), 2u);
    module.unregisterEvent(QVI_EVT_STREAMEVENT, second);
    module.unregisterEvent(QVI_EVT_NEWIMAGEDATA, first);
}

TEST(TransportModule, ThrowingListenerDoesNotStopTheOthers)
{
    Module module(QVI_DEVICE_MODULE, "cam0");
    auto throwing = std::make_shared<ThrowingListener>();
    auto recording = std::make_shared<RecordingListener>();
    // The throwing listener is registered first, so with dispatch in registration order its
    // exception comes before the other listener's turn.
    module.registerEvent(QVI_EVT_DEVICEERROR, throwing, nullptr);
    module.registerEvent(QVI_EVT_DEVICEERROR, recording, nullptr);
    EXPECT_NO_THROW(module.fireEvent(QVI_EVT_DEVICEERROR, &module));
    EXPECT_EQ(throwing->calls, 1);
    EXPECT_EQ(recording->calls.size(), 1u);
    module.unregisterEvent(QVI_EVT_DEVICEERROR, throwing);
    module.unregisterEvent(QVI_EVT_DEVICEERROR, recording);
}

TEST(TransportModule, FiringWithoutListenersAndUnregisteringUnknownsDoNothing)
{
    Module module(QVI_STREAM_MODULE, "DS0");
    EXPECT_NO_THROW(module.fireEvent(QVI_EVT_NEWIMAGEDATA, &module));
    auto listener = std::make_shared<RecordingListener>();
    EXPECT_NO_THROW(module.unregisterEvent(QVI_EVT_STREAMEVENT, listener));
    module.registerEvent(QVI_EVT_STREAMEVENT, listener, nullptr);
    // A different object of the same class does not match: listeners are compared by identity, and
    // the registered one must still get the event below.
    EXPECT_NO_THROW(module.unregisterEvent(QVI_EVT_STREAMEVENT, std::make_shared<RecordingListener>()));
    module.fireEvent(QVI_EVT_STREAMEVENT, &module);
    EXPECT_EQ(listener->calls.size(), 1u);
    module.unregisterEvent(QVI_EVT_STREAMEVENT, listener);
}

TEST(TransportModule, ListenerMayUnregisterItselfWhileCalled)
{
    Module module(QVI_STREAM_MODULE, "DS0");
    auto listener = std::make_shared<RecordingListener>();
    // Runs inside fireEvent on the firing thread, so unregisterEvent must not wait for the call it
    // is made from. Capturing the listener by reference also avoids a cycle, since a shared_ptr
    // copy stored in its own hook would keep it alive forever.
    listener->onCall = [&] { module.unregisterEvent(QVI_EVT_NEWIMAGEDATA, listener); };
    module.registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr);
    module.fireEvent(QVI_EVT_NEWIMAGEDATA, &module);
    module.fireEvent(QVI_EVT_NEWIMAGEDATA, &module);
    EXPECT_EQ(listener->calls.size(), 1u);
    // Drops the lambda while the locals it refers to still exist.
    listener->onCall = nullptr;
}

TEST(TransportModule, EventDataSlots)
{
    Module module(QVI_DEVICE_MODULE, "cam0");
    void* slot = nullptr;
    EXPECT_THROW(module.getEventData(QVI_EVT_DEVICEERROR, &slot), NotFoundException);
    try {
        // No slot exists for this type yet, but the result is the parameter error and not
        // NotFoundException: the arguments are checked before the lookup.
        module.getEventData(QVI_EVT_DEVICEERROR, nullptr);
        FAIL() << "null out accepted";
    } catch (const InvalidParameterException& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid parameter: !dataOut || (m_level != QVI_STREAM_MODULE && type == QVI_EVT_NEWIMAGEDATA)");
    }

    // A registration creates an empty slot.
    auto listener = std::make_shared<RecordingListener>();
    module.registerEvent(QVI_EVT_DEVICEERROR, listener, nullptr);
    module.getEventData(QVI_EVT_DEVICEERROR, &slot);
    auto* data = static_cast<EventData*>(slot);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->type, QVI_EVT_DEVICEERROR);
    EXPECT_EQ(data->typeTag, 0u);
    EXPECT_EQ(data->size, 0u);
    EXPECT_EQ(data->data, nullptr);

    // A payload replaces the old one; a reader checks tag and size.
    CameraErrorRecord record{};
    std::strcpy(record.text, "camera error");
    // The pointer fetched earlier is not fetched again below, so setting data has to update the
    // existing slot in place.
    module.setEventData(QVI_EVT_DEVICEERROR, record);
    EXPECT_EQ(data->typeTag, 0xC265E874u);
    // The size is that of the whole record and not of its 12-character text.
    EXPECT_EQ(data->size, 1028u);
    CameraErrorRecord read{};
    ASSERT_TRUE(data->read(read));
    EXPECT_STREQ(read.text, "camera error");
    ImageDropPayload wrongKind{};
    EXPECT_FALSE(data->read(wrongKind));
    module.unregisterEvent(QVI_EVT_DEVICEERROR, listener);
    // The slot outlives the registration.
    EXPECT_NO_THROW(module.getEventData(QVI_EVT_DEVICEERROR, &slot));
}

TEST(TransportModule, NewImageDataOfNonStreamIsAlwaysInvalid)
{
    Module device(QVI_DEVICE_MODULE, "cam0");
    // Setting the data is accepted on a device; only reading it back is refused, and with the
    // parameter error rather than NotFoundException.
    device.setEventData(QVI_EVT_NEWIMAGEDATA, ImageDropPayload{});
    void* slot = nullptr;
    EXPECT_THROW(device.getEventData(QVI_EVT_NEWIMAGEDATA, &slot), InvalidParameterException);

    Module stream(QVI_STREAM_MODULE, "DS0");
    // Nothing is registered on this stream, so setting data must create the slot by itself.
    stream.setEventData(QVI_EVT_STREAMEVENT, ImageDropPayload{3, 5});
    stream.getEventData(QVI_EVT_STREAMEVENT, &slot);
    ImageDropPayload payload{};
    ASSERT_TRUE(static_cast<EventData*>(slot)->read(payload));
    EXPECT_EQ(payload.framesDropped, 3u);
    EXPECT_EQ(payload.framesUnderrun, 5u);
}

TEST(TransportModule, DestructionWithListenersWarnsWithTheLevel)
{
    auto listener = std::make_shared<RecordingListener>();
    // Capturing starts before the inner block, because the warning is printed by the destructor at
    // the block's end.
    TransportTest::CapturedOutput capturedOut;
    {
        Module stream(QVI_STREAM_MODULE, "DS0");
        stream.registerEvent(QVI_EVT_STREAMEVENT, listener, nullptr);
    }
    EXPECT_EQ(capturedOut.take(), "Module: There are registered listeners remaining on destruction (module type: 5)\n");
    // Only the test's own reference is left, so the module released its copy although nobody
    // unregistered the listener.
    EXPECT_EQ(listener.use_count(), 1);
}

TEST(TransportModule, NativeHandleReachesTheFeatureManager)
{
    Module module(QVI_DEVICE_MODULE, "cam0");
    EXPECT_EQ(module.nativeHandle(), 0u);
    // The upper half repeats bit 31, as when a negative 32-bit handle is widened to 64 bits. The
    // feature manager must get just the low 32 bits, 0x80000007.
    module.setNativeHandle(0xFFFFFFFF80000007ull);
    EXPECT_EQ(module.nativeHandle(), 0xFFFFFFFF80000007ull);
    auto manager = std::dynamic_pointer_cast<FeatureManagerKithara>(module.getFeatureManager());
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->device(), 0x80000007u);
    EXPECT_EQ(module.getName(), "cam0");
    EXPECT_EQ(module.getModuleLevel(), QVI_DEVICE_MODULE);
}

// Producers on two threads fire the same type while listeners read the slot.
TEST(TransportModule, ConcurrentProducersAndReadersDoNotRace)
{
    Module stream(QVI_STREAM_MODULE, "DS0");
    // Atomic because both producer threads may be inside the one listener at the same time.
    std::atomic<int> seen{0};
    class Reader : public IEventListener {
    public:
        explicit Reader(std::atomic<int>& counter) : m_counter(counter) {}
        void onEvent(int32_t type, ModuleInterface* sender, void*) override
        {
            void* slot = nullptr;
            sender->getEventData(type, &slot);
            const auto* data = static_cast<EventData*>(slot);
            // Held over tag, size and copy together; otherwise the other producer could replace
            // the payload between the check and the memcpy.
            std::lock_guard lock(data->mutex);
            // Either tag is fine, since the other producer may overwrite the slot between one
            // thread's set and its event.
            const bool known =
                data->typeTag == ImageDropPayload::typeTag || data->typeTag == StreamErrorPayload::typeTag;
            if (known && data->size == 8 && data->data) {
                uint32_t words[2];
                std::memcpy(words, data->data.get(), sizeof(words));
                ++m_counter;
            }
        }

    private:
        std::atomic<int>& m_counter;
    };
    auto reader = std::make_shared<Reader>(seen);
    stream.registerEvent(QVI_EVT_STREAMEVENT, reader, nullptr);
    constexpr int rounds = 500;
    std::thread drops([&] {
        for (int i = 0; i < rounds; ++i) {
            // Setting comes before firing on each thread, so no event can find the slot still
            // empty from registration.
            stream.setEventData(QVI_EVT_STREAMEVENT, ImageDropPayload{uint32_t(i), 0});
            stream.fireEvent(QVI_EVT_STREAMEVENT, &stream);
        }
    });
    std::thread errors([&] {
        for (int i = 0; i < rounds; ++i) {
            stream.setEventData(QVI_EVT_STREAMEVENT, StreamErrorPayload{2, uint32_t(i)});
            stream.fireEvent(QVI_EVT_STREAMEVENT, &stream);
        }
    });
    drops.join();
    errors.join();
    // With 500 rounds per thread this is 1000: overlapping events may not be merged or dropped,
    // and fireEvent must have called the listener before it returns, as nothing else is waited for
    // after the joins.
    EXPECT_EQ(seen.load(), 2 * rounds);
    stream.unregisterEvent(QVI_EVT_STREAMEVENT, reader);
}

} // namespace
