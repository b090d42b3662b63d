// The guard that owns a measurement pass's data stream and event: its release order and statuses
// with scripted SDK answers, what it leaves open on the simulated camera, and two threads at once.
#include "StreamEventGuard.h"

#include "SphinxTestSupport.h"
#include "SweepTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using QV::PerformanceTest::QVIAPI::StreamEventCalls;
using QV::PerformanceTest::QVIAPI::StreamEventGuard;
using SweepTest::Producer;
using SweepTest::lineScanCamera;
using SweepTest::OpenCamera;
using testing::ElementsAre;

// The device has one stream: creating another succeeds only once the guard's stream is closed.
bool streamCanBeCreatedAgain(uint64_t device)
{
    uint64_t stream = 0;
    if (qviCreateDataStream(device, 0, &stream, 2, 0) != QVI_ERR_SUCCESS) {
        return false;
    }
    return qviCloseDataStream(stream) == QVI_ERR_SUCCESS;
}

// An event handle that is still registered can be unregistered once more (which this does).
bool stillRegistered(uint64_t event)
{
    return qviUnregisterEvent(event) == QVI_ERR_SUCCESS;
}

class StreamEventGuardTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_camera.status(), QVI_ERR_SUCCESS);
        ASSERT_EQ(m_handles->openStream(m_camera.device(), 3), QVI_ERR_SUCCESS);
        ASSERT_EQ(m_handles->registerNewImageEvent(), QVI_ERR_SUCCESS);
        m_stream = m_handles->stream();
        m_event = m_handles->event();
        ASSERT_NE(m_stream, 0u);
        ASSERT_NE(m_event, 0u);
    }

    Producer m_cameras{lineScanCamera().height(4)};
    OpenCamera m_camera;
    std::optional<StreamEventGuard> m_handles{std::in_place};
    uint64_t m_stream = 0;
    uint64_t m_event = 0;
};

// SDK calls with scripted answers that record what the guard releases: stream 7, event 9.
// Plain function pointers cannot carry state, so the script is one for the whole binary.
struct Script {
    qviErr unregisterAnswer = QVI_ERR_SUCCESS;
    qviErr closeAnswer = QVI_ERR_SUCCESS;
    std::vector<std::string> calls;
};
Script script;

StreamEventCalls scriptedCalls()
{
    StreamEventCalls calls;
    calls.createDataStream = [](uint64_t, uint32_t, uint64_t* stream, uint32_t, uint32_t) {
        *stream = 7;
        return QVI_ERR_SUCCESS;
    };
    calls.registerEvent = [](uint64_t, int32_t, uint64_t* event, int32_t) {
        *event = 9;
        return QVI_ERR_SUCCESS;
    };
    calls.unregisterEvent = [](uint64_t event) {
        script.calls.push_back("unregister " + std::to_string(event));
        return script.unregisterAnswer;
    };
    calls.closeDataStream = [](uint64_t stream) {
        script.calls.push_back("close " + std::to_string(stream));
        return script.closeAnswer;
    };
    return calls;
}

struct CloseCase {
    const char* name;
    qviErr unregisterAnswer;
    qviErr closeAnswer;
    qviErr expected;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScriptedStreamEventGuard : public testing::Test {
protected:
    void SetUp() override { script = Script{}; }
    void TearDown() override { script = Script{}; }
};

class StreamEventGuardClose : public ScriptedStreamEventGuard, public testing::WithParamInterface<CloseCase> {};

// The event goes before its stream, both are tried, and the status is the first failure's.
TEST_P(StreamEventGuardClose, ReleasesBothAndReturnsTheFirstFailure)
{
    const CloseCase& c = GetParam();
    script.unregisterAnswer = c.unregisterAnswer;
    script.closeAnswer = c.closeAnswer;
    StreamEventGuard handles(scriptedCalls());
    ASSERT_EQ(handles.openStream(1, 3), QVI_ERR_SUCCESS);
    ASSERT_EQ(handles.registerNewImageEvent(), QVI_ERR_SUCCESS);

    EXPECT_EQ(handles.close(), c.expected);
    EXPECT_THAT(script.calls, ElementsAre("unregister 9", "close 7"));
    EXPECT_EQ(handles.stream(), 0u);
    EXPECT_EQ(handles.event(), 0u);
    EXPECT_EQ(handles.close(), QVI_ERR_SUCCESS) << "nothing is released twice";
    EXPECT_EQ(script.calls.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StreamEventGuardClose,
    testing::Values(CloseCase{"NothingFails", QVI_ERR_SUCCESS, QVI_ERR_SUCCESS, QVI_ERR_SUCCESS},
                    CloseCase{"EventFails", QVI_ERR_INVALID_HANDLE, QVI_ERR_SUCCESS, QVI_ERR_INVALID_HANDLE},
                    CloseCase{"StreamFails", QVI_ERR_SUCCESS, QVI_ERR_INVALID_STATE, QVI_ERR_INVALID_STATE},
                    CloseCase{"BothFail", QVI_ERR_INVALID_HANDLE, QVI_ERR_INVALID_STATE, QVI_ERR_INVALID_HANDLE}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// The guard that goes releases what it still holds, the event first.
TEST_F(ScriptedStreamEventGuard, GoingReleasesTheEventBeforeTheStream)
{
    {
        StreamEventGuard handles(scriptedCalls());
        ASSERT_EQ(handles.openStream(1, 3), QVI_ERR_SUCCESS);
        ASSERT_EQ(handles.registerNewImageEvent(), QVI_ERR_SUCCESS);
    }
    EXPECT_THAT(script.calls, ElementsAre("unregister 9", "close 7"));
}

// Against the SDK: the guard that goes leaves nothing open.
TEST_F(StreamEventGuardTest, GoingReleasesTheEventAndTheStream)
{
    m_handles.reset();
    EXPECT_FALSE(stillRegistered(m_event));
    EXPECT_TRUE(streamCanBeCreatedAgain(m_camera.device()));
}

// A failed release still gives the handle up: the close that follows does not try it again.
TEST_F(StreamEventGuardTest, FailedEventReleaseGivesTheHandleUp)
{
    ASSERT_EQ(qviUnregisterEvent(m_event), QVI_ERR_SUCCESS);
    EXPECT_EQ(m_handles->releaseEvent(), QVI_ERR_INVALID_HANDLE);
    EXPECT_EQ(m_handles->event(), 0u);
    EXPECT_EQ(m_handles->stream(), m_stream) << "the stream stays open for the statistics";
    EXPECT_EQ(m_handles->close(), QVI_ERR_SUCCESS);
    EXPECT_TRUE(streamCanBeCreatedAgain(m_camera.device()));
}

// A second registration would lose the first one's handle, which then could not be released.
TEST_F(StreamEventGuardTest, SecondRegistrationIsRefusedAndTheFirstKept)
{
    EXPECT_EQ(m_handles->registerNewImageEvent(), QVI_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(m_handles->event(), m_event);
    m_handles.reset();
    EXPECT_FALSE(stillRegistered(m_event));
}

using GuardCall = std::function<qviErr(StreamEventGuard&)>;

struct ConcurrentCase {
    const char* name;
    GuardCall first;
    GuardCall second;
    bool releaseEventFirst; // the pair runs on a guard whose event is gone already
    bool closes;            // one of the pair closes: the guard holds nothing afterwards
};

void PrintTo(const ConcurrentCase& c, std::ostream* os)
{
    *os << c.name;
}

const GuardCall closeCall = [](StreamEventGuard& g) { return g.close(); };
const GuardCall releaseEventCall = [](StreamEventGuard& g) { return g.releaseEvent(); };
const GuardCall registerCall = [](StreamEventGuard& g) {
    // Refused or failing once the other thread has closed the stream; the guard holds nothing then.
    (void)g.registerNewImageEvent();
    return QVI_ERR_SUCCESS;
};

class StreamEventGuardConcurrency : public StreamEventGuardTest, public testing::WithParamInterface<ConcurrentCase> {};

// Two threads releasing at once release each handle once: neither sees a handle that the other
// has released already, and the guard ends holding nothing that the SDK still has open.
TEST_P(StreamEventGuardConcurrency, EachHandleIsReleasedOnce)
{
    const ConcurrentCase& c = GetParam();
    TestSupport::Watchdog watchdog(c.name, std::chrono::seconds(120));
    for (int round = 0; round < 100; ++round) {
        if (round > 0) {
            m_handles.emplace();
            ASSERT_EQ(m_handles->openStream(m_camera.device(), 3), QVI_ERR_SUCCESS) << "round " << round;
            ASSERT_EQ(m_handles->registerNewImageEvent(), QVI_ERR_SUCCESS) << "round " << round;
            m_event = m_handles->event();
        }
        if (c.releaseEventFirst) {
            ASSERT_EQ(m_handles->releaseEvent(), QVI_ERR_SUCCESS) << "round " << round;
        }
        std::latch start(2);
        qviErr firstStatus = QVI_ERR_UNKNOWN;
        qviErr secondStatus = QVI_ERR_UNKNOWN;
        std::thread other([&] {
            start.arrive_and_wait();
            secondStatus = c.second(*m_handles);
        });
        start.arrive_and_wait();
        firstStatus = c.first(*m_handles);
        other.join();
        ASSERT_EQ(firstStatus, QVI_ERR_SUCCESS) << "round " << round;
        ASSERT_EQ(secondStatus, QVI_ERR_SUCCESS) << "round " << round;
        if (c.closes) {
            // A registration that raced the close would leave a handle behind here.
            ASSERT_EQ(m_handles->event(), 0u) << "round " << round;
            ASSERT_EQ(m_handles->stream(), 0u) << "round " << round;
        }
        ASSERT_EQ(m_handles->close(), QVI_ERR_SUCCESS) << "round " << round;
        ASSERT_FALSE(stillRegistered(m_event)) << "round " << round;
        ASSERT_TRUE(streamCanBeCreatedAgain(m_camera.device())) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, StreamEventGuardConcurrency,
    testing::Values(ConcurrentCase{"CloseAndClose", closeCall, closeCall, false, true},
                    ConcurrentCase{"CloseAndReleaseEvent", closeCall, releaseEventCall, false, true},
                    ConcurrentCase{"ReleaseEventTwice", releaseEventCall, releaseEventCall, false, false},
                    ConcurrentCase{"RegisterAndClose", registerCall, closeCall, true, true}),
    [](const testing::TestParamInfo<ConcurrentCase>& info) { return std::string(info.param.name); });

} // namespace
