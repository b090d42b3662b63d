// Discovery, choice, opening and configuration of a camera on the GigE Vision library path,
// the status names and the two callbacks.
#include "SphinxDevice.h"

#include "SphinxTestSupport.h"
#include "pixel_formats/PixelFormats.h"
#include "support/ConsoleTestInput.h"

#include <gmock/gmock.h>

#include <cstring>

using namespace SphinxLib;
using namespace QV::PerformanceTest::Sphinx;
using QV::PerformanceTest::legacyParameters;
using SphinxTest::SphinxFixture;
using TestSupport::Camera;
using SphinxTest::StdoutCapture;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks the device-level functions by what they return, what they print to standard output and
// what they leave in the global legacyParameters record. The first tests need no camera. Those on
// the SphinxDevices fixture follow one order: simulate cameras, discover, open, then configure or
// read the image format, since each step works on what the one before produced. Forced call
// statuses and legacyParameters are shared state, so tests that loop over cases set them anew in
// each pass. A StdoutCapture begins just before the call under test, which keeps earlier steps'
// text out of exact comparisons.
std::string nameOf(SphinxStatus status)
{
    // sphinxStatusToString is given no buffer size, so this array must be longer than the longest
    // status name.
    char buffer[256]{};
    sphinxStatusToString(status, buffer);
    return buffer;
}

TEST(SphinxStatusNames, KnownAndUnknownStatuses)
{
    EXPECT_EQ(nameOf(0xC008), "STATUS_TIMEOUT");
    EXPECT_EQ(nameOf(0x8011), "STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY");
    EXPECT_EQ(nameOf(0xC030), "STATUS_XML_NOT_INIT");
    StdoutCapture out;
    printSphinxError("GEVInitXml", 0xC006);
    // The status is printed as bare hexadecimal digits, and a code without a name prints UNKNOWN.
    EXPECT_EQ(out.text(), "error: C006[ERROR] - GEVInitXml: UNKNOWN\n");
}

TEST(SphinxPacketSizeSearch, UnsetBoundsTakeTheirDefaults)
{
    SphinxFeatureParameter parameter{};
    // A bound of -1 means unset: the minimum becomes 0 and the maximum 20000. The increment of 1
    // is replaced too, by 4.
    parameter.minimum = -1;
    parameter.maximum = -1;
    parameter.increment = 1;
    const PacketSizeSearch bounds = packetSizeSearchBounds(parameter);
    EXPECT_EQ(bounds.minimum, 0);
    EXPECT_EQ(bounds.maximum, 20000);
    EXPECT_EQ(bounds.increment, 4);
}

TEST(SphinxCallbacks, MessageEventsArePrintedByKind)
{
    struct Case {
        uint16_t id;
        std::vector<uint8_t> data;
        std::string expected;
    };
    // Only the device-specific event prints its id. When an event carries data, its length and
    // then one line per byte come before the event line, each byte as two upper-case digits, so
    // 0x01 prints as 01.
    const Case cases[] = {
        {0x9001, {}, "[INFO] - Message Channel Device 1 -> device-specific event: 0x9001\n"},
        {3, {}, "[INFO] - Message Channel Device 1 -> unknown event\n"},
        {0x8005, {}, "[INFO] - Message Channel Device 1 -> error event\n"},
        {6,
         {0xAB, 0x01},
         "Event: len: 2\nEvent: data: AB\nEvent: data: 01\n"
         "[INFO] - Message Channel Device 1 -> stream channel end of transfer\n"},
    };
    for (const Case& c : cases) {
        SphinxMessageEvent event{};
        event.eventId = c.id;
        // data() of an empty vector may be null, so the callback has to go by dataLength.
        event.data = c.data.data();
        event.dataLength = static_cast<uint16_t>(c.data.size());
        StdoutCapture out;
        EXPECT_FALSE(onSphinxMessageChannelEvent(1, &event));
        EXPECT_EQ(out.text(), c.expected) << c.id;
    }
    // A null event is accepted and gives the same false as the events in the table.
    EXPECT_FALSE(onSphinxMessageChannelEvent(1, nullptr));
}

// Tests must simulate their cameras before calling openCamera, which runs a discovery of its own.
class SphinxDevices : public SphinxFixture {
protected:
    // Discovers, opens camera cameraNo and returns its device.
    std::shared_ptr<Device> openCamera()
    {
        DeviceList devices = discoverSphinxDevices();
        EXPECT_GE(devices.size(), legacyParameters.cameraNo);
        // EXPECT_GE records a failure but does not return, and ASSERT_GE cannot be used in a
        // function that returns a value. This check keeps the index below inside the list.
        if (devices.size() < legacyParameters.cameraNo) {
            return nullptr;
        }
        auto device = devices[legacyParameters.cameraNo - 1];
        // A failed open is recorded, yet the device is still returned, so a caller's
        // ASSERT_TRUE(device) stops the test only when the list was too short.
        EXPECT_EQ(openSphinxDevice(device), 0);
        return device;
    }
};

TEST_F(SphinxDevices, NoCameraOrFailingDiscoveryGivesAnEmptyList)
{
    useNoCamera();
    {
        StdoutCapture out;
        EXPECT_TRUE(discoverSphinxDevices().empty());
        EXPECT_EQ(out.text(), "[INFO] - No LumCamGige found.\n");
    }
    SphinxSim::setCallStatus("GEVDiscovery", STATUS_TIMEOUT);
    StdoutCapture out;
    EXPECT_TRUE(discoverSphinxDevices().empty());
    EXPECT_EQ(out.text(), "[ERROR] - GEVDiscovery error: C008\n");
}

TEST_F(SphinxDevices, OneCameraIsListedAndChosenWithoutPrompt)
{
    useCameras(SphinxTest::lineScanCamera());
    const DeviceList devices = discoverSphinxDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->name, "Mirel Simulated GigE Adapter");
    StdoutCapture out;
    // With a single device the prompt is skipped even though the second argument is true, so no
    // console input is set up.
    selectSphinxDevice(devices, true);
    const std::string text = out.text();
    EXPECT_THAT(text,
                HasSubstr("\n\n[INFO] - Device: 1\n[INFO] - Mirel\n[INFO] - SimCam L64\n[INFO] - 3.2.0\n"
                          "[INFO] - IP: 169.254.1.10\n[INFO] - Adapter-IP: 169.254.0.1\n"
                          "[INFO] - Adapter-Mask: 255.255.0.0\n[INFO] - Adapter-Name: Mirel Simulated GigE Adapter\n"));
    EXPECT_THAT(text, Not(HasSubstr("Select Device: ")));
    EXPECT_EQ(legacyParameters.cameraNo, 1);
}

TEST_F(SphinxDevices, ThePromptTakesTheLowByteOfANumberAndIgnoresText)
{
    useCameras({Camera(), Camera(), Camera()});
    const DeviceList devices = discoverSphinxDevices();
    ASSERT_EQ(devices.size(), 3u);
    struct Case {
        std::string typed;
        int expected;
    };
    // 258 is 0x102, whose low byte is 2. Text that is no number, and input that ends without a
    // return, both leave camera 1 selected.
    for (const Case& c : {Case{"2\r", 2}, Case{"x\r", 1}, Case{"258\r", 2}, Case{"", 1}}) {
        legacyParameters.cameraNo = 1;
        ConsoleTestInput input;
        // After a return, "junk" is left over as pending input, which the _kbhit check below
        // expects to be gone.
        input.type(c.typed + "junk");
        input.closeInput();
        StdoutCapture out;
        selectSphinxDevice(devices, true);
        const std::string text = out.text();
        EXPECT_EQ(legacyParameters.cameraNo, c.expected) << c.typed;
        EXPECT_THAT(text, HasSubstr("Select Device: "));
        EXPECT_THAT(text, HasSubstr("camera: " + std::to_string(c.expected) + "\n"));
        EXPECT_EQ(_kbhit(), 0) << "pending input is discarded";
    }
}

TEST_F(SphinxDevices, OpenFailuresCloseWhatWasOpened)
{
    useCameras(SphinxTest::lineScanCamera());
    DeviceList devices = discoverSphinxDevices();
    // This call fails after the camera has connected, so the open must close the camera again
    // before it returns the status.
    SphinxSim::setCallStatus("GEVInitXml", STATUS_XML_OPEN_ERROR);
    {
        StdoutCapture out;
        EXPECT_EQ(openSphinxDevice(devices[0]), STATUS_XML_OPEN_ERROR);
        EXPECT_EQ(out.text(), "SphinxLib: camera 1 (SimCam L64) connected\n"
                              "[ERROR] - GEVInitXml: STATUS_XML_OPEN_ERROR\n");
    }
    EXPECT_EQ(SphinxSim::openCameraCount(), 0u);
    // Without this the second open would stop at GEVInitXml again and never reach the two calls
    // forced below.
    SphinxSim::clearCallStatuses();
    SphinxSim::setCallStatus("sphinxOpenMessageChannel", STATUS_NOT_SUPPORTED);
    SphinxSim::setCallStatus("sphinxEnablePacketResend", STATUS_NOT_SUPPORTED);
    StdoutCapture out;
    // A missing message channel or packet resend is only reported as information; the open
    // succeeds and the camera stays open.
    EXPECT_EQ(openSphinxDevice(devices[0]), 0);
    EXPECT_EQ(out.text(), "SphinxLib: camera 1 (SimCam L64) connected\n"
                          "[INFO] - Message channel not Supported\n[INFO] - Packet resend not Supported\n");
    EXPECT_EQ(SphinxSim::openCameraCount(), 1u);
    EXPECT_EQ(openSphinxDevice(nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(SphinxDevices, ConfigurationReadsVersionsBuffersAndPacketSize)
{
    useCameras(SphinxTest::lineScanCamera());
    legacyParameters.heartBeatRate = 4000;
    legacyParameters.ringBufferCount = 5;
    const auto device = openCamera();
    ASSERT_TRUE(device);
    StdoutCapture out;
    EXPECT_EQ(configureSphinxDevice(device), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(legacyParameters.heartBeatRate, 4000u);
    EXPECT_EQ(legacyParameters.ringBufferCount, 5);
    // The test never sets packetSize, so this value was stored by the configuration.
    EXPECT_EQ(legacyParameters.packetSize, 9000u);
    EXPECT_STREQ(device->DeviceFirmwareVersion, "3.2.0");
    EXPECT_STREQ(device->DeviceFPGAVersion, "1.4.2");
    EXPECT_STREQ(device->DevicePackageVersion, "3.2.0.17");
    EXPECT_STREQ(device->DeviceSensorFileVersion, "1.0.5");
    EXPECT_EQ(device->DevicePackageConsistency, 1u);
}

TEST_F(SphinxDevices, LineRateModeReadsOnlyTheFirmwareVersionAndKeepsBufferCount)
{
    useCameras(SphinxTest::lineScanCamera());
    legacyParameters.useSwir = true;
    const auto device = openCamera();
    ASSERT_TRUE(device);
    // Either status would surface as an error if its call were made, so the result of 0 and the
    // empty output show that this mode skips both.
    SphinxSim::setCallStatus("GEVSetPacketsOutOfOrder", STATUS_BUSY); // must not be called
    SphinxSim::setCallStatus("sphinxSetFeatureInteger", STATUS_BUSY);
    StdoutCapture out;
    EXPECT_EQ(configureSphinxDevice(device), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_STREQ(device->DeviceFirmwareVersion, "3.2.0");
    EXPECT_STREQ(device->DeviceFPGAVersion, "");
    EXPECT_EQ(device->DevicePackageConsistency, 0u);
    EXPECT_EQ(legacyParameters.ringBufferCount, 16); // the library's own number, read back
}

TEST_F(SphinxDevices, HeartbeatFailureEndsConfigurationAndLeavesTheCameraToItsOpener)
{
    useCameras(SphinxTest::lineScanCamera().omit({"GevHeartbeatTimeout"}));
    const auto device = openCamera();
    ASSERT_TRUE(device);
    StdoutCapture out;
    // Configuration returns the status but does not close the camera; whoever opened it still has
    // to.
    EXPECT_EQ(configureSphinxDevice(device), STATUS_HEARTBEAT_READ_ERROR);
    EXPECT_EQ(out.text(), "[ERROR] - GEVGetHeartbeatRate: STATUS_HEARTBEAT_READ_ERROR\n");
    EXPECT_EQ(SphinxSim::openCameraCount(), 1u);
}

TEST_F(SphinxDevices, FailedPacketSizeSearchAsksTheOperator)
{
    // Refusing writes to the packet size makes the search fail in each pass below.
    useCameras(SphinxTest::lineScanCamera().refuseWrite("GevSCPSPacketSize", -112));
    const std::string rule(68, '!');
    const std::string firewall = "Did you release the VantrelTestTool in the Firewall settings?\n"
                                 "Please enable the program in Domain, private and public settings!\n\n";
    struct Case {
        std::string key;
        int32_t result;
    };
    // Only a lower-case y continues. "Y", "n" and input that ends without a key all give -1.
    for (const Case& c : {Case{"y", 0}, Case{"Y", -1}, Case{"n", -1}, Case{"", -1}}) {
        // useCameras ran once before the loop, so the simulated camera has to outlast this reset.
        SphinxSim::reset();
        legacyParameters.packetSize = 1234;
        const auto device = openCamera();
        ASSERT_TRUE(device);
        ConsoleTestInput input;
        input.type(c.key);
        input.closeInput();
        StdoutCapture out;
        EXPECT_EQ(configureSphinxDevice(device), c.result) << c.key;
        const std::string text = out.text();
        EXPECT_THAT(text,
                    HasSubstr("\n" + rule + "\n[ERROR] - GEVTestFindMaxPacketSize: STATUS_TEST_PACKET_DATA_ERROR\n" +
                              rule + "\n\n" + firewall));
        // The second banner has no status name after the colon and leads to the question.
        EXPECT_THAT(text,
                    HasSubstr("\n" + rule + "\n[ERROR] - GEVTestFindMaxPacketSize: \n" + rule + "\n\n" + firewall +
                              "Do you want to continue with the test(Not recommended!)?\nPress y(es) or n(o)\n"));
        EXPECT_EQ(legacyParameters.packetSize, 1234u) << "a failed search leaves the packet size";
        if (c.result == 0) {
            // After a yes the reported size is 0, while the record keeps its earlier 1234.
            EXPECT_THAT(text, HasSubstr("[INFO] - Find maximal packet size: 0.\n"));
        }
        EXPECT_EQ(SphinxSim::openCameraCount(), 1u) << "closed by its opener";
    }
}

TEST_F(SphinxDevices, ImageFormatIsReadIntoTheRecord)
{
    struct Case {
        std::string format;
        uint32_t code;
        uint8_t bits;
    };
    for (const Case& c :
         {Case{"Mono8", QV::Pfnc::Mono8, 8}, Case{"RGB8", QV::Pfnc::RGB8, 24}, Case{"Mono16", QV::Pfnc::Mono16, 16}}) {
        SphinxSim::reset();
        QV::PerformanceTest::LegacyParameters& p = legacyParameters;
        useCameras(SphinxTest::lineScanCamera().pixelFormat(c.format).pixelFormats({"Mono8", "RGB8", "Mono16"}));
        // The device is not kept because readSphinxImageFormat is given the camera number, here 1.
        ASSERT_TRUE(openCamera());
        StdoutCapture out;
        EXPECT_EQ(readSphinxImageFormat(1, p), 0);
        const std::string text = out.text();
        EXPECT_EQ(p.pixelFormat, c.code);
        EXPECT_EQ(p.bitsPerPixel, c.bits);
        EXPECT_EQ(p.width, 64u);
        EXPECT_EQ(p.height, 16u);
        // Bits become bytes for the whole 64 x 16 image: 1024 for Mono8, 3072 for RGB8 and 2048
        // for Mono16.
        EXPECT_EQ(p.payloadSize, 64u * 16u * c.bits / 8u);
        char line[64];
        std::snprintf(line, sizeof line, "[INFO] - BPP: %d\n[INFO] - PixelFormat: %08X\n", c.bits, c.code);
        EXPECT_THAT(text, HasSubstr(line));
    }
    // The status applies to every integer read, but only Width is named in the output: it is read
    // first and its failure ends the function.
    SphinxSim::setCallStatus("GEVGetFeatureInteger", STATUS_TIMEOUT);
    StdoutCapture out;
    EXPECT_EQ(readSphinxImageFormat(1, legacyParameters), STATUS_TIMEOUT);
    EXPECT_EQ(out.text(), "[ERROR] - GEVGetFeatureInteger (Width): STATUS_TIMEOUT\n");
}

} // namespace
