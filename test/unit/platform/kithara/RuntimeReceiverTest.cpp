// A frame receiver that stops or closes its own camera stream: the runtime refuses with a code of
// its own and changes nothing, so the stream stops, restarts and closes normally afterwards.
#include "RuntimeTestSupport.h"
#include "camsim/CameraConfig.h"
#include "support/TestWaits.h"

#include <atomic>
#include <string>

namespace {

enum class OwnCall { stop, abort, close };

const char* ownCallName(const testing::TestParamInfo<OwnCall>& info)
{
    switch (info.param) {
    case OwnCall::stop:
        return "Stop";
    case OwnCall::abort:
        return "Abort";
    case OwnCall::close:
        return "Close";
    }
    return "Unknown";
}

// What the receiver is given: the handles and the call it makes once, from its first frame.
struct ReceiverContext {
    OwnCall call = OwnCall::stop;
    KSHandle camera = KS_INVALID_HANDLE;
    std::atomic<KSHandle> stream{KS_INVALID_HANDLE};
    std::atomic<bool> answered{false};
    std::atomic<KSError> answer{KS_OK};
};

void receiver(void* context, const KSCameraFrame* frame)
{
    auto& ctx = *static_cast<ReceiverContext*>(context);
    if (frame == nullptr || ctx.answered.load() || ctx.stream.load() == KS_INVALID_HANDLE) {
        return;
    }
    switch (ctx.call) {
    case OwnCall::stop:
        ctx.answer = KS_stopCameraAcquisition(ctx.camera, KSF_NO_FLAGS);
        break;
    case OwnCall::abort:
        ctx.answer = KS_stopCameraAcquisition(ctx.camera, KSF_ABORT);
        break;
    case OwnCall::close:
        ctx.answer = KS_closeCameraStream(ctx.stream.load(), 0);
        break;
    }
    ctx.answered = true;
}

class KitharaOwnStreamFromReceiver : public KitharaSession, public testing::WithParamInterface<OwnCall> {
protected:
    void configure() override
    {
        CamSim::CameraConfig camera = smallCamera();
        KsSim::setCameras({camera});
    }

    void SetUp() override
    {
        KitharaSession::SetUp();
        KSCameraInfo info{};
        ASSERT_NO_FATAL_FAILURE(openFirstAdapter(m_adapter, info));
        ASSERT_EQ(KS_openCamera(&m_camera, m_adapter, info.pCameraId, 0), KS_OK);
    }

    KSHandle m_adapter = KS_INVALID_HANDLE;
    KSHandle m_camera = KS_INVALID_HANDLE;
};

TEST_P(KitharaOwnStreamFromReceiver, IsRefusedAndChangesNothing)
{
    TestSupport::Watchdog watchdog(std::string("receiver's own ") + ownCallName({GetParam(), 0}));
    ReceiverContext ctx;
    ctx.call = GetParam();
    ctx.camera = m_camera;
    KSHandle stream = KS_INVALID_HANDLE;
    ASSERT_EQ(KS_createCameraStream(&stream, m_camera, 4, receiver, &ctx, 0), KS_OK);
    ctx.stream = stream;
    ASSERT_EQ(KS_startCameraAcquisition(m_camera, KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS), KS_OK);
    ASSERT_TRUE(TestSupport::eventually([&] { return ctx.answered.load(); }));
    EXPECT_EQ(ctx.answer.load(), KSERROR_NOT_AVAILABLE);

    // Still acquiring: a second start is busy; then stop, restart, stop and close as usual.
    EXPECT_EQ(KS_startCameraAcquisition(m_camera, KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS), KSERROR_BUSY);
    EXPECT_EQ(KS_stopCameraAcquisition(m_camera, KSF_NO_FLAGS), KS_OK);
    EXPECT_EQ(KS_startCameraAcquisition(m_camera, KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS), KS_OK);
    EXPECT_EQ(KS_stopCameraAcquisition(m_camera, KSF_ABORT), KS_OK);
    EXPECT_EQ(KS_closeCameraStream(stream, 0), KS_OK);
    EXPECT_EQ(kernelCloseCamera(m_camera, 0), KS_OK);
    EXPECT_EQ(kernelCloseNetworkAdapter(m_adapter, 0), KS_OK);
}

INSTANTIATE_TEST_SUITE_P(Kithara, KitharaOwnStreamFromReceiver,
                         testing::Values(OwnCall::stop, OwnCall::abort, OwnCall::close), ownCallName);

} // namespace
