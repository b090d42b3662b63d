// The SphinxLib stand-in: discovery from the camera set, the camera's life cycle, features,
// packet-size test, filter driver, buffers and image retrieval, and its failures.
#include "pixel_formats/PixelFormats.h"
#include "platform/sphinx/SphinxSimTestSupport.h"
#include "support/TestWaits.h"

#include <SphinxLib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace SphinxLib;
using SphinxSimTest::SphinxSimFixture;
using TestSupport::Camera;

namespace {

// Limits the process's address space to what it uses now plus a margin, so a larger
// allocation fails; the old limit comes back at the end of the scope.
class AddressSpaceLimit {
public:
    // The limit is built from the current size plus the margin. With 50000 pages of 4096 bytes in
    // use and a margin of 32 MiB, the process may grow from about 195 MiB to about 227 MiB, and a
    // larger request fails.
    explicit AddressSpaceLimit(std::size_t margin)
    {
        getrlimit(RLIMIT_AS, &m_previous);
        // Stays 0 when the file cannot be read. The limit is then not set at all, because a limit
        // of the margin alone would lie below what the process already uses.
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // Starts from the old limits so that the hard limit keeps its value. Just the soft limit
        // is lowered, which a process without privileges may raise again in the destructor.
        rlimit limited = m_previous;
        limited.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + margin;
        m_active = pages != 0 && setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit()
    {
        // Restores the limit just when the constructor changed it.
        if (m_active) {
            setrlimit(RLIMIT_AS, &m_previous);
        }
    }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    // A caller has to check this before it relies on a failing allocation: when the limit could
    // not be set, the object exists but restricts nothing.
    bool active() const { return m_active; }

private:
    rlimit m_previous{};
    bool m_active = false;
};

// The connection to a discovered camera as the library takes it: its address and its adapter's.
SphinxCameraConnection connectionTo(const SphinxDiscoveryRecord& record)
{
    // Value-initialised, so members that are not assigned below do not carry stack garbage into
    // GEVInit.
    SphinxCameraConnection connection{};
    connection.ipAddress = record.ipAddress;
    connection.adapterIp = record.adapterIp;
    return connection;
}

class SphinxStandIn : public SphinxSimFixture {
protected:
    // A fetch returns as soon as a frame is there; the time-out only ends a fetch that gets
    // none, and a loaded machine may keep the camera's thread from running for a good while.
    void SetUp() override
    {
        // The base has to come first: it resets the library and sets a time-out of 200 ms, which
        // would otherwise overwrite the longer one set below.
        SphinxSimFixture::SetUp();
        SphinxSim::setImageTimeout(std::chrono::milliseconds(10000));
    }

    std::unique_ptr<SphinxDiscoveryList> discover()
    {
        auto list = std::make_unique<SphinxDiscoveryList>();
        // EXPECT instead of ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one. A test that indexes the records therefore
        // depends on the count it got.
        EXPECT_EQ(GEVDiscovery(list.get(), 0, 200, 0, 0), STATUS_SUCCESS);
        return list;
    }
    // Opens camera 1 (the first discovered) with GenICam description and stream channel.
    void openFirst(uint8_t camera = 1)
    {
        // The camera number is just the handle for later calls; the camera behind it is the first
        // record whichever number is passed. The steps build on each other: the record gives the
        // addresses for GEVInit, and the description and the stream channel need the opened
        // camera. A failed ASSERT leaves this helper, not the calling test.
        const auto list = discover();
        ASSERT_GE(list->count, 1);
        const SphinxCameraConnection connection = connectionTo(list->records[0]);
        ASSERT_EQ(GEVInit(camera, &connection, nullptr, nullptr, 1), STATUS_SUCCESS);
        ASSERT_EQ(GEVInitXml(camera), STATUS_SUCCESS);
        ASSERT_EQ(GEVOpenStreamChannel(camera, list->records[0].adapterIp, 49150, 0), STATUS_SUCCESS);
    }
};

TEST_F(SphinxStandIn, DiscoveryReportsTheCameraSetInOrder)
{
    useCameras({SphinxSimTest::lineScanCamera(), Camera().name("Second").identifier("S2"),
                Camera().name("Third").identifier("S3")});
    const auto list = discover();
    ASSERT_EQ(list->count, 3);
    EXPECT_STREQ(list->records[0].cameraText2, "SimCam L64");
    EXPECT_STREQ(list->records[0].serialNumber, "SIML00042");
    EXPECT_STREQ(list->records[2].cameraText2, "Third");
    for (int i = 0; i < 3; ++i) {
        // All three cameras sit on one adapter, so the adapter address has to be equal while the
        // camera addresses below have to differ.
        EXPECT_EQ(list->records[i].adapterIp, list->records[0].adapterIp);
        EXPECT_STRNE(list->records[i].adapterName, "");
        // Compares each record with those before it, which covers the pairs 1-0, 2-0 and 2-1 once
        // each.
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(list->records[i].ipAddress, list->records[j].ipAddress);
        }
    }
}

TEST_F(SphinxStandIn, DiscoveryWithoutFileSetOrWithNoCamera)
{
    // The variable can be changed directly here, since the fixture's ScopedEnv member restores it
    // after the test.
    unsetenv(SphinxSim::cameraSetVariable);
    EXPECT_EQ(discover()->count, 1); // the default camera
    useNoCamera();
    // Finding no camera is no error: discover() also expects STATUS_SUCCESS, and the count alone
    // tells the result.
    EXPECT_EQ(discover()->count, 0);
}

TEST_F(SphinxStandIn, UnreadableCameraSetFailsDiscovery)
{
    // The name lies in the test's own scratch directory, where nothing has created such a file.
    setenv(SphinxSim::cameraSetVariable, (dir() / "missing.toml").c_str(), 1);
    // Calls the library directly, because discover() would report the expected error status as a
    // failure.
    auto list = std::make_unique<SphinxDiscoveryList>();
    EXPECT_EQ(GEVDiscovery(list.get(), 0, 200, 0, 0), STATUS_XML_FILE_ERROR);
    EXPECT_EQ(GEVDiscovery(nullptr, 0, 200, 0, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(SphinxStandIn, CallsOnCamerasNotOpenOrWithNullPointersFail)
{
    useCameras(SphinxSimTest::lineScanCamera());
    int64_t value = 0;
    SphinxImageInfo info{};
    uint8_t buffer[16];
    // Camera number 7 is not opened in this test. The pointers passed here are valid, so the
    // status can come from the camera number alone.
    EXPECT_EQ(GEVGetFeatureInteger(7, "Width", &value), STATUS_CAMERA_NOT_INIT);
    EXPECT_EQ(GEVGetImage(7, &info, buffer), STATUS_CAMERA_NOT_INIT);
    EXPECT_EQ(sphinxCloseCamera(7), STATUS_CAMERA_NOT_INIT);
    EXPECT_EQ(GEVInit(1, nullptr, nullptr, nullptr, 1), STATUS_INVALID_PARAMETER);
    // An address that belongs to no discovered camera is answered like a camera that does not
    // respond, which differs from the null connection above.
    SphinxCameraConnection unknown{};
    EXPECT_EQ(GEVInit(1, &unknown, nullptr, nullptr, 1), STATUS_TIMEOUT);

    // From here on camera 1 is open, so the null pointers themselves are what the calls refuse.
    openFirst();
    EXPECT_EQ(GEVGetFeatureInteger(1, nullptr, &value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GEVGetFeatureInteger(1, "Width", nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GEVGetImage(1, nullptr, buffer), STATUS_INVALID_PARAMETER);
    // Without an acquisition the fetch reports that no image can come, instead of waiting out the
    // 10 s time-out of this fixture.
    EXPECT_EQ(GEVGetImage(1, &info, buffer), STATUS_PACKET_UNAVAILABLE); // no acquisition
    const auto list = discover();
    const SphinxCameraConnection again = connectionTo(list->records[0]);
    // The camera number itself is in use here. Opening the same camera under another number gives
    // STATUS_ACCESS_DENIED instead, as OneCameraOpensUnderOneCameraNumberOnly shows.
    EXPECT_EQ(GEVInit(1, &again, nullptr, nullptr, 1), STATUS_CAMERA_ALWAYS_INIT);
}

TEST_F(SphinxStandIn, FeaturesNeedTheDescriptionAndConvertLikeGenICam)
{
    useCameras(SphinxSimTest::lineScanCamera());
    // Opens the camera by hand, because openFirst() would load the description at once and hide
    // the state between GEVInit and GEVInitXml.
    const auto list = discover();
    const SphinxCameraConnection connection = connectionTo(list->records[0]);
    ASSERT_EQ(GEVInit(1, &connection, nullptr, nullptr, 1), STATUS_SUCCESS);
    int64_t value = 0;
    EXPECT_EQ(GEVGetFeatureInteger(1, "Width", &value), STATUS_XML_NOT_INIT);
    ASSERT_EQ(GEVInitXml(1), STATUS_SUCCESS);
    EXPECT_EQ(GEVGetFeatureInteger(1, "PixelFormat", &value), STATUS_SUCCESS);
    // An enumeration feature read as an integer gives the numeric value of its entry, here the
    // PFNC code of the format.
    EXPECT_EQ(value, QV::Pfnc::Mono8);
    EXPECT_EQ(GEVGetFeatureInteger(1, "NoSuchFeature", &value), STATUS_FEATURE_NOT_AVAILABLE);
    // The line rate is set and read as an integer.
    EXPECT_EQ(sphinxSetFeatureInteger(1, "AcquisitionLineRate", 20000), STATUS_SUCCESS);
    // Line rate and line time are two views of one setting: 20000 lines per second make 1000000 /
    // 20000 = 50 us per line, in place of the 100 us the camera starts with.
    double lineTime = 0.0;
    EXPECT_EQ(sphinxGetFeatureFloat(1, "AcquisitionLineTime", &lineTime), STATUS_SUCCESS);
    EXPECT_DOUBLE_EQ(lineTime, 50.0);
    EXPECT_EQ(sphinxSetFeatureFloat(1, "AcquisitionLineTime", 1.0), STATUS_INVALID_PARAMETER); // below minimum
    char text[sphinxTextSize];
    EXPECT_EQ(GEVGetFeatureString(1, "DeviceFirmwareVersion", text), STATUS_SUCCESS);
    EXPECT_STREQ(text, "3.2.0");
    SphinxFeatureParameter parameter{};
    // The range reported here also bounds the packet-size search in the next test.
    EXPECT_EQ(GEVGetFeatureParameter(1, "GevSCPSPacketSize", &parameter), STATUS_SUCCESS);
    EXPECT_EQ(parameter.minimum, 576);
    EXPECT_EQ(parameter.maximum, 9000);
    EXPECT_EQ(parameter.increment, 4);
}

TEST_F(SphinxStandIn, PacketSizeSearchSetsTheLargestSizeThatPasses)
{
    useCameras(SphinxSimTest::lineScanCamera());
    openFirst();
    uint16_t result = 0;
    // The search range reaches up to 20000, but the camera takes at most 9000, so 9000 is the
    // largest size that can pass.
    EXPECT_EQ(GEVTestFindMaxPacketSize(1, &result, 0, 20000, 4), STATUS_SUCCESS);
    EXPECT_EQ(result, 9000);
    int64_t packetSize = 0;
    // The search leaves the size it found set in the camera. If this read failed, packetSize would
    // keep its 0 and the next line would report it.
    GEVGetFeatureInteger(1, "GevSCPSPacketSize", &packetSize);
    EXPECT_EQ(packetSize, 9000);
    // A range whose lower end lies above its upper end holds no size to try: the call succeeds and
    // reports 0, overwriting the 9000 from before.
    EXPECT_EQ(GEVTestFindMaxPacketSize(1, &result, 100, 50, 4), STATUS_SUCCESS);
    EXPECT_EQ(result, 0);
    // An increment of 0 would not move the search forward and is refused as a parameter.
    EXPECT_EQ(GEVTestFindMaxPacketSize(1, &result, 0, 20000, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(SphinxStandIn, PacketSizeSearchFailsWhenTheCameraRefusesThePacketSize)
{
    useCameras(SphinxSimTest::lineScanCamera().refuseWrite("GevSCPSPacketSize", -112));
    openFirst();
    // Starts at 1 so that the 0 expected below proves that the failing call writes its result too.
    uint16_t result = 1;
    EXPECT_EQ(GEVTestFindMaxPacketSize(1, &result, 576, 9000, 4), STATUS_TEST_PACKET_DATA_ERROR);
    EXPECT_EQ(result, 0);
}

TEST_F(SphinxStandIn, FilterDriverAndHeartbeat)
{
    useCameras(SphinxSimTest::lineScanCamera());
    openFirst();
    uint8_t major = 0;
    uint8_t minorAndSub = 0;
    // The version can be read only once the filter driver has been initialised, so the same call
    // is made before and after GEVInitFilterDriver.
    EXPECT_EQ(GEVGetFilterDriverVersion(1, &major, &minorAndSub), STATUS_CANNOT_OPEN_DRIVER);
    ASSERT_EQ(GEVInitFilterDriver(1), STATUS_SUCCESS);
    ASSERT_EQ(GEVGetFilterDriverVersion(1, &major, &minorAndSub), STATUS_SUCCESS);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minorAndSub, 0x41);
    EXPECT_EQ(sphinxCloseFilterDriver(1), STATUS_SUCCESS);

    EXPECT_EQ(GEVSetHeartbeatRate(1, 5000), STATUS_SUCCESS);
    uint32_t rate = 0;
    EXPECT_EQ(GEVGetHeartbeatRate(1, &rate), STATUS_SUCCESS);
    EXPECT_EQ(rate, 5000u);
    // A refused rate is told apart from a camera without heartbeat, which answers
    // STATUS_NOT_SUPPORTED in the next test.
    EXPECT_EQ(GEVSetHeartbeatRate(1, 10), STATUS_INVALID_PARAMETER);
}

TEST_F(SphinxStandIn, CameraWithoutFilterDriverOrHeartbeat)
{
    // Leaving out the two features takes away what the calls below work on. Reading and writing
    // the missing heartbeat then give different statuses.
    useCameras(SphinxSimTest::lineScanCamera().omit({"FilterDriverVersion", "GevHeartbeatTimeout"}));
    openFirst();
    EXPECT_EQ(GEVInitFilterDriver(1), STATUS_CANNOT_OPEN_DRIVER);
    uint32_t rate = 0;
    EXPECT_EQ(GEVGetHeartbeatRate(1, &rate), STATUS_HEARTBEAT_READ_ERROR);
    EXPECT_EQ(GEVSetHeartbeatRate(1, 5000), STATUS_NOT_SUPPORTED);
}

TEST_F(SphinxStandIn, ImagesArriveWithRisingFrameIdsAndTimeOutWhenStopped)
{
    useCameras(SphinxSimTest::lineScanCamera());
    openFirst();
    int64_t payload = 0;
    ASSERT_EQ(GEVGetFeatureInteger(1, "PayloadSize", &payload), STATUS_SUCCESS);
    // 64 pixels x 16 lines x 1 byte for Mono8 = 1024 bytes, the size the fetch buffer needs.
    EXPECT_EQ(payload, 64 * 16);
    std::vector<uint8_t> buffer(static_cast<std::size_t>(payload));
    ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
    EXPECT_EQ(GEVAcquisitionStart(1, 0), STATUS_BUSY);
    EXPECT_EQ(sphinxSetFeatureInteger(1, "Width", 32), STATUS_WRITE_PROTECT); // locked while streaming
    // Starting at 0 also requires the first frame id to be above 0.
    int64_t last = 0;
    for (int i = 0; i < 5; ++i) {
        SphinxImageInfo info{};
        ASSERT_EQ(GEVGetImage(1, &info, buffer.data()), STATUS_SUCCESS);
        // Ids must rise but need not follow each other directly, so a frame dropped while this
        // thread was slow does not fail the test.
        EXPECT_GT(info.frameId, last);
        EXPECT_EQ(info.missingPackets, 0);
        last = info.frameId;
    }
    ASSERT_EQ(GEVAcquisitionStop(1), STATUS_SUCCESS);
    SphinxImageInfo info{};
    // After the stop the fetch answers as it does before any start, with STATUS_PACKET_UNAVAILABLE
    // and not STATUS_TIMEOUT.
    EXPECT_EQ(GEVGetImage(1, &info, buffer.data()), STATUS_PACKET_UNAVAILABLE);
}

TEST_F(SphinxStandIn, ImagesWithPacketErrorsComeWithGrabError)
{
    useCameras(SphinxSimTest::lineScanCamera().packetSize(576).packetErrorRate(1.0));
    openFirst();
    std::vector<uint8_t> buffer(64 * 16);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
    SphinxImageInfo info{};
    // A grab error still delivers an image: the info is filled in, and the counts below are read
    // from it.
    EXPECT_EQ(GEVGetImage(1, &info, buffer.data()), STATUS_GRAB_ERROR);
    // A packet size of 576 includes 36 bytes of IP, UDP and stream headers, which leaves 540 for
    // the image. 1024 bytes need two such packets, and an error rate of 1.0 loses both.
    EXPECT_EQ(info.missingPackets, 2); // 1024 bytes in packets of 540
    EXPECT_EQ(info.packetCount, 2u);
}

TEST_F(SphinxStandIn, ImageFetchTimesOutWhenNoFrameIsDue)
{
    // After the first frame, one every 16 x 1 s.
    useCameras(SphinxSimTest::lineScanCamera().lineTimeMax(1000000.0));
    openFirst();
    ASSERT_EQ(sphinxSetFeatureFloat(1, "AcquisitionLineTime", 1000000.0), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64 * 16);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
    SphinxImageInfo info{};
    ASSERT_EQ(GEVGetImage(1, &info, buffer.data()), STATUS_SUCCESS); // the first is due at once
    // Shortened only after the first image has arrived, so a camera thread that starts slowly
    // cannot fail the fetch above. 20 ms is far below the 16 s until the next frame.
    SphinxSim::setImageTimeout(std::chrono::milliseconds(20));
    EXPECT_EQ(GEVGetImage(1, &info, buffer.data()), STATUS_TIMEOUT);
}

TEST_F(SphinxStandIn, UserBuffersAreFilledAndRequeued)
{
    useCameras(SphinxSimTest::lineScanCamera());
    openFirst();
    // The fill value marks memory that no image has reached yet; the check in the loop looks for
    // it.
    std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(64 * 16, 0xEE));
    for (uint16_t i = 0; i < 2; ++i) {
        ASSERT_EQ(sphinxRegisterUserBuffer(1, i, buffers[i].data(), 64 * 16), STATUS_SUCCESS);
    }
    EXPECT_EQ(sphinxRegisterUserBuffer(1, 2, nullptr, 16), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
    // The library may be writing into the buffers while it acquires, so they can be released only
    // after the stop.
    EXPECT_EQ(sphinxReleaseUserBuffers(1), STATUS_BUSY);
    // Four images from two buffers: the loop gets past the second one only because each buffer is
    // given back.
    for (int i = 0; i < 4; ++i) {
        SphinxImageInfo info{};
        // Neither buffer has the index 9, so a call that succeeds without writing the index fails
        // the range check below.
        uint8_t index = 9;
        ASSERT_EQ(sphinxGetUserBufferImage(1, &info, &index), STATUS_SUCCESS);
        ASSERT_LT(index, 2);
        EXPECT_NE(buffers[index][5], 0xEE) << "a ramp value, not the fill";
        EXPECT_EQ(sphinxRequeueUserBuffer(1, index), STATUS_SUCCESS);
        EXPECT_EQ(sphinxRequeueUserBuffer(1, index), STATUS_INVALID_PARAMETER); // not held any more
    }
    ASSERT_EQ(GEVAcquisitionStop(1), STATUS_SUCCESS);
    EXPECT_EQ(sphinxReleaseUserBuffers(1), STATUS_SUCCESS);
}

TEST_F(SphinxStandIn, UserBufferSmallerThanThePayloadIsRefused)
{
    useCameras(SphinxSimTest::lineScanCamera());
    openFirst();
    // Each buffer has twice the memory of the first payload, so the same memory can be registered
    // again once the image width has doubled.
    std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(2 * 64 * 16));
    EXPECT_EQ(sphinxRegisterUserBuffer(1, 0, buffers[0].data(), 16), STATUS_INVALID_PARAMETER);
    // One byte short of the payload of 1024 bytes; the exact size is accepted in the loop below.
    EXPECT_EQ(sphinxRegisterUserBuffer(1, 0, buffers[0].data(), 64 * 16 - 1), STATUS_INVALID_PARAMETER);
    for (uint16_t i = 0; i < 2; ++i) {
        ASSERT_EQ(sphinxRegisterUserBuffer(1, i, buffers[i].data(), 64 * 16), STATUS_SUCCESS);
    }
    // The payload grows after the buffers were registered: they no longer hold an image.
    ASSERT_EQ(sphinxSetFeatureInteger(1, "Width", 128), STATUS_SUCCESS);
    // Width 128 makes the payload 2048 bytes while 1024 are registered per buffer. The start
    // refuses this, since the size check at registration saw the old payload.
    EXPECT_EQ(GEVAcquisitionStart(1, 0), STATUS_WRONG_CONFIG);
    SphinxImageInfo info{};
    uint8_t index = 0;
    EXPECT_EQ(sphinxGetUserBufferImage(1, &info, &index), STATUS_PACKET_UNAVAILABLE);
    // Buffers that hold the payload again.
    for (uint16_t i = 0; i < 2; ++i) {
        // Registering an index again replaces its earlier registration; no release is needed in
        // between while the camera is stopped.
        ASSERT_EQ(sphinxRegisterUserBuffer(1, i, buffers[i].data(), 2 * 64 * 16), STATUS_SUCCESS);
    }
    ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
    ASSERT_EQ(sphinxGetUserBufferImage(1, &info, &index), STATUS_SUCCESS);
    EXPECT_EQ(info.imageSize, 2u * 64 * 16);
}

TEST_F(SphinxStandIn, OneCameraOpensUnderOneCameraNumberOnly)
{
    useCameras({SphinxSimTest::lineScanCamera(), Camera().name("Second").identifier("S2")});
    openFirst();
    const auto first = discover();
    const SphinxCameraConnection connection = connectionTo(first->records[0]);
    // Camera number 2 is free, so the refusal comes from the camera, which is already open under
    // number 1.
    EXPECT_EQ(GEVInit(2, &connection, nullptr, nullptr, 1), STATUS_ACCESS_DENIED);
    const SphinxCameraConnection other = connectionTo(first->records[1]);
    EXPECT_EQ(GEVInit(2, &other, nullptr, nullptr, 1), STATUS_SUCCESS);

    // A new discovery finds the open camera as it is, settings included.
    ASSERT_EQ(sphinxSetFeatureInteger(1, "Width", 32), STATUS_SUCCESS);
    const auto again = discover();
    ASSERT_EQ(again->count, 2);
    // Compares the records byte by byte. The width changed between the two discoveries, and the
    // record must not show it.
    EXPECT_EQ(std::memcmp(&again->records[0], &first->records[0], sizeof(SphinxDiscoveryRecord)), 0);
    EXPECT_EQ(GEVInit(3, &connection, nullptr, nullptr, 1), STATUS_ACCESS_DENIED);
    ASSERT_EQ(sphinxCloseCamera(1), STATUS_SUCCESS);
    // Closing camera number 1 frees the camera for another number. The description belongs to the
    // opening and has to be loaded again before features can be read.
    ASSERT_EQ(GEVInit(3, &connection, nullptr, nullptr, 1), STATUS_SUCCESS);
    ASSERT_EQ(GEVInitXml(3), STATUS_SUCCESS);
    int64_t width = 0;
    EXPECT_EQ(GEVGetFeatureInteger(3, "Width", &width), STATUS_SUCCESS);
    // The width set under number 1 is still there under number 3: closing does not reset the
    // camera's settings.
    EXPECT_EQ(width, 32);
}

TEST_F(SphinxStandIn, NoExceptionLeavesALibraryCallWhenMemoryRunsOut)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators end the process instead of failing an allocation";
#endif
    // Room for 64 MiB images, where 16 buffers of them do not fit under the limit.
    useCameras(Camera().width(8192).height(8192).pixelFormat("Mono8"));
    // Opened before any limit is set, so that the calls in the list below are the ones that run
    // out of memory.
    openFirst();
    // A feature name that the library cannot copy under the limit.
    const std::string name(128 << 20, 'N');
    struct Call {
        const char* name;
        std::function<SphinxStatus()> call;
    };
    int64_t integer = 0;
    double real = 0.0;
    uint32_t flag = 0;
    char text[sphinxTextSize];
    SphinxFeatureParameter parameter{};
    // The feature calls fail on the copy of the 128 MiB name, which exceeds the margin of 32 MiB.
    // The start takes no name and fails on its image buffers: 16 x 64 MiB = 1 GiB.
    const std::vector<Call> calls = {
        {"GEVGetFeatureInteger", [&] { return GEVGetFeatureInteger(1, name.c_str(), &integer); }},
        {"sphinxSetFeatureInteger", [&] { return sphinxSetFeatureInteger(1, name.c_str(), 1); }},
        {"GEVGetFeatureParameter", [&] { return GEVGetFeatureParameter(1, name.c_str(), &parameter); }},
        {"GEVGetFeatureString", [&] { return GEVGetFeatureString(1, name.c_str(), text); }},
        {"GEVGetFeatureBoolean", [&] { return GEVGetFeatureBoolean(1, name.c_str(), &flag); }},
        {"sphinxGetFeatureFloat", [&] { return sphinxGetFeatureFloat(1, name.c_str(), &real); }},
        {"sphinxSetFeatureFloat", [&] { return sphinxSetFeatureFloat(1, name.c_str(), 1.0); }},
        {"GEVAcquisitionStart", [&] { return GEVAcquisitionStart(1, 0); }},
    };
    for (const Call& call : calls) {
        SphinxStatus status = STATUS_SUCCESS;
        {
            // The limit covers the library call and ends before the status is compared, so that
            // reporting a failure has memory to work with. Leaving through continue lifts it as
            // well.
            const AddressSpaceLimit limit(32 << 20);
            // Without the limit the long name would be copied and the calls would fail for another
            // reason, or not at all.
            ASSERT_TRUE(limit.active());
            try {
                status = call.call();
            } catch (...) {
                ADD_FAILURE() << call.name << " let an exception out";
                continue;
            }
        }
        EXPECT_EQ(status, STATUS_CANNOT_ALLOC_MEMORY) << call.name;
    }
    // The library goes on once memory is there again.
    EXPECT_EQ(GEVGetFeatureInteger(1, "Width", &integer), STATUS_SUCCESS);
    EXPECT_EQ(integer, 8192);
}

TEST_F(SphinxStandIn, CloseWakesAWaitingFetchAndJoinsTheAcquisition)
{
    useCameras(SphinxSimTest::lineScanCamera().lineTimeMax(1000000.0));
    openFirst();
    ASSERT_EQ(sphinxSetFeatureFloat(1, "AcquisitionLineTime", 1000000.0), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64 * 16);
    ASSERT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
    // Takes the first frame, which is due at once; otherwise it would end the fetch that is meant
    // to wait.
    SphinxImageInfo first{};
    ASSERT_EQ(GEVGetImage(1, &first, buffer.data()), STATUS_SUCCESS);
    // A fetch that the close does not wake ends only with its time-out, well after the deadline
    // below (the close stops the camera first, so no frame ends it either).
    SphinxSim::setImageTimeout(std::chrono::minutes(2));
    // The status travels through a promise because the future can be waited for with a deadline,
    // which joining a thread does not allow.
    std::promise<SphinxStatus> fetched;
    auto fetchResult = fetched.get_future();
    TestSupport::BlockedThread blocked;
    std::thread fetcher([&] {
        SphinxImageInfo info{};
        // Announces the wait just before the call; the test holds the close back until this thread
        // is blocked, so that it meets a waiting fetch and not one still to start.
        blocked.aboutToWait();
        fetched.set_value(GEVGetImage(1, &info, buffer.data()));
    });
    // The next frame is 16 s away: the fetch waits for it.
    EXPECT_TRUE(blocked.waitUntilBlocked());
    // Runs on a thread of its own, so this thread can watch the deadline even if the close itself
    // blocks.
    auto closed = std::async(std::launch::async, [] { return sphinxCloseStreamChannel(1); });
    // 60 s is generous for a loaded machine and still well under the time-out of two minutes, so a
    // fetch that ends by itself comes too late to pass.
    EXPECT_EQ(fetchResult.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the close did not wake the fetch";
    EXPECT_EQ(closed.get(), STATUS_SUCCESS);
    fetcher.join();
    // The status tells how the fetch ended: STATUS_TIMEOUT would mean that it had waited to its
    // end without being woken.
    EXPECT_EQ(fetchResult.get(), STATUS_PACKET_UNAVAILABLE);
    EXPECT_EQ(sphinxCloseCamera(1), STATUS_SUCCESS);
    EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
}

TEST_F(SphinxStandIn, CallFaultsAnswerTheirStatus)
{
    useCameras(SphinxSimTest::lineScanCamera());
    openFirst();
    SphinxSim::setCallStatus("GEVAcquisitionStart", STATUS_BUSY);
    EXPECT_EQ(GEVAcquisitionStart(1, 0), STATUS_BUSY);
    SphinxSim::setCallStatus("GEVAcquisitionStart", 0);
    // Succeeds only if the faulted call above started nothing, since a second start during an
    // acquisition answers STATUS_BUSY.
    EXPECT_EQ(GEVAcquisitionStart(1, 0), STATUS_SUCCESS);
}

} // namespace
