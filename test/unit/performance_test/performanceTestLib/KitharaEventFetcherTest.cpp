// The event listener of the real-time path: frames drained and released, the progress line
// once a second with its counters, drop and skip events, stream errors and camera errors.
#include "KitharaEventFetcher.h"

#include "support/TestSupport.h"
#include "support/TestWaits.h"
#include "transport_kithara/DataStreamInterface.h"
#include "transport_kithara/EventPayloads.h"
#include "transport_kithara/Exceptions.h"

#include <gmock/gmock.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <thread>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

using ::testing::HasSubstr;
using Util::EventFetcher;

namespace {

// Carries just the id and the format; the image data is always empty, so a test of the fetcher can
// rest only on these two values. A clone gets the same id and format.
class FakeFrame : public QVI::Frame {
public:
    FakeFrame(uint64_t id, QVI::ImageFormat format) : m_id(id), m_format(format) {}
    QVI::ImageFormat getImageFormat() const override { return m_format; }
    uint64_t getImageValue() const override { return 0; }
    uint64_t getImageData() const override { return 0; }
    uint64_t getImageData() override { return 0; }
    bool isImageDataEmpty() const override { return true; }
    uint64_t getFrameId() const override { return m_id; }
    uint64_t getAuxiliaryValue() const override { return 0; }
    std::unique_ptr<Frame> clone() const override { return std::make_unique<FakeFrame>(m_id, m_format); }
    void emptyOperation() override {}

private:
    uint64_t m_id;
    QVI::ImageFormat m_format;
};

// A stream whose queue and statistics the test sets; counts what the listener hands back.
class FakeStream : public QVI::DataStreamInterface {
public:
    void registerEvent(int32_t, std::shared_ptr<QVI::IEventListener>, void*) override {}
    void unregisterEvent(int32_t, std::shared_ptr<QVI::IEventListener>) override {}
    void getEventData(int32_t, void**) override { throw QVI::NotFoundException("none"); }
    uint32_t getModuleLevel() override { return QVI::QVI_STREAM_MODULE; }
    std::string getName() override { return "DS0"; }
    std::shared_ptr<QVI::FeatureManagerInterface> getFeatureManager() override { return {}; }
    uint64_t nativeHandle() override { return 1; }
    void open() override {}
    void close() override {}
    bool isOpen() override { return true; }
    void setStreamParameter(uint64_t) override {}
    // An empty queue gives a null pointer, which is how the listener learns that nothing is left.
    // The shared pointer is copied before pop_front, so the frame outlives its place in the queue.
    std::shared_ptr<QVI::Frame> popFrame() override
    {
        if (queue.empty()) {
            return {};
        }
        auto frame = queue.front();
        queue.pop_front();
        return frame;
    }
    void releaseFrame(std::shared_ptr<QVI::Frame>) override
    {
        // Counted before the throw, so released tells how many frames were handed back, failed
        // releases included.
        ++released;
        if (failRelease) {
            throw std::runtime_error("release failed");
        }
    }
    void startAcquisition() override {}
    void stopAcquisition() override {}
    uint32_t getState() override { return QVI::QVI_STREAM_ACQUIRING; }
    QVI::StreamStatistics getStatistics() override
    {
        ++statisticsReads;
        return statistics;
    }

    // Queues a frame of the given height, with the line pitch in both the first and the third
    // field of the format. A height of 1000 and a pitch of 4000 stand for an image of 4,000,000
    // bytes, though no pixel memory exists.
    void push(uint64_t id, uint32_t height, uint32_t linePitch)
    {
        queue.push_back(std::make_shared<FakeFrame>(id, QVI::ImageFormat{linePitch, height, linePitch, 1, 0}));
    }

    std::deque<std::shared_ptr<QVI::Frame>> queue;
    QVI::StreamStatistics statistics{};
    int released = 0;
    int statisticsReads = 0;
    bool failRelease = false;
};

// A module whose event data the test sets. As with the transport's modules, a type has a slot
// once its data was set, and asking for one that has none is refused.
class FakeSender : public QVI::ModuleInterface {
public:
    explicit FakeSender(uint32_t level) : m_level(level) {}

    void registerEvent(int32_t, std::shared_ptr<QVI::IEventListener>, void*) override {}
    void unregisterEvent(int32_t, std::shared_ptr<QVI::IEventListener>) override {}
    // Hands out a raw pointer to the slot's EventData, which the sender keeps owning. It stays
    // valid as long as the sender lives, but the next setEventData for the same type replaces the
    // contents behind it.
    void getEventData(int32_t type, void** dataOut) override
    {
        const auto found = m_slots.find(type);
        if (found == m_slots.end()) {
            throw QVI::NotFoundException("No event data for requested type available!");
        }
        *dataOut = found->second.get();
    }
    uint32_t getModuleLevel() override { return m_level; }
    std::string getName() override { return "sender"; }
    std::shared_ptr<QVI::FeatureManagerInterface> getFeatureManager() override { return {}; }
    uint64_t nativeHandle() override { return 1; }

    // Copies the payload's bytes, so callers may pass a temporary. A slot is created once per type
    // and then refilled; the tag and size are stored apart from the bytes, which lets a test pair
    // a known tag with a size that does not fit it.
    void setEventData(int32_t type, uint64_t tag, const void* payload, uint64_t size)
    {
        std::unique_ptr<QVI::EventData>& slot = m_slots[type];
        if (!slot) {
            slot = std::make_unique<QVI::EventData>(type);
        }
        slot->typeTag = tag;
        slot->data = std::make_unique<std::byte[]>(size);
        std::memcpy(slot->data.get(), payload, size);
        slot->size = size;
    }
    // Takes tag and size from the payload type itself. The payload is copied with memcpy, so it
    // must be a plain trivially copyable struct.
    template <typename Payload>
    void setEventData(int32_t type, const Payload& payload)
    {
        setEventData(type, Payload::typeTag, &payload, sizeof(Payload));
    }

private:
    uint32_t m_level;
    std::map<int32_t, std::unique_ptr<QVI::EventData>> m_slots;
};

// Moves the start into the past, so that time seems to have gone by without the test sleeping:
// 1500 makes an interval that has just started look one and a half seconds old.
void age(QV::PerformanceTest::Interval& interval, int milliseconds)
{
    interval.startTime -= std::chrono::milliseconds(milliseconds);
}

// The listener with the console writer it prints through.
struct Listener {
    // Declared before the fetcher, which is built with a reference to it; members are destroyed in
    // reverse order, so the console also outlives the fetcher.
    QV::Console::ConsoleWriter console;
    EventFetcher fetcher{console};

    // What the call printed, once the writer has written it.
    std::string printed(const std::function<void()>& call)
    {
        return TestSupport::captureConsole([&] {
                   call();
                   // Drained while the capture is still active, otherwise lines that are still
                   // queued could come out after it has ended and be missing from the result.
                   console.drain();
               })
            .out;
    }
};

std::string newImage(Listener& listener, FakeStream& stream)
{
    return listener.printed([&] { listener.fetcher.onEvent(QVI::QVI_EVT_NEWIMAGEDATA, &stream, nullptr); });
}

TEST(RtSourceFetcher, DrainsEveryFrameAndPrintsNoLineWithinASecond)
{
    Listener listener;
    EventFetcher& fetcher = listener.fetcher;
    FakeStream stream;
    stream.push(1, 16, 256);
    stream.push(2, 16, 256);
    EXPECT_EQ(newImage(listener, stream), "");
    EXPECT_TRUE(stream.queue.empty());
    EXPECT_EQ(stream.released, 2);
    EXPECT_EQ(stream.statisticsReads, 2);
    EXPECT_EQ(newImage(listener, stream), ""); // an empty queue only counts the event
    // Events are counted, not frames: the first event brought two frames, the second none.
    EXPECT_EQ(fetcher.eventCount, 2.0);
    EXPECT_EQ(fetcher.fps, 0.0);
}

TEST(RtSourceFetcher, OneProgressLineASecondWithRateDropsAndDataRate)
{
    Listener listener;
    EventFetcher& fetcher = listener.fetcher;
    FakeStream stream;
    stream.statistics.framesDropped = 7;
    newImage(listener, stream);
    newImage(listener, stream);
    newImage(listener, stream);
    EXPECT_EQ(fetcher.eventCount, 3.0);
    // 2000 events in a window of 1000 s: 2 per second. A window this long keeps the rate at
    // 2.00 however late a busy machine gets to the last event.
    fetcher.eventCount = 1999.0;
    age(fetcher.rateInterval, 1000 * 1000);
    // The print interval is separate from the rate interval and must also be over a second old, or
    // no line would be due.
    age(fetcher.printInterval, 1500);
    // Both frames are drained by one event, but only 42 gets a line: printing it restarts the
    // print interval, so 43 comes within the same second.
    stream.push(42, 1000, 4000);
    stream.push(43, 1000, 4000);
    const std::string out = newImage(listener, stream);
    // 1000 lines of 4000 bytes at 2 images/s: 0.064 GBit/s.
    EXPECT_EQ(out, "Image 42|FPS:2.00|FDROP:7|S:0.06GBi/s\n");
    EXPECT_EQ(fetcher.eventCount, 0.0);
    // The tolerance leaves room for about two seconds of delay: 2000 events in 1002 s still give
    // 1.996, which prints as 2.00.
    EXPECT_NEAR(fetcher.fps, 2.0, 0.004);
    EXPECT_EQ(stream.released, 2);
    stream.push(44, 1000, 4000);
    EXPECT_EQ(newImage(listener, stream), "") << "a second line within the same second";
}

// A console nobody reads holds no frame: every frame is released, its line only handed over.
TEST(RtSourceFetcher, AConsoleNobodyReadsHoldsNoFrame)
{
    const TestSupport::Watchdog watchdog("RtSourceFetcher.AConsoleNobodyReadsHoldsNoFrame");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Shrinks the pipe to 4096 bytes so that it fills after roughly a hundred lines and the writer
    // really gets stuck.
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    constexpr int frames = 2000;
    std::string read;
    {
        // Takes over the write end of the pipe and closes it in its own close(), so ends[1] is not
        // closed separately.
        __gnu_cxx::stdio_filebuf<char> pipeBuffer(ends[1], std::ios::out);
        std::ostream pipeStream(&pipeBuffer);
        // Declared outside the inner block because it must go on reading while the console is
        // destroyed, and can be joined only after the pipe's write end is closed.
        std::thread reader;
        {
            QV::Console::ConsoleWriter console(64 * 1024, pipeStream, pipeStream);
            EventFetcher fetcher(console);
            FakeStream stream;
            // A line has at least 37 bytes, so 2000 of them exceed 74,000 bytes, more than the
            // writer's 65,536 and the pipe's 4096 together.
            for (int i = 0; i < frames; ++i) {
                age(fetcher.printInterval, 1500); // a progress line for every frame
                stream.push(static_cast<uint64_t>(i), 1000, 4000);
                fetcher.onEvent(QVI::QVI_EVT_NEWIMAGEDATA, &stream, nullptr);
            }
            EXPECT_EQ(stream.released, frames);
            EXPECT_GT(console.notShown(), 0u) << "more lines than the pipe and the bound hold";
            // Started only after the checks above, so all frames were released with nobody
            // reading. It must run before the block ends, since output still waiting for the full
            // pipe can move only once someone reads.
            reader = std::thread([&] {
                char buffer[4096];
                for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
                    read.append(buffer, static_cast<std::size_t>(n));
                }
            });
        }
        // Flushes and closes the write end. Only then does read return 0 and the reader's loop
        // end; joining first would wait forever.
        pipeBuffer.close();
        reader.join();
    }
    close(ends[0]);
    EXPECT_THAT(read, HasSubstr("console lines not shown"));
    EXPECT_THAT(read, ::testing::StartsWith("Image 0|FPS:"));
}

// 70000 times 70000 is 4,900,000,000, above the 32-bit limit of 4,294,967,295. At 8 bits a byte
// and 2 images a second that makes 78.4 GBit/s.
TEST(RtSourceFetcher, DataRateOfLargeImagesDoesNotWrap)
{
    // 70000 lines of 70000 bytes: the product exceeds 32 bits.
    EXPECT_NEAR(Util::dataRateGbit(70000, 70000, 2.0), 78.4, 1e-9);
    EXPECT_EQ(Util::progressLine(-1, 0.0, 0, 0.0), "Image -1|FPS:0.00|FDROP:0|S:0.00GBi/s");
}

TEST(RtSourceFetcher, AFailedReleaseIsReportedAndTheNextFrameStillReleased)
{
    Listener listener;
    FakeStream stream;
    stream.failRelease = true;
    stream.push(1, 1, 1);
    stream.push(2, 1, 1);
    EXPECT_EQ(newImage(listener, stream), "Failed releasing image!\nFailed releasing image!\n");
    EXPECT_EQ(stream.released, 2);
}

// Builds a new listener for each call, so whatever carries over from one event to the next lies
// outside the fetcher, as Util::lastDroppedCount does.
std::string streamEvent(FakeSender& sender)
{
    Listener listener;
    return listener.printed([&] { listener.fetcher.onEvent(QVI::QVI_EVT_STREAMEVENT, &sender, nullptr); });
}

TEST(RtSourceFetcher, DropSkipAndStreamErrorEvents)
{
    // The count is shared by all fetchers in the process, so it is reset here to keep the steps
    // independent of tests that ran earlier.
    Util::lastDroppedCount = 0;
    FakeSender stream(QVI::QVI_STREAM_MODULE);
    EXPECT_EQ(streamEvent(stream), "No event data for requested type available!\n");

    struct Step {
        uint32_t dropped;
        const char* printed;
    };
    // The steps build on each other: a count equal to the last one seen is reported as a skip, a
    // higher one as a drop. So 3 is a drop after 0, but a skip when it comes again.
    const Step steps[] = {
        {0, "Image skip event received!\n"}, // an under-run leaves the drop count
        {3, "Image dropped event received!\n"},
        {3, "Image skip event received!\n"},
        {4, "Image dropped event received!\n"},
    };
    for (const Step& step : steps) {
        stream.setEventData(QVI::QVI_EVT_STREAMEVENT, QVI::ImageDropPayload{step.dropped, 1});
        EXPECT_EQ(streamEvent(stream), step.printed) << step.dropped;
    }
    EXPECT_EQ(Util::lastDroppedCount, 4u);

    // Same event type and same slot as before; only the payload's tag now tells the listener that
    // this is an error. A tag it does not know, as in the next case, prints nothing.
    stream.setEventData(QVI::QVI_EVT_STREAMEVENT, QVI::StreamErrorPayload{2, 0x3F060000});
    EXPECT_EQ(streamEvent(stream), "Stream error event received!\n");
    const uint64_t other = 1;
    stream.setEventData(QVI::QVI_EVT_STREAMEVENT, 0x1234, &other, sizeof(other));
    EXPECT_EQ(streamEvent(stream), "");
}

TEST(RtSourceFetcher, CameraErrorEventsPrintTheirTextWithinTheRecord)
{
    FakeSender device(QVI::QVI_DEVICE_MODULE);
    Listener listener;
    const auto deviceError = [&] {
        return listener.printed([&] { listener.fetcher.onEvent(QVI::QVI_EVT_DEVICEERROR, &device, nullptr); });
    };
    EXPECT_EQ(deviceError(), "Failed to get last event!No event data for requested type available!\n");

    QVI::CameraErrorRecord record{};
    std::strcpy(record.text, "Heartbeat lost");
    device.setEventData(QVI::QVI_EVT_DEVICEERROR, record);
    EXPECT_EQ(deviceError(), "Received an error event! Message: Heartbeat lost\n");

    // Fills all 1028 characters, so the printed text has to end at the field's size and not at a
    // terminator.
    std::memset(record.text, 'e', sizeof(record.text)); // no NUL anywhere
    device.setEventData(QVI::QVI_EVT_DEVICEERROR, record);
    EXPECT_EQ(deviceError(), "Received an error event! Message: " + std::string(1028, 'e') + "\n");

    const char shortText[] = "short";
    // The tag is that of a camera error record, but only 6 bytes are stored, the terminator
    // included. Reading a whole record from them would run past the buffer.
    device.setEventData(QVI::QVI_EVT_DEVICEERROR, QVI::CameraErrorRecord::typeTag, shortText, sizeof(shortText));
    EXPECT_EQ(deviceError(), "") << "a record of another size is not read";
}

TEST(RtSourceFetcher, OtherEventTypesAndMissingSendersAreIgnored)
{
    Listener listener;
    EventFetcher& fetcher = listener.fetcher;
    FakeStream stream;
    stream.push(1, 1, 1);
    const auto out = listener.printed([&] {
        fetcher.onEvent(7, &stream, nullptr);
        fetcher.onEvent(QVI::QVI_EVT_NEWIMAGEDATA, nullptr, nullptr);
    });
    EXPECT_EQ(out, "");
    // The frame is still queued: neither the unknown type, although it came with a valid stream,
    // nor the missing sender led to a drain.
    EXPECT_EQ(stream.queue.size(), 1u);
    FakeSender notAStream(QVI::QVI_DEVICE_MODULE);
    fetcher.onEvent(QVI::QVI_EVT_NEWIMAGEDATA, &notAStream, nullptr);
    // The count of 1 also shows that the two earlier calls were not counted.
    EXPECT_EQ(fetcher.eventCount, 1.0) << "counted, but a sender that is no stream has no frames";
}

} // namespace
