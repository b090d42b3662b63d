// Acquisition device and its feature manager against the runtime stand-in.
#include "TransportTestSupport.h"
#include "transport_kithara/EventPayloads.h"
#include "transport_kithara/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace QVI;
using TransportTest::StandInTest;
using testing::HasSubstr;

using TransportDevice = StandInTest;

// Needs no fixture: a device built from a camera record and two zero arguments answers questions
// about its identity without being opened.
TEST(TransportDeviceRecord, DisplayNameAndDeviceInfoComeFromTheCameraRecord)
{
    KSCameraInfo record{};
    // The record starts zeroed, so the strings copied in below are terminated and the fields left
    // alone are empty.
    record.structSize = sizeof(record);
    std::strcpy(record.pCameraId, "cam0");
    std::strcpy(record.pModelName, "M1");
    std::strcpy(record.pVendorName, "V");
    std::strcpy(record.pSerialNumber, "S9");
    AcquisitionDeviceKithara device(record, 0, 0);
    // Put together from vendor, model, id and serial number in that order, so "V", "M1", "cam0"
    // and "S9" give "V M1 [cam0][S9]".
    EXPECT_STREQ(device.getDisplayName(), "V M1 [cam0][S9]");
    EXPECT_EQ(device.getName(), "cam0");
    EXPECT_EQ(device.getModuleLevel(), QVI_DEVICE_MODULE);
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.nativeHandle(), 0u);

    DeviceInfo info{};
    device.getDeviceInfo(info);
    // Read by byte offset instead of by member, which pins the memory layout of DeviceInfo. The
    // display name runs from 512 up to the model name at 1536, so a field that is moved or resized
    // fails here even if the code still compiles.
    const char* bytes = reinterpret_cast<const char*>(&info);
    EXPECT_STREQ(bytes + 0, "cam0");
    EXPECT_STREQ(bytes + 512, "V M1 [cam0][S9]");
    EXPECT_STREQ(bytes + 1536, "M1");
    EXPECT_STREQ(bytes + 2048, "S9");

    EXPECT_EQ(device.getNumDataStreams(), 1u);
    const auto infos = device.getDataStreamInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_STREQ(infos[0].id, "DS0");
    EXPECT_STREQ(infos[0].name, "DS0");
    EXPECT_EQ(infos[0].value, 0u);
    EXPECT_THROW(device.unsupportedOperation(), std::logic_error);
    // Closing a device that isn't open is an error, whereas opening one that is already open does
    // nothing.
    try {
        device.close();
        FAIL() << "closed device closed";
    } catch (const InvalidStateException& e) {
        EXPECT_STREQ(e.what(), "Device not open!");
    }
}

TEST_F(TransportDevice, OpenCopiesTheBackendBlockAndPublishesTheCamera)
{
    openChain();
    m_device->open(2, 200);
    EXPECT_TRUE(m_device->isOpen());
    // Two blocks are compared: the device's own and the backend's. The kernel and adapter handles
    // and the backend option have to match in both, and the new camera's handle and id have to
    // appear in both.
    SharedData* own = TransportTest::block(device().sharedMemHandle());
    SharedData* backend = TransportTest::block(m_backend->getSharedDataHandle());
    ASSERT_NE(own, nullptr);
    ASSERT_NE(backend, nullptr);
    EXPECT_NE(own->hCamera, 0u);
    EXPECT_EQ(m_device->nativeHandle(), own->hCamera);
    EXPECT_EQ(backend->hCamera, own->hCamera);
    EXPECT_EQ(own->hKernel, backend->hKernel);
    EXPECT_EQ(own->hAdapter, backend->hAdapter);
    EXPECT_EQ(own->backendOption, backend->backendOption);
    EXPECT_EQ(std::string(own->cameraId), m_device->getName());
    EXPECT_EQ(std::string(backend->cameraId), m_device->getName());

    // An unchanged handle shows that the second open didn't open the camera again.
    const uint64_t handle = m_device->nativeHandle();
    m_device->open(2, 200); // already open: nothing happens
    EXPECT_EQ(m_device->nativeHandle(), handle);

    m_device->close();
    EXPECT_FALSE(m_device->isOpen());
    // Both handles go back to 0, the value that stands for a closed device throughout these tests.
    EXPECT_EQ(m_device->nativeHandle(), 0u);
    EXPECT_EQ(device().sharedMemHandle(), 0u);
}

TEST_F(TransportDevice, FailingKernelInitLeavesTheDeviceClosed)
{
    openChain();
    // Arms a failure for the next call of this function only. The first open therefore throws,
    // while the same call further down succeeds.
    KsSim::failNext("KS_execKernelFunctionEx", 0x10050000u);
    TransportTest::CapturedOutput capturedOut;
    EXPECT_THROW(m_device->open(2, 200), NotFoundException);
    EXPECT_THAT(capturedOut.take(), HasSubstr("Unable to initalize the kernel DLL!: Error running command"));
    EXPECT_FALSE(m_device->isOpen());
    EXPECT_EQ(device().sharedMemHandle(), 0u);
    // The failed open must leave nothing behind that stops a later one, so the same device object
    // is opened again.
    m_device->open(2, 200);
    EXPECT_TRUE(m_device->isOpen());
}

// Collects the text and the sender of each camera error that it can read, for a test that looks at
// them from another thread.
class ErrorListener : public IEventListener {
public:
    void onEvent(int32_t type, ModuleInterface* sender, void*) override
    {
        void* slot = nullptr;
        sender->getEventData(type, &slot);
        CameraErrorRecord record{};
        if (static_cast<EventData*>(slot)->read(record)) {
            std::lock_guard lock(mutex);
            texts.emplace_back(record.text);
            senders.push_back(sender);
        }
        // Counted last, after the entries are stored and the lock is released. A test that sees
        // the count reach 1 therefore finds the text and sender of that event in place.
        ++calls;
    }
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<ModuleInterface*> senders;
    std::atomic<int> calls{0};
};

TEST_F(TransportDevice, CameraErrorBecomesADeviceErrorEvent)
{
    openChain();
    m_device->open(2, 200);
    auto stream = m_device->openDataStream(0);
    stream->open();
    auto listener = std::make_shared<ErrorListener>();
    m_device->registerEvent(QVI_EVT_DEVICEERROR, listener, nullptr);
    m_device->startAcquisition(-1);
    TransportTest::CapturedOutput capture;
    // The error is raised on the camera's own handle and travels through the device's handler
    // thread to the listener, hence the wait on the next line.
    ASSERT_EQ(KsSim::raiseCameraError(static_cast<KSHandle>(m_device->nativeHandle()), 0x10230000u), KS_OK);
    ASSERT_TRUE(TransportTest::waitFor([&] { return listener->calls.load() == 1; }));
    m_device->stopAcquisition();
    // Taken after the stop, so that what the handler printed about the error is included.
    const std::string printed = capture.take();
    EXPECT_THAT(printed, HasSubstr("ERROR (10230000"));
    EXPECT_THAT(printed,
                HasSubstr("AcquisitionDeviceKithara::KitharaEventHandler::callback: Received camera error event!"));
    // The expected text is asked from the runtime by the same code, so the test doesn't depend on
    // its wording. A null text is taken as empty.
    const char* expected = nullptr;
    kernelGetErrorText(0x10230000u, &expected, 0);
    // An ASSERT, because the lines below read the first entry and must not run on an empty list.
    ASSERT_EQ(listener->texts.size(), 1u);
    EXPECT_EQ(listener->texts[0], expected != nullptr ? expected : "");
    EXPECT_EQ(listener->senders[0], static_cast<ModuleInterface*>(m_device.get()));
    m_device->unregisterEvent(QVI_EVT_DEVICEERROR, listener);
}

TEST_F(TransportDevice, FailingStopKeepsTheHandlerASecondStartReplacesIt)
{
    openChain();
    m_device->open(2, 200);
    auto stream = m_device->openDataStream(0);
    stream->open();
    m_device->startAcquisition(-1);
    // Only the device's handler runs: the stream is open but not started, so it adds no threads.
    EXPECT_EQ(KsSim::threadCount(), 1u);
    // With the stop refused, the camera is still acquiring. The exception has to reach the caller
    // and the handler has to stay, so that events still have a receiver.
    KsSim::failNext("KS_stopCameraAcquisition", 0x10220000u);
    TransportTest::CapturedOutput capturedStop;
    EXPECT_THROW(m_device->stopAcquisition(), AbortedException);
    EXPECT_THAT(capturedStop.take(), HasSubstr("Unable to stop acquisition: Error running command "
                                               "KS_stopCameraAcquisition(nativeKitharaHandle(), KSF_NO_FLAGS)"));
    EXPECT_EQ(KsSim::threadCount(), 1u);
    TransportTest::CapturedOutput capturedStart;
    // The camera refuses a second start while it is acquiring. The count below has to stay at one,
    // so the attempt must not leave an additional handler running.
    EXPECT_THROW(m_device->startAcquisition(-1), BusyException); // still acquiring
    capturedStart.take();
    EXPECT_EQ(KsSim::threadCount(), 1u);
    // Ends the acquisition after the failed stop and takes the handler down with it, which brings
    // the thread count to 0.
    m_device->abortAcquisition();
    EXPECT_EQ(KsSim::threadCount(), 0u);
}

TEST_F(TransportDevice, DataStreamsOfTheDevice)
{
    openChain();
    m_device->open(2, 200);
    // openDataStream takes no buffer count, so the 5 buffers and the parameter 1024 come from the
    // device side. createDataStream below takes the count from its caller and has to keep the 15.
    auto stream = m_device->openDataStream(7);
    ASSERT_TRUE(stream);
    auto& kithara = dynamic_cast<DataStreamKithara&>(*stream);
    EXPECT_EQ(kithara.getBufferCount(), 5u);
    EXPECT_EQ(kithara.getStreamParameter(), 1024u);
    auto legacy = device().createDataStream(0, 15, 0);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(dynamic_cast<DataStreamKithara&>(*legacy).getBufferCount(), 15u);
}

TEST_F(TransportDevice, RegistersAndMemoryGoThroughTheCamera)
{
    openChain();
    uint32_t value = 0;
    EXPECT_THROW(m_device->readRegister(0x0D04, &value), GenericException); // closed: handle 0
    m_device->open(2, 200);
    m_device->readRegister(0x0D04, &value);
    EXPECT_EQ(value, 1500u) << "the packet size of the camera set";
    // Writing a value other than the 1500 read before shows that the second read fetches the
    // register anew.
    const uint32_t written = 0x2000;
    m_device->writeRegister(0x0D04, &written);
    m_device->readRegister(0x0D04, &value);
    EXPECT_EQ(value, 0x2000u);
    // 0x0D05 is not a multiple of four, unlike 0x0D04, and is refused even though the device is
    // open.
    EXPECT_THROW(m_device->readRegister(0x0D05, &value), InvalidParameterException) << "not a register address";

    char vendor[32] = {};
    // The length is passed by pointer and holds the size of the buffer before the call. It is set
    // again before the second read, whose buffer has only 10 bytes instead of 32.
    uint32_t length = sizeof(vendor);
    m_device->readMemory(0x0048, vendor, &length);
    EXPECT_STREQ(vendor, "Mirel");
    const char text[] = "user text";
    // sizeof counts the terminating NUL, so 10 bytes are written and the text read back is
    // terminated as well.
    m_device->writeMemory(0x0E00, text, sizeof(text));
    char back[sizeof(text)] = {};
    length = sizeof(back);
    m_device->readMemory(0x0E00, back, &length);
    EXPECT_STREQ(back, "user text");
    EXPECT_THROW(m_device->readMemory(0, vendor, nullptr), InvalidParameterException);
    // Starts 4 bytes below 0x10000 and is 10 bytes long, so the last 6 would lie beyond that
    // address. The write is refused as a whole.
    EXPECT_THROW(m_device->writeMemory(0x10000 - 4, text, sizeof(text)), InvalidParameterException);
}

// Runs an action from inside the first device-error event.
class ActingErrorListener : public IEventListener {
public:
    // The action may capture the test's variables by reference, so they have to outlive the events
    // that this listener receives.
    explicit ActingErrorListener(std::function<void()> action) : m_action(std::move(action)) {}
    // Runs on the thread that delivers the event, so an action that stops or closes the device
    // does so from inside the very handler it ends, which cannot join itself. The flag is set only
    // after the action has returned, so a test that sees it knows that the stop or close is
    // complete.
    void onEvent(int32_t, ModuleInterface*, void*) override
    {
        if (!acted.load()) {
            m_action();
            acted = true;
        }
    }
    std::atomic<bool> acted{false};

private:
    std::function<void()> m_action;
};

TEST_F(TransportDevice, ListenerStopsOrClosesTheDeviceFromInsideAnErrorEvent)
{
    openChain();
    // Both variants run on the same device object. Each pass ends with the device closed, so the
    // second can open it afresh.
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "stop");
        m_device->open(2, 200);
        auto stream = m_device->openDataStream(0);
        stream->open();
        auto listener = std::make_shared<ActingErrorListener>([&] {
            if (closing) {
                m_device->close();
            } else {
                m_device->stopAcquisition();
            }
        });
        m_device->registerEvent(QVI_EVT_DEVICEERROR, listener, nullptr);
        m_device->startAcquisition(-1);
        {
            // Keeps the printed error report out of the test log; the text is checked in another
            // test.
            TransportTest::CapturedOutput quiet;
            ASSERT_EQ(KsSim::raiseCameraError(static_cast<KSHandle>(m_device->nativeHandle()), 0x10230000u), KS_OK);
            ASSERT_TRUE(TransportTest::waitFor([&] { return listener->acted.load(); }));
        }
        // Only the close variant leaves the device shut. After a mere stop both the device and its
        // stream stay open.
        EXPECT_EQ(m_device->isOpen(), !closing);
        EXPECT_EQ(stream->getState(), closing ? QVI_STREAM_CLOSED : QVI_STREAM_OPEN)
            << "closing the device closes its stream";
        m_device->unregisterEvent(QVI_EVT_DEVICEERROR, listener);
        // The stream is released before the device is closed and opened again, so the next cycle
        // starts without it.
        stream.reset();
        if (!closing) {
            m_device->close();
        }
        // The handler that ended itself is joined at the device's next start, stop or close.
        m_device->open(2, 200);
        m_device->close();
        // Counted after one more open and close, since the handler that ended itself may not be
        // joined before then.
        EXPECT_EQ(KsSim::threadCount(), 0u);
    }
}

// --- Feature manager ---------------------------------------------------------------------------

TEST_F(TransportDevice, FeaturesAreReadAndWrittenThroughTheCamera)
{
    openChain();
    m_device->open(2, 200);
    auto features = m_device->getFeatureManager();
    int64_t width = 0;
    EXPECT_EQ(features->getInt("Width", &width), KS_OK);
    EXPECT_EQ(width, 256);
    // 128 is within the feature's range of 16 to 1024 in steps of 16, while the 100000 tried below
    // is far above it.
    EXPECT_EQ(features->setInt("Width", 128), KS_OK);
    EXPECT_EQ(features->getInt("Width", &width), KS_OK);
    EXPECT_EQ(width, 128);
    // A refused write is answered with the runtime's code, unraised.
    EXPECT_NE(features->setInt("Width", 100000), KS_OK);
    // The integer and float calls report an unknown feature through their return code. getString,
    // further down, throws for the same name.
    EXPECT_NE(features->getInt("NoSuchFeature", &width), KS_OK);

    double exposure = 0.0;
    EXPECT_EQ(features->setFloat("ExposureTime", 12.5), KS_OK);
    EXPECT_EQ(features->getFloat("ExposureTime", &exposure), KS_OK);
    EXPECT_DOUBLE_EQ(exposure, 12.5);

    std::string text;
    features->getString("DeviceModelName", text);
    EXPECT_EQ(text, "LineModel");
    TransportTest::CapturedOutput capturedOut;
    EXPECT_THROW(features->getString("NoSuchFeature", text), NotFoundException);
    EXPECT_THAT(capturedOut.take(), HasSubstr(": Error running command KS_configCamera(m_dev, KS_CAMERA_CONFIG_GET, "
                                              "featureName, 0, data, (int)size, 0)"));
}

TEST_F(TransportDevice, EnumerationIsSetOnlyToOneOfItsEntries)
{
    openChain();
    m_device->open(2, 200);
    auto features = m_device->getFeatureManager();
    std::string format;
    features->setString("PixelFormat", "RGB8");
    features->getString("PixelFormat", format);
    EXPECT_EQ(format, "RGB8");
    // Not an accepted entry, yet nothing is thrown. A caller learns that the value was ignored
    // only by reading it back, as the next lines do.
    EXPECT_NO_THROW(features->setString("PixelFormat", "BGRa8"));
    features->getString("PixelFormat", format);
    EXPECT_EQ(format, "RGB8");
    // "RGB" is only the beginning of the entry "RGB8", so a partial match must not be taken for
    // the entry.
    EXPECT_NO_THROW(features->setString("PixelFormat", "RGB"));
    features->getString("PixelFormat", format);
    EXPECT_EQ(format, "RGB8");
}

TEST_F(TransportDevice, FeatureParametersFillOnlyTheFieldsOfTheType)
{
    openChain();
    m_device->open(2, 200);
    auto features = m_device->getFeatureManager();

    FeatureParameters parameters{};
    // A marker that the call must leave alone: an integer feature fills the integer value, limits
    // and increment but not the float value.
    parameters.valueFlt = -1.0;
    features->getFeatureParameters("Width", parameters);
    EXPECT_EQ(parameters.valueInt, 256);
    EXPECT_EQ(parameters.minimumInt, 16);
    EXPECT_EQ(parameters.maximumInt, 1024);
    EXPECT_EQ(parameters.incrementInt, 16);
    EXPECT_EQ(parameters.valueFlt, -1.0);

    FeatureParameters floating{};
    // The same check the other way round, with a marker in the integer value while a float feature
    // is read.
    floating.valueInt = -7;
    features->getFeatureParameters("ExposureTime", floating);
    EXPECT_DOUBLE_EQ(floating.valueFlt, 10.0);
    EXPECT_DOUBLE_EQ(floating.minimumFlt, 1.0);
    EXPECT_DOUBLE_EQ(floating.maximumFlt, 15.0);
    EXPECT_EQ(floating.valueInt, -7);

    // A text feature has neither numbers nor limits, so the call succeeds and leaves both the
    // marker 99 and the zeroed float value as they were.
    FeatureParameters untouched{};
    untouched.valueInt = 99;
    features->getFeatureParameters("DeviceModelName", untouched);
    EXPECT_EQ(untouched.valueInt, 99);
    EXPECT_EQ(untouched.valueFlt, 0.0);

    TransportTest::CapturedOutput capturedOut;
    // An unknown name throws here as it does in getString, but as a GenericException instead of a
    // NotFoundException.
    EXPECT_THROW(features->getFeatureParameters("NoSuchFeature", untouched), GenericException);
    capturedOut.take();
}

TEST(TransportFeatureManager, OperationsNotProvidedThrow)
{
    // Built without a device, as these operations have to throw whether or not there is a camera
    // behind the manager.
    FeatureManagerKithara features;
    uint32_t count = 0;
    std::string name;
    bool done = false;
    EXPECT_THROW(features.getFeatureCount(&count), std::runtime_error);
    EXPECT_THROW(features.getFeatureName(0, name), std::runtime_error);
    EXPECT_THROW(features.isCommandDone("AcquisitionStart", &done), std::runtime_error);
}

} // namespace
