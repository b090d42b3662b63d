// An acquisition through the kernel-side library as the transport drives it: a device block,
// the four kernel functions, the image pipe and the events.
#include "RuntimeTestSupport.h"
#include "camsim/CameraConfig.h"
#include "gev_kernel_block/SharedCounters.h"
#include "gev_kernel_block/SharedData.h"
#include "pixel_formats/PixelFormats.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// How long a test waits for an event of the library; reached only when the test fails.
constexpr uint32_t eventDeadlineMs = 30000;

// SetUp gets as far as a block holding the handles and the camera's id. Camera, stream and pipe
// come only with openStream, so a test can also call the kernel functions in another order. Tests
// that ran openStream release everything through closeAll, or close the driver.
class KitharaAcquisitionTest : public KitharaSession {
protected:
    void configure() override
    {
        // The drop interval is read here, so a derived fixture has to set m_dropEvery before it
        // calls this.
        CamSim::CameraConfig camera = smallCamera();
        camera.faults.dropEvery = m_dropEvery;
        KsSim::setCameras({camera});
    }

    void SetUp() override
    {
        KitharaSession::SetUp();
        KSCameraInfo info{};
        // A fatal assertion inside the helper returns only from the helper; the wrapper ends SetUp
        // too, so that no later step works with an adapter that was not opened.
        ASSERT_NO_FATAL_FAILURE(openFirstAdapter(m_adapter, info));
        ASSERT_EQ(KS_loadKernel(&m_kernel, "gevKithara_kernel.dll", nullptr, nullptr, KSF_KERNEL_EXEC), KS_OK);
        ASSERT_EQ(KS_createSharedMemEx(&m_block, nullptr, sizeof(SharedData), KSF_NO_FLAGS), KS_OK);
        void* address = nullptr;
        ASSERT_EQ(KS_getSharedMemEx(m_block, &address, 0), KS_OK);
        m_sd = static_cast<SharedData*>(address);
        // The kernel functions are given nothing but the block, so the handles and the camera's id
        // must be in it before initCamera runs.
        m_sd->hKernel = m_kernel;
        m_sd->hAdapter = m_adapter;
        std::memcpy(m_sd->cameraId, info.pCameraId, sizeof(m_sd->cameraId));
    }

    KSError run(const char* function)
    {
        // The function's own error comes back as the result of the call;
        // KernelFunctionsRefuseTheWrongOrder depends on that.
        return KS_execKernelFunctionEx(m_sd->hKernel, function, m_block, KS_INVALID_HANDLE,
                                       GevKernel::kernelFunctionFlags);
    }

    // Opens camera and stream as the device and the stream do.
    void openStream(uint32_t bufferCount)
    {
        ASSERT_EQ(run(GevKernel::initCamera), KS_OK);
        ASSERT_NE(KSHandle{m_sd->hCamera}, KS_INVALID_HANDLE);
        // This has to be set before initDataStream, which refuses a block without buffers with
        // KSERROR_INVALID_PARAMETER.
        m_sd->bufferCount = bufferCount;
        ASSERT_EQ(run(GevKernel::initDataStream), KS_OK);
        ASSERT_NE(KSHandle{m_sd->hDataStream}, KS_INVALID_HANDLE);
        KSHandle pipe = 0;
        // The pipe gets no event of its own; readers are woken by hNewImageEvent from the block.
        // It has room for as many entries as the stream has buffers.
        ASSERT_EQ(KS_createPipe(&pipe, nullptr, sizeof(KSCameraImage), bufferCount, KS_INVALID_HANDLE, KSF_NO_FLAGS),
                  KS_OK);
        // The pipe reaches the library only through the block, and the stop flag must be 0, since
        // with 1 no image is handed over. Both are therefore stored before a test starts the
        // acquisition.
        SharedFields::OutputImagePipe::store(*m_sd, pipe);
        SharedFields::StopFlag::store(*m_sd, 0);
    }

    // Waits for the new-image event and drains the pipe as the stream does.
    std::vector<KSCameraImage> waitImages()
    {
        // Signals are counted while one drain takes all that is queued. Two images queued before
        // the first drain give a batch of 2 and then, on the second signal, an empty one. An empty
        // result therefore does not prove a timeout.
        if (kernelWaitForEvent(m_sd->hNewImageEvent, 0, eventDeadlineMs) != KS_OK) {
            return {};
        }
        return drainPipe();
    }

    std::vector<KSCameraImage> drainPipe()
    {
        const KSHandle pipe = SharedFields::OutputImagePipe::load(*m_sd);
        KSCameraImage scratch{};
        uint32_t count = 0;
        // Asking for 0 entries reports how many are queued and removes none of them.
        EXPECT_EQ(kernelReadPipe(pipe, &scratch, 0, &count, 0), KS_OK);
        if (count == 0) {
            return {}; // a read of 0 entries would only ask for the number again
        }
        std::vector<KSCameraImage> images(count);
        // On return count holds the number really read, and the resize cuts the vector to it.
        EXPECT_EQ(kernelReadPipe(pipe, images.data(), count, &count, 0), KS_OK);
        images.resize(count);
        return images;
    }

    void closeAll()
    {
        // The order matters: the hand-over ends first, then the stream closes, then the camera.
        // Block and kernel library go after both exit functions, because run() takes the library's
        // handle from the block. m_sd must not be used once the block is freed.
        SharedFields::StopFlag::store(*m_sd, 1);
        EXPECT_EQ(KS_stopCameraAcquisition(m_sd->hCamera, KSF_NO_FLAGS), KS_OK);
        EXPECT_EQ(run(GevKernel::exitDataStream), KS_OK);
        m_sd->hDataStream = 0;
        EXPECT_EQ(run(GevKernel::exitCamera), KS_OK);
        EXPECT_EQ(kernelFreeSharedMem(m_block, 0), KS_OK);
        EXPECT_EQ(kernelFreeKernel(m_kernel), KS_OK);
        EXPECT_EQ(kernelCloseNetworkAdapter(m_adapter, 0), KS_OK);
    }

    uint64_t m_dropEvery = 0;
    KSHandle m_adapter = 0;
    KSHandle m_kernel = 0;
    KSHandle m_block = 0;
    // Points into the memory of m_block and owns nothing; it is valid until the block is freed or
    // the driver closes.
    SharedData* m_sd = nullptr;
};

TEST_F(KitharaAcquisitionTest, FramesArriveThroughThePipeInOrderAndAreCounted)
{
    openStream(8);
    ASSERT_EQ(KS_startCameraAcquisition(m_sd->hCamera, KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS), KS_OK);
    // A second start while the first one runs is refused and leaves the running acquisition alone.
    EXPECT_EQ(KS_startCameraAcquisition(m_sd->hCamera, KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS), KSERROR_BUSY);
    std::vector<KSCameraImage> images;
    // The number of wakes is bounded because a wake may bring no image, so waiting for five images
    // alone might not end.
    for (int wake = 0; wake < 50 && images.size() < 5; ++wake) {
        const auto batch = waitImages();
        images.insert(images.end(), batch.begin(), batch.end());
    }
    ASSERT_GE(images.size(), 5u);
    // Stopped, the camera hands over what it holds; then the counters are final.
    ASSERT_EQ(KS_stopCameraAcquisition(m_sd->hCamera, KSF_NO_FLAGS), KS_OK);
    // Stopping may still put images into the pipe. Without this drain they would be in
    // framesAcquired but not in images, and the comparison below would fail.
    const auto rest = drainPipe();
    images.insert(images.end(), rest.begin(), rest.end());
    const SharedCounters counters = SharedFields::readCounters(*m_sd, std::chrono::seconds(30)).value();
    const uint64_t acquired = counters.framesAcquired;
    const uint64_t dropped = counters.framesDropped;
    const uint64_t underrun = counters.framesUnderrun;
    EXPECT_EQ(acquired, images.size()) << "every image handed over is counted, and only those";
    // If the ids received were 1, 2 and 4 with 3 dropped, the last id 4 would equal 3 acquired
    // plus 1 dropped. The sum may be larger, as frames after the last image can be dropped too.
    EXPECT_LE(uint64_t{images.back().frameId}, acquired + dropped + underrun)
        << "each id is acquired, dropped or skipped";
    // 64 x 16 Mono8 bytes fit one packet.
    EXPECT_GE(counters.networkPacketsOK, acquired);
    EXPECT_EQ(counters.networkPacketsError, 0u);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The braces make a copy, so the macro binds its reference to that and not to the field,
        // which matters where a field is packed.
        EXPECT_EQ(uint32_t{images[i].status}, KSCameraImageValid);
        EXPECT_EQ(uint32_t{images[i].width}, 64u);
        EXPECT_EQ(uint32_t{images[i].height}, 16u);
        EXPECT_EQ(uint32_t{images[i].pixelFormat}, QV::Pfnc::Mono8);
        if (i > 0) {
            // Ids only have to grow, not by exactly one, because dropped or skipped frames leave
            // gaps.
            EXPECT_GT(uint64_t{images[i].frameId}, uint64_t{images[i - 1].frameId});
        }
    }
    closeAll();
}

TEST_F(KitharaAcquisitionTest, CountersReachTheBlockAndStopEndsTheHandOver)
{
    openStream(4);
    // The second argument limits the run to three frames, which makes the exact counts below
    // possible.
    ASSERT_EQ(KS_startCameraAcquisition(m_sd->hCamera, 3, KSF_NO_FLAGS), KS_OK);
    std::size_t received = 0;
    for (int wake = 0; wake < 50 && received < 3; ++wake) {
        received += waitImages().size();
    }
    EXPECT_EQ(received, 3u);
    ASSERT_EQ(KS_stopCameraAcquisition(m_sd->hCamera, KSF_NO_FLAGS), KS_OK);
    const SharedCounters counters = SharedFields::readCounters(*m_sd, std::chrono::seconds(30)).value();
    EXPECT_EQ(counters.framesAcquired, 3u);
    // No drop count is pinned: a generator held up on a loaded machine skips frames as dropped.
    EXPECT_GT(counters.networkPacketsOK, 0u);

    // Signals of entries drained in one batch are still counted; clear them.
    ASSERT_EQ(kernelResetEvent(m_sd->hNewImageEvent), KS_OK);
    SharedFields::StopFlag::store(*m_sd, 1);
    ASSERT_EQ(KS_startCameraAcquisition(m_sd->hCamera, 2, KSF_NO_FLAGS), KS_OK);
    // The timeout is the expected result, so this wait takes its full 200 ms; a signal left from
    // the first run would end it early with KS_OK.
    EXPECT_EQ(kernelWaitForEvent(m_sd->hNewImageEvent, 0, 200), KSERROR_TIMEOUT) << "stopped: nothing handed over";
    closeAll();
}

class KitharaDropTest : public KitharaAcquisitionTest {
protected:
    void configure() override
    {
        // Set before the base class builds the camera from it; afterwards it would have no effect.
        m_dropEvery = 2;
        KitharaAcquisitionTest::configure();
    }
};

TEST_F(KitharaDropTest, DroppedFramesAreCountedBeforeTheDropEventFires)
{
    openStream(8);
    ASSERT_EQ(KS_startCameraAcquisition(m_sd->hCamera, KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS), KS_OK);
    ASSERT_EQ(kernelWaitForEvent(m_sd->hImageDropEvent, 0, eventDeadlineMs), KS_OK);
    // The counters are read right after the wake. If the event fired before the count was written,
    // this could still see 0.
    EXPECT_GT(SharedFields::readCounters(*m_sd, std::chrono::seconds(30)).value().framesDropped, 0u);
    closeAll();
}

TEST_F(KitharaAcquisitionTest, CameraErrorIsWrittenToTheSelectedEntryAndSignalled)
{
    openStream(2);
    ASSERT_EQ(KsSim::raiseCameraError(m_sd->hCamera, KSERROR_TIMEOUT), KS_OK);
    ASSERT_EQ(kernelWaitForEvent(m_sd->hCameraErrorEvent, 0, eventDeadlineMs), KS_OK);
    EXPECT_EQ(SharedDataErrors::cameraErrorCode(*m_sd), KSERROR_TIMEOUT);
    ASSERT_EQ(KsSim::raiseCameraError(m_sd->hCamera, KSERROR_IO_FAILURE), KS_OK);
    ASSERT_EQ(kernelWaitForEvent(m_sd->hCameraErrorEvent, 0, eventDeadlineMs), KS_OK);
    // After the second error the index must be 1. The raw read at byte 176 then finds that error's
    // code without the accessors, which pins the entry's place in the block's layout.
    EXPECT_EQ(int{SharedFields::CameraErrorIndex::load(*m_sd)}, 1);
    uint32_t atOffset = 0;
    std::memcpy(&atOffset, reinterpret_cast<const uint8_t*>(m_sd) + 176, sizeof(atOffset));
    EXPECT_EQ(atOffset, KSERROR_IO_FAILURE);
    closeAll();
}

// The camera reports errors from a thread of its own, also while the exit function closes it.
TEST_F(KitharaAcquisitionTest, ACameraErrorWhileTheCameraClosesIsReportedOrDropped)
{
    // The overlap of close and report depends on timing, so it is tried many times; the first
    // failing cycle ends the loop.
    for (int cycle = 0; cycle < 100 && !HasFailure(); ++cycle) {
        ASSERT_EQ(run(GevKernel::initCamera), KS_OK);
        // The thread gets a copy of the handle, so it does not read the block while exitCamera
        // works on it.
        const KSHandle camera = m_sd->hCamera;
        std::atomic<int> raised{0};
        std::atomic<bool> closed{false};
        std::thread camerasThread([&] {
            while (!closed.load()) {
                // The result is ignored, because during the close both a reported and a refused
                // error are allowed.
                KsSim::raiseCameraError(camera, KSERROR_TIMEOUT);
                ++raised;
            }
        });
        // Closing starts only after a first error was raised, so the thread is known to be running
        // by then.
        while (raised.load() == 0) {
            std::this_thread::yield();
        }
        // This must not be an ASSERT: returning here would destroy a thread that is not joined,
        // which calls std::terminate.
        EXPECT_EQ(run(GevKernel::exitCamera), KS_OK);
        // Set only after the exit function returned, so that errors keep coming through the whole
        // close.
        closed = true;
        camerasThread.join();
        EXPECT_EQ(KsSim::raiseCameraError(camera, KSERROR_TIMEOUT), KSERROR_INVALID_HANDLE) << "cycle " << cycle;
    }
    // No stream or pipe was opened here and the camera is closed already, so the rest is released
    // by hand and not through closeAll.
    EXPECT_EQ(kernelFreeSharedMem(m_block, 0), KS_OK);
    EXPECT_EQ(kernelFreeKernel(m_kernel), KS_OK);
    EXPECT_EQ(kernelCloseNetworkAdapter(m_adapter, 0), KS_OK);
}

TEST_F(KitharaAcquisitionTest, KernelFunctionsRefuseTheWrongOrder)
{
    // Each function is called before the step it depends on: a stream without a camera, then
    // closing a camera that is not open.
    EXPECT_EQ(run(GevKernel::initDataStream), KSERROR_DEVICE_NOT_OPEN);
    EXPECT_EQ(run(GevKernel::exitCamera), KSERROR_DEVICE_NOT_OPEN);
    ASSERT_EQ(run(GevKernel::initCamera), KS_OK);
    EXPECT_EQ(run(GevKernel::initCamera), KSERROR_DEVICE_IN_USE);
    // openStream is not used here, so bufferCount was never set.
    EXPECT_EQ(run(GevKernel::initDataStream), KSERROR_INVALID_PARAMETER) << "no buffers";
    EXPECT_EQ(KS_startCameraAcquisition(m_sd->hCamera, KS_CAMERA_CONTINUOUS, 0), KSERROR_NOT_AVAILABLE) << "no stream";
    // The 8 bytes are seven letters and the NUL. The id changes while the camera is open: closing
    // must still succeed, and only the next open, which looks the camera up by id, fails.
    std::memcpy(m_sd->cameraId, "unknown", 8);
    EXPECT_EQ(run(GevKernel::exitCamera), KS_OK);
    EXPECT_EQ(run(GevKernel::initCamera), KSERROR_NOT_FOUND);
    EXPECT_EQ(kernelFreeSharedMem(m_block, 0), KS_OK);
}

TEST_F(KitharaAcquisitionTest, ClosingTheDriverWhileAcquiringReleasesEverything)
{
    openStream(4);
    ASSERT_EQ(KS_startCameraAcquisition(m_sd->hCamera, KS_CAMERA_CONTINUOUS, KSF_NO_FLAGS), KS_OK);
    ASSERT_FALSE(waitImages().empty());
    // This also frees the block, so m_sd dangles from here on and closeAll must not follow.
    ASSERT_EQ(kernelCloseDriver(), KS_OK);
    EXPECT_EQ(KsSim::objectCount(), 0u);
}

} // namespace
