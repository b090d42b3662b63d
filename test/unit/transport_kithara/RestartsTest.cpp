// Restarts of an acquiring stream (startAcquisition while it acquires): each ends the acquisition
// before it, and images and drop events come on afterwards, restart after restart; a restart
// whose first, second or third handler thread the runtime refuses fails and leaves the
// acquisition before it whole.
#include "TransportTestSupport.h"
#include "support/TestSupport.h"
#include "support/TestWaits.h"
#include "transport_kithara/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using TransportTest::waitFor;

struct RestartCase {
    const char* name;
    int refusedThread; // which of each restart's handler threads the runtime refuses; 0 for none
};

const RestartCase restartCases[] = {
    {"AllHandlersStart", 0},
    {"FirstHandlerRefused", 1},
    {"SecondHandlerRefused", 2},
    {"ThirdHandlerRefused", 3},
};

std::string restartName(const testing::TestParamInfo<RestartCase>& info)
{
    return info.param.name;
}

// Counts the frames it pops from within new-image events, as the program's event fetcher pops
// them, and the stream events.
class Counter : public IEventListener {
public:
    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        if (type != QVI_EVT_NEWIMAGEDATA) {
            ++streamEvents;
            return;
        }
        auto& stream = dynamic_cast<DataStreamInterface&>(*sender);
        while (stream.popFrame()) {
            ++frames;
        }
    }

    std::atomic<int> frames{0};
    std::atomic<int> streamEvents{0};
};

class TransportRestartWhileAcquiring : public StandInTest, public testing::WithParamInterface<RestartCase> {};

// The first camera drops every third frame, so that drop events come as often as images; at its
// shortest line time it makes a frame every 80 us, so that a handler that swallowed the signals
// of a few milliseconds would leave the pipe full.
TEST_P(TransportRestartWhileAcquiring, ImagesAndDropEventsComeOnAfterEveryRestart)
{
    constexpr int restarts = 50;
    const RestartCase& c = GetParam();
    TestSupport::Watchdog watchdog(std::string("restart while acquiring, ") + c.name);
    TransportTest::CapturedOutput quiet; // the refusals
    openChain();
    m_device->open(2, 200);
    ASSERT_EQ(m_device->getFeatureManager()->setFloat("AcquisitionLineTime", 5.0), 0u);
    std::unique_ptr<DataStreamInterface> stream = device().createDataStream(0, 15, 0);
    ASSERT_TRUE(stream);
    auto counter = std::make_shared<Counter>();
    stream->registerEvent(QVI_EVT_NEWIMAGEDATA, counter, nullptr);
    stream->registerEvent(QVI_EVT_STREAMEVENT, counter, nullptr);
    stream->open();
    stream->startAcquisition();
    m_device->startAcquisition(-1);

    for (int restart = 1; restart <= restarts && !HasFailure(); ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        const int frames = counter->frames.load();
        const int streamEvents = counter->streamEvents.load();
        if (c.refusedThread == 0) {
            stream->startAcquisition();
        } else {
            KsSim::failNext("kernelCreateThread", KS_OK, c.refusedThread - 1);
            KsSim::failNext("kernelCreateThread", KSERROR_OUT_OF_MEMORY);
            EXPECT_THROW(stream->startAcquisition(), OutOfMemoryException);
            KsSim::clearFailures();
        }
        EXPECT_EQ(stream->getState(), QVI_STREAM_ACQUIRING);
        EXPECT_TRUE(waitFor([&] { return counter->frames.load() >= frames + 3; })) << "no image came on";
        EXPECT_TRUE(waitFor([&] { return counter->streamEvents.load() > streamEvents; })) << "no drop event came on";
    }

    m_device->stopAcquisition();
    stream->stopAcquisition();
    stream->unregisterEvent(QVI_EVT_NEWIMAGEDATA, counter);
    stream->unregisterEvent(QVI_EVT_STREAMEVENT, counter);
    stream->close();
    stream.reset();
    m_device->close();
    EXPECT_EQ(KsSim::threadCount(), 0u) << "handler threads left";
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportRestartWhileAcquiring, testing::ValuesIn(restartCases), restartName);

} // namespace
