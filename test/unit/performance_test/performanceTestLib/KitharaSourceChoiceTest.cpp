// Adapter and camera choice of the real-time legacy source, the name matching of the camera
// families, the preparation of the sweep and the log file name.
#include "KitharaSourceTestSupport.h"
#include "PerformanceTestKithara.h"
#include "transport_kithara/CameraInterface.h"
#include "transport_kithara/Exceptions.h"
#include "transport_kithara/FeatureManagerInterface.h"
#include "transport_kithara/GEVBackend.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace QV::PerformanceTest;
using namespace QV::PerformanceTest::Kithara;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Names follow the position, NET0, NET1 and so on, so the index typed at the prompt and the name
// expected in the result can be matched by eye.
std::vector<QVI::NetworkAdapterInfo> adapterRecords(std::size_t count)
{
    std::vector<QVI::NetworkAdapterInfo> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        records[i].name = "NET" + std::to_string(i);
    }
    return records;
}

std::vector<std::string> namesOf(const std::vector<QVI::NetworkAdapterInfo>& records)
{
    std::vector<std::string> names;
    for (const auto& record : records) {
        names.push_back(record.name);
    }
    return names;
}

// A camera that only shows its display name, as the choice lists it; anything else is refused.
class NamedCamera : public QVI::CameraInterface {
public:
    explicit NamedCamera(std::string displayName) : m_displayName(std::move(displayName)) {}

    // The pointer refers to the camera's own string, so it stays good as long as the camera lives.
    const char* getDisplayName() override { return m_displayName.c_str(); }

    void registerEvent(int32_t, std::shared_ptr<QVI::IEventListener>, void*) override { refuse(); }
    void unregisterEvent(int32_t, std::shared_ptr<QVI::IEventListener>) override { refuse(); }
    void getEventData(int32_t, void**) override { refuse(); }
    uint32_t getModuleLevel() override { return QVI::QVI_DEVICE_MODULE; }
    std::string getName() override { return m_displayName; }
    // Not refused but empty: code that goes on to use the manager must cope with a null pointer.
    std::shared_ptr<QVI::FeatureManagerInterface> getFeatureManager() override { return {}; }
    uint64_t nativeHandle() override { return 0; }
    void open(uint32_t, uint32_t) override { refuse(); }
    void close() override { refuse(); }
    void unsupportedOperation() override { refuse(); }
    bool isOpen() override { return false; }
    QVI::DeviceInfo& getDeviceInfo(QVI::DeviceInfo& info) override { return info; }
    void startAcquisition(QVI::qviAcquisitionMode) override { refuse(); }
    void stopAcquisition() override { refuse(); }
    void abortAcquisition() override { refuse(); }
    uint32_t getNumDataStreams() override { return 0; }
    std::vector<QVI::DataStreamInfo> getDataStreamInfos() override { return {}; }
    std::unique_ptr<QVI::DataStreamInterface> openDataStream(uint32_t) override { return {}; }
    void readMemory(uint64_t, void*, uint32_t*) override { refuse(); }
    void writeMemory(uint64_t, const void*, uint32_t) override { refuse(); }
    void readRegister(uint32_t, void*) override { refuse(); }
    void writeRegister(uint32_t, const void*) override { refuse(); }

private:
    // Throwing makes an unexpected use of the camera visible: the exception leaves the code under
    // test and fails the test, where a silent default would let it pass.
    [[noreturn]] static void refuse() { throw QVI::NotImplementedException("not a camera of this test"); }

    std::string m_displayName;
};

// Named as the transport names a discovered camera: vendor, model, [id][serial number].
std::shared_ptr<QVI::CameraInterface> cameraNamed(const std::string& model)
{
    // For cam0 this gives "V cam0 [cam0][S]", the text the cases below expect in the list and as
    // the chosen name.
    return std::make_shared<NamedCamera>("V " + model + " [" + model + "][S]");
}

TEST(RtSourceAdapterChoice, TypedAnswersAndEndOfInput)
{
    struct Case {
        std::size_t adapters;
        std::string keys; // end of input follows
        std::vector<std::string> chosen;
        std::vector<std::string> messages;
        bool prompted;
    };
    // In the second case 0 is taken, the second 0 is a duplicate, 5 is out of range and the empty
    // answer takes the default -1, which ends the choice. In the third, -1 ends it before the
    // waiting 1 is read as an answer, and the result keeps the typed order, NET2 before NET0. A
    // single adapter is taken without a question.
    const Case cases[] = {
        {1, "", {"NET0"}, {}, false},
        {2, "0\r0\r5\r\r", {"NET0"}, {"Device already chosen!", "Device not available!"}, true},
        {3, "2\r0\r-1\r1\r", {"NET2", "NET0"}, {}, true},
        {2, "1\r", {"NET1"}, {}, true},      // the typist leaves: the default -1 ends the choice
        {2, "", {}, {}, true},               // no input at all chooses nothing
        {2, "1\b0\r\r", {"NET0"}, {}, true}, // Backspace edits the answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ConsoleTestInput keys;
        keys.type(c.keys);
        // Closing after typing lets the typed answers be read first; a further prompt then meets
        // the end of input instead of waiting for a key.
        keys.closeInput();
        std::vector<QVI::NetworkAdapterInfo> chosen;
        // Starts at a value other than the expected 0, so success has to come from the call
        // itself.
        int result = 1;
        const auto console =
            TestSupport::captureConsole([&] { result = selectAdapters(adapterRecords(c.adapters), chosen); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(namesOf(chosen), c.chosen);
        for (const auto& message : c.messages) {
            EXPECT_THAT(console.out, HasSubstr(message + "\n"));
        }
        if (c.prompted) {
            // The prompted cases have at least two adapters, so these two list lines hold for each
            // of them.
            EXPECT_THAT(console.out, HasSubstr("0: NET0\n1: NET1\n"));
            EXPECT_THAT(console.out, HasSubstr("Select an adapter to open (finish with -1): [-1] "));
        } else {
            EXPECT_EQ(console.out, "");
        }
    }
}

TEST(RtSourceCameraChoice, TypedAnswersAndEndOfInput)
{
    struct Case {
        std::size_t cameras;
        std::string keys;
        int result;
        std::string chosen; // display name, empty when none
        bool prompted;
    };
    // Here -1 does not end a choice as it does for adapters: it is an index out of range, like 2
    // with two cameras, and both give the not-found code. In "12\b\r" Backspace removes the 2 and
    // leaves 1, hence cam1.
    const Case cases[] = {
        {1, "", 0, "V cam0 [cam0][S]", false},
        {3, "2\r", 0, "V cam2 [cam2][S]", true},
        {3, "12\b\r", 0, "V cam1 [cam1][S]", true},
        {3, "", 0, "V cam0 [cam0][S]", true}, // end of input takes the first camera
        {2, "2\r", QVI_ERR_NOT_FOUND, "", true},
        {2, "-1\r", QVI_ERR_NOT_FOUND, "", true},
        {0, "", QVI_ERR_NOT_FOUND, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cameras << " cameras, keys " << c.keys);
        std::vector<std::shared_ptr<QVI::CameraInterface>> devices;
        for (std::size_t i = 0; i < c.cameras; ++i) {
            devices.push_back(cameraNamed("cam" + std::to_string(i)));
        }
        ConsoleTestInput keys;
        keys.type(c.keys);
        keys.closeInput();
        std::shared_ptr<QVI::CameraInterface> chosen;
        int result = 1;
        const auto console = TestSupport::captureConsole([&] { result = chooseCamera(devices, chosen); });
        EXPECT_EQ(result, c.result);
        // A failed choice must leave the caller's pointer null, not only return the code.
        if (c.chosen.empty()) {
            EXPECT_EQ(chosen, nullptr);
        } else {
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(chosen->getDisplayName(), c.chosen);
        }
        // Compares both ways: the prompt must appear when expected and be absent with one camera
        // or none.
        EXPECT_EQ(console.out.find("Select camera: ") != std::string::npos, c.prompted);
        if (c.cameras == 0) {
            EXPECT_EQ(console.out, "No acquisition device found!\n");
        } else {
            EXPECT_THAT(console.out, HasSubstr("\nThe following cameras have been found:\n0: V cam0 [cam0][S]\n"));
        }
        // Without cameras the exact comparison above already rules this message out.
        if (c.result != 0 && c.cameras != 0) {
            EXPECT_THAT(console.out, HasSubstr("Device not available!\n"));
        }
    }
}

TEST(RtSourceCameraChoice, ACameraThatMakesNoStreamsOfAChosenBufferCountIsNotSwept)
{
    // Any call on the camera would throw out of the loop: it is refused before the first.
    NamedCamera camera("V cam0 [cam0][S]");
    LegacyParameters parameters;
    QV::Console::ConsoleWriter console;
    EXPECT_EQ(kitharaAcquisitionLoop(&camera, &parameters, console), -1);
    // A null camera gets the same -1 as an unsuitable one.
    EXPECT_EQ(kitharaAcquisitionLoop(nullptr, &parameters, console), -1);
}

TEST(RtSourceNames, CaseBlindContainment)
{
    struct Case {
        const char* haystack;
        const char* needle;
        bool found;
    };
    // An empty needle is found in "abc" but not in an empty text. "AmiKo" matches "mik" in the
    // middle of the word, while the blank in "quar vel" breaks the match.
    const Case cases[] = {
        {"QuarVel LS256 [x][y]", "quarvel", true},
        {"QUARVEL", "quarvel", true},
        {"quar vel", "quarvel", false},
        {"abc", "", true},
        {"", "", false},
        {"mi", "mik", false},
        {"AmiKo Fast64", "mik", true},
        {"Mirel Area32", "mik", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(containsNoCase(c.haystack, c.needle), c.found) << c.haystack << " / " << c.needle;
    }
    EXPECT_TRUE(isMikVendor("XMIKX"));
    EXPECT_FALSE(isMikVendor("Quarvel"));
}

class RtSourcePrepare : public RtSourceTest::RtSourceFixture {
protected:
    // Backend, adapter and camera open; released in reverse order by the test's end.
    void openCamera(RtSourceTest::CameraIndex camera)
    {
        // The simulated adapters must be set before the backend discovers them. This call sets up
        // one adapter that reaches one camera, hence the single device expected below.
        useAdapters(camera);
        m_backend = QVI::createGEVBackendKithara(0, 1, "", 0);
        m_backend->init();
        m_backend->discoverAdapters();
        m_backend->openInterface(m_interface, m_backend->getAdapterInfos());
        m_interface->open();
        m_interface->onDiscoverDevices(5, true);
        ASSERT_EQ(m_interface->getDevices().size(), 1u);
        m_device = m_interface->getDevices().front();
        m_device->open(2, 200);
    }

    void TearDown() override
    {
        // Camera first, then interface, then backend. The base class comes last because it checks
        // that the runtime is idle and no runtime object is left open, which holds only once all
        // three are released.
        if (m_device) {
            m_device->close();
        }
        m_device.reset();
        if (m_interface) {
            m_interface->close();
        }
        m_interface.reset();
        m_backend.reset();
        RtSourceFixture::TearDown();
    }

    int64_t packetSize()
    {
        // Stays 0 if the read stores nothing, which the expected size would not match.
        int64_t value = 0;
        m_device->getFeatureManager()->getInt("GevSCPSPacketSize", &value);
        return value;
    }

    // Declared in the order of opening, so that plain member destruction would also release the
    // camera before the interface and the backend.
    std::unique_ptr<QVI::GEVBackend> m_backend;
    std::shared_ptr<QVI::NetworkInterface> m_interface;
    std::shared_ptr<QVI::CameraInterface> m_device;
};

TEST_F(RtSourcePrepare, OrdersTheSweepLimitsTheExposureAndMaximisesThePacketSize)
{
    TestSupport::StdoutCapture capturedOut;
    openCamera(RtSourceTest::quarvelCamera);
    // Drops what opening the camera printed.
    capturedOut.take();
    struct Case {
        double start, stop, exposure;
        double wantStart, wantStop, wantExposure;
    };
    // The exposure limit is the lower line time less 2: 35 gives 33 and 50 gives 48. The second
    // case shows that ordering comes first, since measured against the given start of 110 an
    // exposure of 40 would have passed unchanged. A start of 35 stays although the camera's
    // minimum is 40; the preparation does not raise it.
    const Case cases[] = {
        {110.0, 35.0, 16.0, 35.0, 110.0, 16.0},
        {110.0, 35.0, 40.0, 35.0, 110.0, 33.0},
        {35.0, 110.0, 33.0, 35.0, 110.0, 33.0},
        {50.0, 50.0, 60.0, 50.0, 50.0, 48.0},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, so no value adjusted by an earlier preparation carries
        // over.
        LegacyParameters p;
        p.startLineTime = c.start;
        p.stopLineTime = c.stop;
        p.exposureTime = c.exposure;
        EXPECT_EQ(prepareLegacyTest(m_device, p), 0);
        EXPECT_EQ(p.startLineTime, c.wantStart);
        EXPECT_EQ(p.stopLineTime, c.wantStop);
        EXPECT_EQ(p.exposureTime, c.wantExposure);
    }
    // The simulated camera starts at 1500 with a maximum of 8000, so the preparation must have
    // raised it.
    EXPECT_EQ(packetSize(), 8000);
}

} // namespace
