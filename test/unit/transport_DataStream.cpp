// Data stream and kernel event handler of the real-time transport against the runtime stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Exceptions.h"
#include "KitharaEventHandler.h"
#include "transport_TestSupport.h"

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using TransportTest::waitFor;

// Pops every frame from within the new-image event, as the legacy event fetcher does; keeps
// the drop payloads of stream events.
class StreamListener : public IEventListener {
public:
    // One new-image event may stand for several frames, so the queue is emptied until popFrame
    // returns null. Other event types are tried as a drop payload and counted only when the read
    // succeeds.
    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        if (type == QVI_EVT_NEWIMAGEDATA) {
            auto* stream = dynamic_cast<DataStreamInterface*>(sender);
            while (auto frame = stream->popFrame()) {
                // The lock is taken after the pop and released before the next one, so the mutex
                // is never held while popFrame runs.
                std::lock_guard lock(mutex);
                frameIds.push_back(frame->getFrameId());
                width = frame->getImageFormat().width;
            }
            ++newImageEvents;
            return;
        }
        // getEventData hands out the event's data through an untyped pointer, which has to be cast
        // back to EventData before the payload can be read.
        void* slot = nullptr;
        sender->getEventData(type, &slot);
        ImageDropPayload drop{};
        if (static_cast<EventData*>(slot)->read(drop)) {
            ++dropEvents;
        }
    }
    // Guards frameIds and width, which the event callback writes while the test reads. The two
    // counters are atomic and can be read without it.
    std::mutex mutex;
    std::vector<uint64_t> frameIds;
    uint32_t width = 0;
    std::atomic<int> newImageEvents{0};
    std::atomic<int> dropEvents{0};

    // Takes the mutex itself, and std::mutex is not recursive, so a caller that already holds it
    // must release it first.
    std::size_t frames()
    {
        std::lock_guard lock(mutex);
        return frameIds.size();
    }
};

class TransportDataStream : public StandInTest {
protected:
    // Streams built on the device's shared memory handle need the device open, as a closed device
    // has handle 0. The chain has to come first because the test opens the device through it.
    void openDevice()
    {
        openChain();
        m_device->open(2, 200);
    }
};

TEST_F(TransportDataStream, NewStreamIsClosed)
{
    // The parameter is wider than 32 bits on purpose: the stream object has to give back all 64
    // bits, even though no kernel block exists yet.
    DataStreamKithara stream(0, 15, 0x123456789ull);
    EXPECT_EQ(stream.getState(), QVI_STREAM_CLOSED);
    // The capture keeps what isOpen may print about the absent block out of the test log; the text
    // itself isn't checked.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(stream.isOpen()); // no block to read the handle from
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stream.getBufferCount(), 15u);
    EXPECT_EQ(stream.getStreamParameter(), 0x123456789ull);
    EXPECT_EQ(stream.getName(), "DS0");
    EXPECT_EQ(stream.getModuleLevel(), QVI_STREAM_MODULE);
    EXPECT_EQ(stream.popFrame(), nullptr);
}

TEST_F(TransportDataStream, OpenSetsUpTheKernelStreamWithCountAndParameter)
{
    openDevice();
    // The parameter 0x100000400 has a bit above the lower 32. The kernel block is expected to hold
    // 0x400, the lower half alone.
    DataStreamKithara stream(device().sharedMemHandle(), 6, 0x100000400ull);
    stream.open();
    EXPECT_EQ(stream.getState(), QVI_STREAM_OPEN);
    EXPECT_TRUE(stream.isOpen());
    SharedData* sd = TransportTest::block(device().sharedMemHandle());
    EXPECT_EQ(uint32_t{sd->bufferCount}, 6u); // copied: the block is packed
    EXPECT_EQ(uint32_t{sd->streamParameter}, 0x400u);
    EXPECT_NE(sd->hOutputImagePipe, 0u);
    // A second setup could show as a changed handle, so the handle is kept for comparison across
    // the repeated open.
    const uint64_t handle = stream.nativeHandle();
    stream.open(); // open already: nothing happens
    EXPECT_EQ(stream.nativeHandle(), handle);

    // While open a new parameter sets the kernel stream up again.
    stream.setStreamParameter(77);
    EXPECT_EQ(stream.getStreamParameter(), 77u);
    EXPECT_EQ(uint32_t{sd->streamParameter}, 77u);
    EXPECT_EQ(stream.getState(), QVI_STREAM_OPEN);

    // FAIL leaves the test when no exception comes. The message is compared in full, so a change
    // of its wording in the library has to be made here as well.
    try {
        stream.stopAcquisition();
        FAIL() << "stopped a stream that was not acquiring";
    } catch (const InvalidStateException& e) {
        EXPECT_STREQ(e.what(), "Acqisition is not running, cannot stop!");
    }
    // With the kernel stream gone, a new parameter reaches only the stream object, which hands it
    // to the kernel side at a later open.
    stream.close();
    EXPECT_EQ(stream.getState(), QVI_STREAM_CLOSED);
    EXPECT_FALSE(stream.isOpen());
    stream.setStreamParameter(5); // closed: only stored
    EXPECT_EQ(stream.getStreamParameter(), 5u);
}

TEST_F(TransportDataStream, AcquisitionDeliversFramesInOrderAndDropEvents)
{
    openDevice();
    auto stream = device().createDataStream(0, 15, 0);
    ASSERT_TRUE(stream);
    auto listener = std::make_shared<StreamListener>();
    // The listeners are registered and the stream is started before the device, so the first
    // frames already find a receiver.
    stream->open();
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr);
    stream->registerEvent(QVI_EVT_STREAMEVENT, listener, nullptr);
    stream->startAcquisition();
    EXPECT_EQ(stream->getState(), QVI_STREAM_ACQUIRING);
    m_device->startAcquisition(-1);
    EXPECT_EQ(KsSim::threadCount() >= 4u, true); // three stream handlers and the device's

    // Frames and drops arrive on other threads, so the test waits for both conditions instead of a
    // fixed time. The drop count is needed later, where at least one dropped frame is expected in
    // the statistics.
    EXPECT_TRUE(waitFor([&] { return listener->frames() >= 6 && listener->dropEvents.load() >= 1; }));
    // Setting the parameter while acquiring changes nothing.
    dynamic_cast<DataStreamKithara&>(*stream).setStreamParameter(99);
    EXPECT_EQ(dynamic_cast<DataStreamKithara&>(*stream).getStreamParameter(), 0u);

    // The device stops first and the stream after it. Once the thread count is 0 no callback can
    // run any more, so the frame list and the statistics compared below stand still.
    m_device->stopAcquisition();
    stream->stopAcquisition();
    EXPECT_EQ(stream->getState(), QVI_STREAM_OPEN);
    EXPECT_EQ(KsSim::threadCount(), 0u);

    {
        std::lock_guard lock(listener->mutex);
        // Strictly rising numbers rule out duplicates and swapped frames but allow gaps, which
        // dropped frames leave behind. Starting at 1 keeps the index i - 1 valid.
        for (std::size_t i = 1; i < listener->frameIds.size(); ++i) {
            EXPECT_LT(listener->frameIds[i - 1], listener->frameIds[i]);
        }
        EXPECT_EQ(listener->width, 256u);
    }
    const StreamStatistics statistics = stream->getStatistics();
    // The stream may have counted frames that the listener never popped, so the two numbers need
    // not be equal. The call to frames comes after the block above has released the mutex.
    EXPECT_GE(statistics.framesAcquired, listener->frames());
    EXPECT_GE(statistics.framesDropped, 1u);
    EXPECT_GT(statistics.networkPacketsOK, 0u);

    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, listener);
    stream->unregisterEvent(QVI_EVT_STREAMEVENT, listener);
    stream->close();
    EXPECT_EQ(TransportTest::block(device().sharedMemHandle())->hDataStream, 0u);
}

TEST_F(TransportDataStream, CloseWhileAcquiringStopsFirst)
{
    openDevice();
    auto stream = device().createDataStream(0, 4, 0);
    stream->open();
    stream->startAcquisition();
    m_device->startAcquisition(-1);
    // The stream is closed without a stop of its own while the device still sends. It has to end
    // its acquisition, leave no frame to pop and clear its handle in the shared block; the device
    // is stopped only afterwards.
    stream->close();
    EXPECT_EQ(stream->getState(), QVI_STREAM_CLOSED);
    EXPECT_EQ(stream->popFrame(), nullptr);
    EXPECT_EQ(TransportTest::block(device().sharedMemHandle())->hDataStream, 0u);
    m_device->stopAcquisition();
    // A stream can be opened and run again.
    stream->open();
    stream->startAcquisition();
    stream->stopAcquisition();
    stream->close();
}

TEST_F(TransportDataStream, DestroyingAnAcquiringStreamJoinsItsHandlers)
{
    openDevice();
    {
        auto stream = device().createDataStream(0, 4, 0);
        stream->open();
        stream->startAcquisition();
        // The device was never started here, so the three threads are the stream's own handlers.
        // They have to be gone when the scope releases the stream, without a call to stop or
        // close.
        EXPECT_EQ(KsSim::threadCount(), 3u);
    }
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

// --- Kernel event handler ------------------------------------------------------------------

class TransportEventHandler : public StandInTest {
protected:
    // The driver has to be open before an event can be created. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        StandInTest::SetUp();
        ASSERT_EQ(KS_openDriver(), KS_OK);
        ASSERT_EQ(KS_createEvent(&m_event, nullptr, 0), KS_OK);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the event is closed while the driver that it came from is still
        // open.
        kernelCloseEvent(m_event);
        kernelCloseDriver();
        StandInTest::TearDown();
    }
    KSHandle m_event = KS_INVALID_HANDLE;
};

TEST_F(TransportEventHandler, EachFiredEventIsOneCallback)
{
    // Declared outside the handler's scope, because the callback holds a reference to it and may
    // run until the handler is destroyed.
    std::atomic<int> calls{0};
    {
        KitharaEventHandler handler(m_event, 0, 0, [&] { ++calls; });
        EXPECT_EQ(KsSim::threadCount(), 1u);
        // Each signal waits for its callback before the next is set, so two signals are never
        // pending together and cannot merge into one. For i = 0 the loop waits for a count of 1,
        // for i = 2 for a count of 3.
        for (int i = 0; i < 3; ++i) {
            kernelSetEvent(m_event);
            ASSERT_TRUE(waitFor([&] { return calls.load() == i + 1; }));
        }
    }
    // Read after the handler is gone: a count of 4 would mean that ending the handler had itself
    // caused a callback.
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

TEST_F(TransportEventHandler, DestroyingAnIdleHandlerCallsNothingAndLeavesNoSignal)
{
    std::atomic<int> calls{0};
    { KitharaEventHandler handler(m_event, 0, 0, [&] { ++calls; }); }
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(KsSim::threadCount(), 0u);
    // The next handler of the event gets no false event from the first one's end.
    { KitharaEventHandler next(m_event, 0, 0, [&] { ++calls; }); std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
    // That no callback comes can only be seen by letting some time pass, hence the short sleep
    // inside the second handler's scope.
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(TransportEventHandler, RefusedWaitsAndThrowingCallbacksDoNotEndTheLoop)
{
    std::atomic<int> calls{0};
    {
        // No event was created under this handle, so the waits are refused. A refused wait must
        // not count as an event, and the thread must still end when the handler is destroyed.
        KitharaEventHandler refused(0xDEADu, 0, 0, [&] { ++calls; });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(calls.load(), 0);

    testing::internal::CaptureStdout();
    {
        KitharaEventHandler handler(m_event, 0, 0, [&] {
            ++calls;
            throw std::runtime_error("callback failed");
        });
        kernelSetEvent(m_event);
        ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
        // The second signal is the real check: it is answered only if the loop outlived the
        // exception thrown by the first callback.
        kernelSetEvent(m_event);
        ASSERT_TRUE(waitFor([&] { return calls.load() == 2; }));
    }
    // Taken after the handler's scope has ended, so its thread can no longer add to the output.
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("callback failed"));
}

TEST_F(TransportEventHandler, RefusedThreadIsReportedWithTheSignedCode)
{
    // The constructor itself has to throw when no thread can be made. The code is printed in
    // decimal: 0x10230000 is 270729216.
    KsSim::failNext("kernelCreateThread", 0x10230000u);
    try {
        KitharaEventHandler handler(m_event, 0, 0, [] {});
        FAIL() << "thread started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to start event handler thread! Error code (KSError): 270729216");
    }
    try {
        // This code has its top bit set, so it shows that the number is printed as signed:
        // 0xF1000000 is 4043309056 unsigned, and less 4294967296 that gives -251658240.
        KsSim::failNext("kernelCreateThread", 0xF1000000u);
        KitharaEventHandler handler(m_event, 0, 0, [] {});
        FAIL() << "thread started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to start event handler thread! Error code (KSError): -251658240");
    }
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

} // namespace
