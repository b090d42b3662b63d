// Data stream and kernel event handler of the real-time transport against the runtime stand-in.
#include "KitharaEventHandler.h"
#include "TransportTestSupport.h"
#include "gev_kernel_block/SharedCounters.h"
#include "transport_kithara/EventPayloads.h"
#include "transport_kithara/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using TransportTest::waitFor;

// Pops every frame from within the new-image event, as the legacy event fetcher does; keeps
// the payloads of stream events.
class StreamListener : public IEventListener {
public:
    // Runs on handler threads while the test thread polls, so the shared vectors are touched only
    // under the mutex. A new-image event returns before the payload part, which applies to stream
    // events.
    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        if (type == QVI_EVT_NEWIMAGEDATA) {
            auto* stream = dynamic_cast<DataStreamInterface*>(sender);
            // Pops until the queue is empty, since one event may stand for several frames;
            // newImageEvents therefore counts events, not frames.
            while (auto frame = stream->popFrame()) {
                // Taken after the pop and released per frame, so popFrame runs without the mutex
                // and the test can poll between two frames.
                std::lock_guard lock(mutex);
                frameIds.push_back(frame->getFrameId());
                width = frame->getImageFormat().width;
            }
            ++newImageEvents;
            return;
        }
        // The event's data is reached through its sender and copied into the local payloads by
        // read, so the listener keeps no pointer into it.
        void* slot = nullptr;
        sender->getEventData(type, &slot);
        const auto& data = *static_cast<EventData*>(slot);
        ImageDropPayload drop{};
        StreamErrorPayload streamError{};
        std::lock_guard lock(mutex);
        // The result of read tells which payload the event carries; an event that is neither of
        // the two is ignored.
        if (data.read(drop)) {
            drops.push_back(drop);
        } else if (data.read(streamError)) {
            streamErrors.push_back(streamError);
        }
    }

    // Locks for itself, so it must not be called by a thread that already holds the mutex.
    std::size_t frames()
    {
        std::lock_guard lock(mutex);
        return frameIds.size();
    }

    std::size_t dropEvents()
    {
        std::lock_guard lock(mutex);
        return drops.size();
    }

    // The payload of the last drop event equals these counts (their low 32 bits).
    bool lastDropIs(uint64_t dropped, uint64_t underrun)
    {
        // The empty check comes first because back() of an empty vector is undefined. A dropped
        // count of 0x100000003 is compared as 3.
        std::lock_guard lock(mutex);
        return !drops.empty() && drops.back().framesDropped == static_cast<uint32_t>(dropped) &&
               drops.back().framesUnderrun == static_cast<uint32_t>(underrun);
    }

    // Guards the three vectors and the width. Tests that read the vectors directly lock it
    // themselves; it is not recursive, so they must not call the helpers above meanwhile.
    std::mutex mutex;
    std::vector<uint64_t> frameIds;
    std::vector<ImageDropPayload> drops;
    std::vector<StreamErrorPayload> streamErrors;
    uint32_t width = 0;
    std::atomic<int> newImageEvents{0};
};

// A test calls either openDevice or openStream, since openStream opens the device itself.
class TransportDataStream : public StandInTest {
protected:
    void openDevice()
    {
        openChain();
        m_device->open(2, 200);
    }

    // An open stream of the open device.
    std::unique_ptr<DataStreamInterface> openStream(uint32_t bufferCount)
    {
        openDevice();
        auto stream = device().createDataStream(0, bufferCount, 0);
        stream->open();
        return stream;
    }

    // The block is reached through the device's handle, not the stream's, so it can still be read
    // after a stream has closed, as the checks of hDataStream do.
    SharedData& deviceBlock() { return *TransportTest::block(device().sharedMemHandle()); }
};

TEST_F(TransportDataStream, NewStreamIsClosed)
{
    // Built directly with handle 0, without a device. The parameter needs more than 32 bits, so
    // reading it back shows that the stream object keeps its full width.
    DataStreamKithara stream(0, 15, 0x123456789ull);
    EXPECT_EQ(stream.getState(), QVI_STREAM_CLOSED);
    // Whatever isOpen prints here is captured and dropped; the test makes no claim about the text.
    TransportTest::CapturedOutput capturedOut;
    EXPECT_FALSE(stream.isOpen()); // no block to read the handle from
    capturedOut.take();
    EXPECT_EQ(stream.getBufferCount(), 15u);
    EXPECT_EQ(stream.getStreamParameter(), 0x123456789ull);
    EXPECT_EQ(stream.getName(), "DS0");
    EXPECT_EQ(stream.getModuleLevel(), QVI_STREAM_MODULE);
    EXPECT_EQ(stream.popFrame(), nullptr);
}

TEST_F(TransportDataStream, OpenSetsUpTheKernelStreamWithCountAndParameter)
{
    openDevice();
    // The parameter is 2^32 + 0x400. The block's field takes the low 32 bits, hence the 0x400
    // expected below.
    DataStreamKithara stream(device().sharedMemHandle(), 6, 0x100000400ull);
    stream.open();
    EXPECT_EQ(stream.getState(), QVI_STREAM_OPEN);
    EXPECT_TRUE(stream.isOpen());
    SharedData* sd = TransportTest::block(device().sharedMemHandle());
    EXPECT_EQ(uint32_t{sd->bufferCount}, 6u); // copied: the block is packed
    EXPECT_EQ(uint32_t{sd->streamParameter}, 0x400u);
    EXPECT_NE(sd->hOutputImagePipe, 0u);
    // Kept to show that the second open leaves the existing kernel stream in place instead of
    // making a new one.
    const uint64_t handle = stream.nativeHandle();
    stream.open(); // open already: nothing happens
    EXPECT_EQ(stream.nativeHandle(), handle);

    // While open a new parameter sets the kernel stream up again.
    stream.setStreamParameter(77);
    EXPECT_EQ(stream.getStreamParameter(), 77u);
    EXPECT_EQ(uint32_t{sd->streamParameter}, 77u);
    EXPECT_EQ(stream.getState(), QVI_STREAM_OPEN);

    // A try block instead of EXPECT_THROW, because the message is checked too, in exactly this
    // spelling.
    try {
        stream.stopAcquisition();
        FAIL() << "stopped a stream that was not acquiring";
    } catch (const InvalidStateException& e) {
        EXPECT_STREQ(e.what(), "Acqisition is not running, cannot stop!");
    }
    stream.close();
    EXPECT_EQ(stream.getState(), QVI_STREAM_CLOSED);
    EXPECT_FALSE(stream.isOpen());
    stream.setStreamParameter(5); // closed: only stored
    EXPECT_EQ(stream.getStreamParameter(), 5u);
}

TEST_F(TransportDataStream, AcquisitionDeliversFramesInOrderAndDropEvents)
{
    auto stream = openStream(15);
    auto listener = std::make_shared<StreamListener>();
    // One listener serves both event types and may be called from different handler threads, which
    // is why it locks around its vectors.
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr);
    stream->registerEvent(QVI_EVT_STREAMEVENT, listener, nullptr);
    // The stream starts before the camera, so its handlers are in place for the first frame. The
    // later comparison of delivered frames with framesAcquired depends on that.
    stream->startAcquisition();
    EXPECT_EQ(stream->getState(), QVI_STREAM_ACQUIRING);
    m_device->startAcquisition(-1);
    EXPECT_EQ(KsSim::threadCount(), 4u); // three stream handlers and the device's

    ASSERT_TRUE(waitFor([&] { return listener->frames() >= 6 && listener->dropEvents() >= 1; }));
    // Setting the parameter while acquiring changes nothing.
    dynamic_cast<DataStreamKithara&>(*stream).setStreamParameter(99);
    // Still the 0 that openStream passed when it created the stream.
    EXPECT_EQ(dynamic_cast<DataStreamKithara&>(*stream).getStreamParameter(), 0u);

    // The camera hands over what it holds and stops counting; every frame it acquired reaches
    // the listener, and the last drop event carries the final counts.
    m_device->stopAcquisition();
    // Read only after the camera has stopped, when the counts no longer move, and before the
    // stream stops, because a stop discards frames that are still queued. The two waits below let
    // the handlers catch up with these numbers.
    const StreamStatistics statistics = stream->getStatistics();
    EXPECT_TRUE(waitFor([&] { return listener->frames() == statistics.framesAcquired; }))
        << listener->frames() << " frames of " << statistics.framesAcquired;
    EXPECT_TRUE(waitFor([&] { return listener->lastDropIs(statistics.framesDropped, statistics.framesUnderrun); }));
    stream->stopAcquisition();
    EXPECT_EQ(stream->getState(), QVI_STREAM_OPEN);
    // Both stops have ended their threads: the device's handler and the three of the stream.
    EXPECT_EQ(KsSim::threadCount(), 0u);

    {
        std::lock_guard lock(listener->mutex);
        // A reference, not a copy, so the lock has to be held for the whole block.
        const std::vector<uint64_t>& ids = listener->frameIds;
        ASSERT_FALSE(ids.empty());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_NE(ids[i] % 3, 0u) << "the camera drops every third frame; id " << ids[i];
            if (i > 0) {
                EXPECT_LT(ids[i - 1], ids[i]);
            }
        }
        // Every id up to the last is acquired, dropped or skipped.
        EXPECT_GE(statistics.framesDropped, ids.back() / 3);
        // With ids 1, 2, 4 and 5 delivered and 3 dropped, 5 <= 4 + 1 + 0 holds. Both bounds are
        // inequalities because the camera may drop one more frame, here 6, after the last one it
        // delivered.
        EXPECT_LE(ids.back(), statistics.framesAcquired + statistics.framesDropped + statistics.framesUnderrun);
        EXPECT_EQ(listener->width, 256u);
    }
    // 256 x 16 Mono8 bytes in packets of 1500 - 36 bytes: 3 packets a frame.
    EXPECT_GE(statistics.networkPacketsOK, statistics.framesAcquired * 3);
    EXPECT_EQ(statistics.networkPacketsError, 0u);

    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, listener);
    stream->unregisterEvent(QVI_EVT_STREAMEVENT, listener);
    stream->close();
    // The close has cleared the handle in the block, which the device, still open, keeps.
    EXPECT_EQ(deviceBlock().hDataStream, 0u);
}

TEST_F(TransportDataStream, DropAndStreamErrorEventsCarryTheBlocksValues)
{
    auto stream = openStream(4);
    auto listener = std::make_shared<StreamListener>();
    stream->registerEvent(QVI_EVT_STREAMEVENT, listener, nullptr);
    stream->startAcquisition();
    // The camera does not acquire: the test writes the block as the kernel-side library does.
    SharedData& sd = deviceBlock();
    SharedCounters counters;
    // Larger than 32 bits on purpose: the payload carries the low half only, so the listener must
    // see 3.
    counters.framesDropped = 0x100000003ull;
    counters.framesUnderrun = 5;
    SharedFields::writeCounters(sd, counters);
    // Signalled after the counters are written, because the handler reads the block when the event
    // wakes it.
    ASSERT_EQ(kernelSetEvent(sd.hImageDropEvent), KS_OK);
    ASSERT_TRUE(waitFor([&] { return listener->dropEvents() == 1; }));
    EXPECT_TRUE(listener->lastDropIs(3, 5));

    // The two entries get different codes, so the checks below can tell which one is reported; it
    // must be 0x10230000 from entry 1.
    SharedDataErrors::writeStreamError(sd, 0, 0x3F060000u);
    SharedDataErrors::writeStreamError(sd, 1, 0x10230000u);
    // Begins before the signal, since the handler prints from its own thread as soon as it wakes.
    TransportTest::CapturedOutput capture;
    ASSERT_EQ(kernelSetEvent(sd.hStreamErrorEvent), KS_OK);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(listener->mutex);
        return listener->streamErrors.size() == 1;
    }));
    // Stopping first ends the handlers, so text printed after the listener was called is in the
    // capture as well.
    stream->stopAcquisition();
    const std::string printed = capture.take();
    EXPECT_THAT(printed, testing::HasSubstr("ERROR (10230000")) << "the code of entry 1, at offset 209";
    EXPECT_THAT(printed, testing::HasSubstr(
                             "DataStreamKithara::KitharaEventHandler::callback: Received data stream error event!"));
    {
        std::lock_guard lock(listener->mutex);
        EXPECT_EQ(listener->streamErrors[0].kind, 2u);
        EXPECT_EQ(listener->streamErrors[0].errorCode, 0x10230000u);
    }
    // The event data can still be fetched after the stop, outside any event.
    void* slot = nullptr;
    stream->getEventData(QVI_EVT_STREAMEVENT, &slot);
    EXPECT_EQ(static_cast<EventData*>(slot)->typeTag, 0x2D1064C5u);
    EXPECT_EQ(static_cast<EventData*>(slot)->size, 8u);
    stream->unregisterEvent(QVI_EVT_STREAMEVENT, listener);
    stream->close();
}

TEST_F(TransportDataStream, StatisticsAreTheBlocksCountersInTheirOrder)
{
    auto stream = openStream(4);
    SharedData& sd = deviceBlock();
    // Five different values, so that two swapped fields would show. The initializer runs from
    // packets OK to frames underrun, while the checks below follow the statistics. The camera does
    // not acquire, so nothing overwrites the values.
    SharedFields::writeCounters(sd, SharedCounters{11, 13, 7, 2, 1});
    const StreamStatistics statistics = stream->getStatistics();
    EXPECT_EQ(statistics.framesUnderrun, 1u);
    EXPECT_EQ(statistics.framesDropped, 2u);
    EXPECT_EQ(statistics.framesAcquired, 7u);
    EXPECT_EQ(statistics.networkPacketsOK, 11u);
    EXPECT_EQ(statistics.networkPacketsError, 13u);
    stream->close();
}

// framesDropped spans two cache lines of the page-aligned block, so each write of it lands in
// two halves, which a processor held between them shows apart for as long as it is held. The
// library here counts in bursts, as it does when frames come close together; each write has
// equal 16-bit halves at both sides of the line in framesDropped and that value in the others.
TEST_F(TransportDataStream, CountersWrittenWhileTheyAreReadAreNeverReadTornOrMixed)
{
    openDevice();
    SharedData& sd = deviceBlock();
    const auto at = reinterpret_cast<uintptr_t>(&sd) + offsetof(SharedData, framesDropped);
    ASSERT_NE(at / 64, (at + 7) / 64) << "the field lies within one cache line here";
    std::atomic<bool> running{true};
    std::atomic<bool> writing{false};
    std::thread library([&] {
        uint64_t k = 0;
        while (running.load(std::memory_order_relaxed)) {
            for (int burst = 0; burst < 1000; ++burst) {
                // Kept to 16 bits so that k * 0x10001 repeats it in both halves: 0x1234 becomes
                // 0x12341234. After 0xFFFF it goes back to 0.
                k = (k + 1) & 0xFFFF;
                SharedFields::writeCounters(sd, SharedCounters{k, k, k, k * 0x10001, k});
            }
            // Set after a full burst, so the reads below begin only once the other thread is
            // really writing.
            writing.store(true, std::memory_order_relaxed);
            // Leaves a gap between bursts in which a read can complete.
            std::this_thread::yield();
        }
    });
    while (!writing.load()) {
        std::this_thread::yield();
    }
    int torn = 0;
    int mixed = 0;
    for (int i = 0; i < 200000; ++i) {
        const SharedCounters c = SharedFields::readCounters(sd, std::chrono::seconds(30)).value();
        const uint64_t k = c.framesDropped & 0xFFFF;
        // Rebuilds the value from its low half. Half of 0x00020002 joined to half of 0x00030003
        // gives 0x00020003, whose low half 3 calls for 0x00030003, so it counts as torn.
        torn += c.framesDropped != k * 0x10001 ? 1 : 0;
        // Compares the other four counters with the low half of framesDropped and takes
        // framesDropped itself as read, so a torn value alone is not counted here too. A
        // framesDropped of 0x00030003 beside a framesAcquired of 2 counts as mixed.
        mixed += c != SharedCounters{k, k, k, c.framesDropped, k} ? 1 : 0;
    }
    // Must come before the join, as the writing thread loops until it sees this.
    running = false;
    library.join();
    EXPECT_EQ(torn, 0) << "values never written";
    EXPECT_EQ(mixed, 0) << "counters of different writes";
}

TEST_F(TransportDataStream, AFailedOpenLeavesNoKernelStreamSoTheNextOpenWorks)
{
    openDevice();
    // One refused runtime call, the code it returns, the code the exception must then carry, and
    // the text that must be printed.
    struct Failure {
        const char* call;
        KSError error;
        qviErr raised;
        const char* printed;
    };
    // The two calls fail the open at different steps, so each has its own remains to clear up.
    const Failure failures[] = {
        {"KS_execKernelFunctionEx", KSERROR_FUNCTION_NOT_FOUND, QVI_ERR_NOT_FOUND,
         "Unable to initalize the kernel DLL!: Error running command KS_execKernelFunctionEx(sd->hKernel, "
         "\"_initFunctionDataStream\", m_sharedMemHandle, NULL, KSF_NO_CONTEXT | KSF_KERNEL_EXEC)"},
        {"KS_createPipe", KSERROR_OUT_OF_MEMORY, QVI_ERR_OUT_OF_MEMORY,
         ": Error running command KS_createPipe(&sd->hOutputImagePipe, nullptr, sizeof(KSCameraImage), "
         "(int)m_buffers.size(), KS_INVALID_HANDLE, KSF_NO_FLAGS)"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.call);
        DataStreamKithara stream(device().sharedMemHandle(), 4, 0);
        // Fails only the next call of that name, so the second open of the same stream below goes
        // through.
        KsSim::failNext(failure.call, failure.error);
        TransportTest::CapturedOutput capturedOut;
        try {
            stream.open();
            // Not FAIL, which would return from the test and skip the remaining checks and the
            // other case.
            ADD_FAILURE() << "opened";
        } catch (const GenericException& e) {
            EXPECT_EQ(e.getErrorCode(), failure.raised);
        }
        EXPECT_THAT(capturedOut.take(), testing::HasSubstr(failure.printed));
        EXPECT_EQ(stream.getState(), QVI_STREAM_CLOSED);
        // The handle must be back to 0 after the failure, since the next open uses the same block.
        EXPECT_EQ(deviceBlock().hDataStream, 0u);
        stream.open();
        EXPECT_EQ(stream.getState(), QVI_STREAM_OPEN);
        EXPECT_TRUE(stream.isOpen());
        stream.close();
    }
}

// Counts new-image events and leaves the frames queued.
class CountingListener : public IEventListener {
public:
    // Because nothing is popped here, the queue still holds frames when the test stops the stream.
    void onEvent(int32_t type, ModuleInterface*, void*) override
    {
        if (type == QVI_EVT_NEWIMAGEDATA) {
            ++events;
        }
    }
    std::atomic<int> events{0};
};

TEST_F(TransportDataStream, NoFrameOfAStoppedAcquisitionStaysQueued)
{
    auto stream = openStream(15);
    auto listener = std::make_shared<CountingListener>();
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr);
    // Started once and left running through all the cycles, so each stop meets a camera that is
    // still handing over frames.
    m_device->startAcquisition(-1);
    for (int cycle = 0; cycle < 200; ++cycle) {
        // Read before the start, so the wait below proves that a frame of this very cycle arrived.
        // Without it, the null from popFrame could just mean that nothing had been queued.
        const int before = listener->events.load();
        stream->startAcquisition();
        ASSERT_TRUE(waitFor([&] { return listener->events.load() > before; })) << "cycle " << cycle;
        stream->stopAcquisition();
        ASSERT_EQ(stream->popFrame(), nullptr) << "cycle " << cycle;
    }
    m_device->stopAcquisition();
    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, listener);
    stream->close();
}

// What a listener does from inside the first new-image event it gets.
enum class InsideEvent { stopStream, closeStream, closeDevice };

// Runs its action inside the first new-image event and counts the new-image events that come after
// it has finished.
class ActingListener : public IEventListener {
public:
    explicit ActingListener(std::function<void()> action) : m_action(std::move(action)) {}
    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        if (type != QVI_EVT_NEWIMAGEDATA) {
            return;
        }
        if (acted.load()) {
            ++eventsAfter;
            return;
        }
        // The order matters: the pop must follow the action to show that no frame is left, and
        // acted is set last because the test waits for it before reading frameAfter. The action
        // may stop or close the sender but must not destroy it, since it is used right after.
        m_action();
        frameAfter = dynamic_cast<DataStreamInterface*>(sender)->popFrame() != nullptr;
        acted = true;
    }
    std::atomic<bool> acted{false};
    std::atomic<bool> frameAfter{false};
    std::atomic<int> eventsAfter{0};

private:
    std::function<void()> m_action;
};

class TransportInsideEvent : public TransportDataStream, public testing::WithParamInterface<InsideEvent> {};

TEST_P(TransportInsideEvent, ListenerStopsOrClosesFromItsHandlersThread)
{
    auto stream = openStream(15);
    // The action holds references to locals of the test, so it must not run once the stream has
    // been destroyed; the listener is unregistered before that.
    DataStreamInterface& streamRef = *stream;
    auto listener = std::make_shared<ActingListener>([&] {
        switch (GetParam()) {
        case InsideEvent::stopStream:
            streamRef.stopAcquisition();
            break;
        case InsideEvent::closeStream:
            streamRef.close();
            break;
        case InsideEvent::closeDevice:
            // The stream is not closed explicitly in this case; closing the device has to do it.
            m_device->close();
            break;
        }
    });
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, listener, nullptr);
    stream->startAcquisition();
    m_device->startAcquisition(-1);
    ASSERT_TRUE(waitFor([&] { return listener->acted.load(); }));
    EXPECT_FALSE(listener->frameAfter.load());
    EXPECT_EQ(stream->popFrame(), nullptr);
    // Expected results: a stop leaves stream and device open, closing the stream leaves only the
    // device open, and closing the device leaves both closed.
    EXPECT_EQ(stream->getState(), GetParam() == InsideEvent::stopStream ? QVI_STREAM_OPEN : QVI_STREAM_CLOSED);
    EXPECT_EQ(m_device->isOpen(), GetParam() != InsideEvent::closeDevice);

    if (m_device->isOpen()) {
        m_device->stopAcquisition();
    }
    // In two of the three cases the stream is closed already, so this also checks that a second
    // close raises nothing.
    stream->close();
    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, listener);
    stream.reset();
    // Checked after the stream is destroyed, so that a late event from a handler would have been
    // counted.
    EXPECT_EQ(listener->eventsAfter.load(), 0);
    EXPECT_EQ(KsSim::threadCount(), 0u) << "every handler thread joined";
}

// These become part of the test names, which googletest limits to letters, digits and underscores
// and requires to be unique.
std::string insideEventName(const testing::TestParamInfo<InsideEvent>& info)
{
    switch (info.param) {
    case InsideEvent::stopStream:
        return "StopStream";
    case InsideEvent::closeStream:
        return "CloseStream";
    case InsideEvent::closeDevice:
        return "CloseDevice";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportInsideEvent,
                         testing::Values(InsideEvent::stopStream, InsideEvent::closeStream, InsideEvent::closeDevice),
                         insideEventName);

TEST_F(TransportDataStream, CloseWhileAcquiringStopsFirst)
{
    auto stream = openStream(4);
    stream->startAcquisition();
    m_device->startAcquisition(-1);
    // No stopAcquisition before it, and the camera is still running: the close itself has to end
    // the acquisition and discard what is queued.
    stream->close();
    EXPECT_EQ(stream->getState(), QVI_STREAM_CLOSED);
    EXPECT_EQ(stream->popFrame(), nullptr);
    EXPECT_EQ(deviceBlock().hDataStream, 0u);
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
        // The inner scope destroys the stream while it acquires. Three threads are expected here,
        // not four, because the device does not acquire.
        auto stream = device().createDataStream(0, 4, 0);
        stream->open();
        stream->startAcquisition();
        EXPECT_EQ(KsSim::threadCount(), 3u);
    }
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

// --- Kernel event handler ------------------------------------------------------------------

class TransportEventHandler : public StandInTest {
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        // A failed ASSERT in SetUp keeps googletest from running the test body, so no test works
        // with an invalid event.
        ASSERT_EQ(KS_openDriver(), KS_OK);
        ASSERT_EQ(KS_createEvent(&m_event, nullptr, 0), KS_OK);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the event, then the driver it was created under, then the base
        // fixture.
        kernelCloseEvent(m_event);
        kernelCloseDriver();
        StandInTest::TearDown();
    }
    KSHandle m_event = KS_INVALID_HANDLE;
};

TEST_F(TransportEventHandler, EachFiredEventIsOneCallback)
{
    std::atomic<int> calls{0};
    {
        // The increment makes the result greater than 0, so the callback counts itself and returns
        // true in one expression.
        KitharaEventHandler handler(m_event, 0, 0, [&] { return ++calls > 0; });
        EXPECT_EQ(KsSim::threadCount(), 1u);
        for (int i = 0; i < 3; ++i) {
            kernelSetEvent(m_event);
            // Waits before the next signal, so each signal is matched to one callback and two
            // cannot run together.
            ASSERT_TRUE(waitFor([&] { return calls.load() == i + 1; }));
        }
    }
    // Checked after the handler is gone, so an extra callback made while it was being destroyed
    // would show.
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

TEST_F(TransportEventHandler, DestroyingAnIdleHandlerCallsNothingAndLeavesNoSignal)
{
    std::atomic<int> calls{0};
    {
        KitharaEventHandler handler(m_event, 0, 0, [&] { return ++calls > 0; });
    }
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(KsSim::threadCount(), 0u);
    // The next handler of the event gets no false event from the first one's end: a signal left
    // on the event would be taken, and its callback made, before the thread blocks in its wait.
    {
        KitharaEventHandler next(m_event, 0, 0, [&] { return ++calls > 0; });
        ASSERT_TRUE(waitFor([&] { return KsSim::eventWaiters(m_event) == 1; }));
    }
    // Both handlers share the counter, so this covers the second one's end as well.
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(TransportEventHandler, RefusedWaitsAndThrowingCallbacksDoNotEndTheLoop)
{
    std::atomic<int> calls{0};
    {
        // Two refused waits, then a real one: once the thread blocks in it, both refusals have
        // been served without a callback.
        KsSim::failNext("kernelWaitForEvent", KSERROR_INVALID_HANDLE, 2);
        // The refusals are armed before this line because the thread may begin waiting as soon as
        // the handler is constructed.
        KitharaEventHandler refused(m_event, 0, 0, [&] { return ++calls > 0; });
        ASSERT_TRUE(waitFor([&] { return KsSim::eventWaiters(m_event) == 1; }));
    }
    EXPECT_EQ(calls.load(), 0);

    TransportTest::CapturedOutput capture;
    {
        // The return type is spelled out because a body that only throws would be deduced as
        // returning void.
        KitharaEventHandler handler(m_event, 0, 0, [&]() -> bool {
            ++calls;
            throw std::runtime_error("callback failed");
        });
        kernelSetEvent(m_event);
        ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
        kernelSetEvent(m_event);
        // A second callback is possible only if the loop survived the exception of the first.
        ASSERT_TRUE(waitFor([&] { return calls.load() == 2; }));
    }
    // Taken after the handler is destroyed, so the text of both exceptions has been printed.
    EXPECT_THAT(capture.take(), testing::HasSubstr("callback failed"));
}

TEST_F(TransportEventHandler, AHandlerDestroyedFromItsOwnCallbackFinishesItAndIsReleased)
{
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    // Declared before the handler is made so that the callback can capture it by reference. The
    // event is signalled only after the assignment, so the callback finds the pointer set.
    std::unique_ptr<KitharaEventHandler> handler;
    handler = std::make_unique<KitharaEventHandler>(m_event, 0, 0, [&] {
        ++calls;
        handler.reset(); // as an owner stopped from inside one of its events does
        finished = true; // the callback goes on after its handler is gone
        return true;
    });
    ASSERT_EQ(kernelSetEvent(m_event), KS_OK);
    ASSERT_TRUE(waitFor([&] { return finished.load(); }));
    // Nobody should be left to take this signal; the count of 1 below would otherwise become 2.
    kernelSetEvent(m_event);
    // Polled, not checked once: a thread cannot join itself, so it may still be ending after the
    // callback has set finished.
    EXPECT_TRUE(waitFor([] { return KsSim::threadCount() == 0; })) << "the runtime joins the released thread";
    EXPECT_EQ(calls.load(), 1);
}

// Raised as the transport's own exception of the runtime's code, so that callers catching the
// transport's exceptions see it.
TEST_F(TransportEventHandler, RefusedThreadIsReportedWithTheSignedCode)
{
    struct Refusal {
        KSError error;
        qviErr code;
        const char* message;
    };
    // The message shows the code as a signed 32-bit number. 0x10230000 stays positive as
    // 270729216, while 0xF1000000 has its top bit set and reads 4043309056 - 4294967296 =
    // -251658240.
    for (const Refusal& refusal : {Refusal{0x10230000u, QVI_ERR_TIMEOUT,
                                           "Failed to start event handler thread! Error code (KSError): 270729216"},
                                   Refusal{0xF1000000u, toQviErr(0xF1000000u),
                                           "Failed to start event handler thread! Error code (KSError): -251658240"}}) {
        SCOPED_TRACE(refusal.message);
        KsSim::failNext("kernelCreateThread", refusal.error);
        try {
            KitharaEventHandler handler(m_event, 0, 0, [] { return true; });
            FAIL() << "thread started";
        } catch (const GenericException& e) {
            EXPECT_EQ(e.getErrorCode(), refusal.code);
            EXPECT_STREQ(e.what(), refusal.message);
        }
    }
    // A constructor that throws must leave no thread behind, in either case.
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

} // namespace
