// Network adapters and cameras of the simulated runtime, and feature access over KS_configCamera.
#include "RuntimeTestSupport.h"
#include "camsim/CameraConfig.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The size field has to be filled in, as opening an adapter with a size of 0 is refused with
// KSERROR_INVALID_PARAMETER.
KSAdapterConfig adapterConfig()
{
    KSAdapterConfig config{};
    config.structSize = sizeof(config);
    config.receiveQueueCount = 4;
    config.receiveBufferCount = 500;
    return config;
}

// Counts the index up until the call no longer answers KS_OK. Any error ends the list, so a
// failure shows up as a list that is too short.
std::vector<std::string> deviceNames()
{
    std::vector<std::string> names;
    char name[256];
    for (uint32_t i = 0; kernelEnumDevices("NET", "PCI", 0, i, name, 0) == KS_OK; ++i) {
        names.emplace_back(name);
    }
    return names;
}

// Works like deviceNames, for the cameras behind one adapter. The same info is filled again in
// each round, so the id is copied out before the next call.
std::vector<std::string> cameraIds(KSHandle adapter)
{
    std::vector<std::string> ids;
    KSCameraInfo info{};
    info.structSize = sizeof(info);
    for (uint32_t i = 0; kernelEnumCameras(adapter, i, &info, 0) == KS_OK; ++i) {
        ids.emplace_back(info.pCameraId);
    }
    return ids;
}

using KitharaAdapterTest = KitharaSession;

TEST_F(KitharaAdapterTest, DefaultsAreTwoKitharaAdaptersWithTheCameraOnTheFirst)
{
    const auto names = deviceNames();
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
        KSDeviceInfo info{};
        info.structSize = sizeof(info);
        ASSERT_EQ(kernelGetDeviceInfo(name.c_str(), &info, 0), KS_OK);
        // The texts are read at fixed byte offsets and not through the fields, so that a change of
        // the structure's layout makes the test fail.
        const auto* bytes = reinterpret_cast<const char*>(&info);
        EXPECT_NE(std::string(bytes + 244).find("Kithara"), std::string::npos);
        EXPECT_FALSE(std::string(bytes + 84).empty());
    }
    const KSAdapterConfig config = adapterConfig();
    KSHandle first = 0;
    KSHandle second = 0;
    ASSERT_EQ(kernelOpenNetworkAdapter(&first, names[0].c_str(), &config, 0), KS_OK);
    ASSERT_EQ(kernelOpenNetworkAdapter(&second, names[1].c_str(), &config, 0), KS_OK);
    // The one default camera is behind the first adapter only; an adapter without cameras gives an
    // empty list and no failure.
    EXPECT_EQ(cameraIds(first), std::vector<std::string>{"GEV-SIMA00001"});
    EXPECT_TRUE(cameraIds(second).empty());

    KSHandle again = 0;
    // An adapter opens once at a time, and the second open must fail while the first handle is
    // still held.
    EXPECT_EQ(kernelOpenNetworkAdapter(&again, names[0].c_str(), &config, 0), KSERROR_DEVICE_IN_USE);
    EXPECT_EQ(kernelOpenNetworkAdapter(&again, "no such adapter", &config, 0), KSERROR_NOT_FOUND);
    KSAdapterConfig unsized = config;
    unsized.structSize = 0;
    // The second adapter is already open, yet the answer is about the parameter: the size is
    // checked before the question of use.
    EXPECT_EQ(kernelOpenNetworkAdapter(&again, names[1].c_str(), &unsized, 0), KSERROR_INVALID_PARAMETER);
    char name[256];
    // With two adapters the indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(kernelEnumDevices("NET", "PCI", 0, 2, name, 0), KSERROR_NO_MORE_ITEMS);
    // A class that matches nothing answers like a list that has ended, not with an error of its
    // own.
    EXPECT_EQ(kernelEnumDevices("USB", "PCI", 0, 0, name, 0), KSERROR_NO_MORE_ITEMS);

    EXPECT_EQ(kernelCloseNetworkAdapter(first, 0), KS_OK);
    // Closing makes the handle invalid at once, so closing it twice is reported.
    EXPECT_EQ(kernelCloseNetworkAdapter(first, 0), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(kernelCloseNetworkAdapter(second, 0), KS_OK);
}

class KitharaCameraSetTest : public KitharaSession {
protected:
    void configure() override
    {
        using TestSupport::Camera;
        // Held in a member so that the set lives as long as the fixture, and in an optional
        // because it is built only here.
        m_cameras.emplace(TestSupport::CameraSet{Camera().name("M1").identifier("S9").vendor("Quarvel"),
                                                 Camera().name("L2").identifier("S10").profile("linescan")});
        // The numbers are positions in the camera set: eth0 reaches camera 1, which is S10, and
        // eth1 reaches camera 0, which is S9.
        KsSim::setAdapters({{"eth0", "first", "Kithara first", {1}}, {"eth1", "second", "", {0}}});
    }
    std::optional<TestSupport::CameraSetFile> m_cameras;
};

TEST_F(KitharaCameraSetTest, CamerasComeFromTheSetAndAVirtualAdapterReachesAllMembers)
{
    const KSAdapterConfig config = adapterConfig();
    KSHandle eth0 = 0;
    KSHandle eth1 = 0;
    KSHandle group = 0;
    ASSERT_EQ(kernelOpenNetworkAdapter(&eth0, "eth0", &config, 0), KS_OK);
    ASSERT_EQ(kernelOpenNetworkAdapter(&eth1, "eth1", &config, 0), KS_OK);
    // An invalid handle in place of a device makes the adapter virtual. It reaches no camera until
    // real adapters are added to it.
    ASSERT_EQ(KS_openNetworkAdapterEx(&group, KS_INVALID_HANDLE, &config, 0), KS_OK);
    EXPECT_TRUE(cameraIds(group).empty());
    ASSERT_EQ(KS_aggregateNetworkAdapter(group, eth1, 0), KS_OK);
    ASSERT_EQ(KS_aggregateNetworkAdapter(group, eth0, 0), KS_OK);
    EXPECT_EQ(KS_aggregateNetworkAdapter(eth0, eth1, 0), KSERROR_INVALID_PARAMETER) << "eth0 is not virtual";
    // The virtual adapter lists the cameras of both members. eth1 with S9 was added first, so this
    // order fits both the order of adding and that of the set.
    EXPECT_EQ(cameraIds(group), (std::vector<std::string>{"GEV-S9", "GEV-S10"}));

    KSCameraInfo info{};
    info.structSize = sizeof(info);
    ASSERT_EQ(kernelEnumCameras(eth1, 0, &info, 0), KS_OK);
    const auto* bytes = reinterpret_cast<const char*>(&info);
    // The four texts are 80 bytes apart and start after the first four bytes: 4, 84, 164 and 244.
    // Reading them by offset checks the layout as well as the content.
    EXPECT_STREQ(bytes + 4, "GEV-S9");
    EXPECT_STREQ(bytes + 84, "M1");
    EXPECT_STREQ(bytes + 164, "Quarvel");
    EXPECT_STREQ(bytes + 244, "S9");
    // The size must be right for each call; a structure that was filled before is refused once its
    // size is 0.
    info.structSize = 0;
    EXPECT_EQ(kernelEnumCameras(eth1, 0, &info, 0), KSERROR_INVALID_PARAMETER);

    KSIpConfig ip{0xCA01FEA9, 0x0000FFFF, 0};
    // The command is accepted on a virtual adapter too, but not without its data.
    EXPECT_EQ(KS_execNetworkCommand(group, KS_NETWORK_SET_IP_CONFIG, &ip, 0), KS_OK);
    EXPECT_EQ(KS_execNetworkCommand(group, KS_NETWORK_SET_IP_CONFIG, nullptr, 0), KSERROR_INVALID_PARAMETER);

    KSHandle camera = 0;
    ASSERT_EQ(KS_openCamera(&camera, group, "GEV-S10", 0), KS_OK);
    KSHandle twice = 0;
    // The camera was opened through the group, and still it is in use for eth0: the lock belongs
    // to the camera, not to the adapter it was opened through.
    EXPECT_EQ(KS_openCamera(&twice, eth0, "GEV-S10", 0), KSERROR_DEVICE_IN_USE);
    // For eth1 the camera does not exist, so the answer is not found although it is open
    // elsewhere.
    EXPECT_EQ(KS_openCamera(&twice, eth1, "GEV-S10", 0), KSERROR_NOT_FOUND) << "not behind eth1";
    EXPECT_EQ(kernelCloseCamera(camera, 0), KS_OK);
}

// A camera opened directly, for its features, registers and memory.
class KitharaCameraTest : public KitharaSession {
protected:
    void configure() override
    {
        CamSim::CameraConfig lineScan = CamSim::defaultCamera(CamSim::Profile::LineScan);
        // Exactly two formats, so that the tests below know the full list of entries and have a
        // format, BGRa8, that must be refused.
        lineScan.pixelFormats = {"Mono8", "RGB8"};
        KsSim::setCameras({lineScan});
    }
    void SetUp() override
    {
        KitharaSession::SetUp();
        const KSAdapterConfig config = adapterConfig();
        char name[256];
        ASSERT_EQ(kernelEnumDevices("NET", "PCI", 0, 0, name, 0), KS_OK);
        ASSERT_EQ(kernelOpenNetworkAdapter(&m_adapter, name, &config, 0), KS_OK);
        KSCameraInfo info{};
        info.structSize = sizeof(info);
        // The id is taken from the enumeration, so the fixture does not depend on what the default
        // camera is called.
        ASSERT_EQ(kernelEnumCameras(m_adapter, 0, &info, 0), KS_OK);
        ASSERT_EQ(KS_openCamera(&m_camera, m_adapter, info.pCameraId, 0), KS_OK);
    }
    // The size is checked against the feature's type: 8 bytes for an integer or a float, 4 for a
    // type query. For texts it is the length of the buffer. The index matters for enumeration
    // entries.
    KSError config(uint32_t command, const char* name, void* data, uint32_t size, uint32_t index = 0)
    {
        return KS_configCamera(m_camera, command, name, index, data, size, 0);
    }
    KSHandle m_adapter = 0;
    KSHandle m_camera = 0;
};

TEST_F(KitharaCameraTest, FeatureTypesAndLimits)
{
    struct Case {
        const char* name;
        int32_t type;
    };
    // One feature for each of four types; the name goes into the message because the same line
    // checks them all.
    for (const Case& c :
         {Case{"Width", KS_CAMERA_FEATURE_INTEGER}, Case{"AcquisitionLineTime", KS_CAMERA_FEATURE_FLOAT},
          Case{"PixelFormat", KS_CAMERA_FEATURE_ENUMERATION}, Case{"DeviceModelName", KS_CAMERA_FEATURE_STRING}}) {
        int32_t type = 0;
        EXPECT_EQ(config(KS_CAMERA_CONFIG_TYPE, c.name, &type, sizeof(type)), KS_OK) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    int64_t value = 0;
    int64_t min = 0;
    int64_t max = 0;
    int64_t inc = 0;
    ASSERT_EQ(config(KS_CAMERA_CONFIG_GET, "GevSCPSPacketSize", &value, 8), KS_OK);
    ASSERT_EQ(config(KS_CAMERA_CONFIG_MIN, "GevSCPSPacketSize", &min, 8), KS_OK);
    ASSERT_EQ(config(KS_CAMERA_CONFIG_MAX, "GevSCPSPacketSize", &max, 8), KS_OK);
    ASSERT_EQ(config(KS_CAMERA_CONFIG_INC, "GevSCPSPacketSize", &inc, 8), KS_OK);
    EXPECT_EQ(value, 1500);
    EXPECT_EQ(min, 576);
    EXPECT_EQ(max, 9000);
    // The step's exact value is left open; it only has to be usable as one, so at least 1.
    EXPECT_GE(inc, 1);
    double lineMin = 0.0;
    ASSERT_EQ(config(KS_CAMERA_CONFIG_MIN, "AcquisitionLineTime", &lineMin, 8), KS_OK);
    EXPECT_GT(lineMin, 0.0);
    // An enumeration has no minimum. That is reported as a wrong type, while an unknown name has a
    // code of its own.
    EXPECT_EQ(config(KS_CAMERA_CONFIG_MIN, "PixelFormat", &min, 8), KSERROR_WRONG_TYPE);
    EXPECT_EQ(config(KS_CAMERA_CONFIG_TYPE, "NoSuchFeature", &min, 4), KSERROR_FEATURE_NOT_FOUND);
}

TEST_F(KitharaCameraTest, SetAndGetByTypeRefusingBadValues)
{
    int64_t width = 512;
    EXPECT_EQ(config(KS_CAMERA_CONFIG_SET, "Width", &width, 8), KS_OK);
    // Cleared first, so that the 512 checked below can only come from the camera.
    width = 0;
    ASSERT_EQ(config(KS_CAMERA_CONFIG_GET, "Width", &width, 8), KS_OK);
    EXPECT_EQ(width, 512);
    // 1 << 20 is 1048576, far more than the camera's widest line.
    int64_t tooWide = 1 << 20;
    EXPECT_EQ(config(KS_CAMERA_CONFIG_SET, "Width", &tooWide, 8), KSERROR_BAD_VALUE) << "refused, not clamped";
    // An integer takes 8 bytes; a buffer of 4 is refused and not filled with half of the value.
    EXPECT_EQ(config(KS_CAMERA_CONFIG_GET, "Width", &width, 4), KSERROR_WRONG_TYPE);

    double lineTime = 200.0;
    EXPECT_EQ(config(KS_CAMERA_CONFIG_SET, "AcquisitionLineTime", &lineTime, 8), KS_OK);
    lineTime = 0.0;
    ASSERT_EQ(config(KS_CAMERA_CONFIG_GET, "AcquisitionLineTime", &lineTime, 8), KS_OK);
    EXPECT_DOUBLE_EQ(lineTime, 200.0);

    char text[512];
    // The size counts the NUL, so four letters make 5. The cast is needed because config takes one
    // non-const pointer for reading and writing.
    EXPECT_EQ(config(KS_CAMERA_CONFIG_SET, "PixelFormat", const_cast<char*>("RGB8"), 5), KS_OK);
    ASSERT_EQ(config(KS_CAMERA_CONFIG_GET, "PixelFormat", text, sizeof(text)), KS_OK);
    EXPECT_STREQ(text, "RGB8");
    EXPECT_EQ(config(KS_CAMERA_CONFIG_SET, "PixelFormat", const_cast<char*>("BGRa8"), 6), KSERROR_BAD_VALUE);
    EXPECT_EQ(config(KS_CAMERA_CONFIG_SET, "PixelFormat", const_cast<char*>("Mono8"), 0), KS_OK)
        << "size 0: up to the NUL";
    // Three bytes cannot hold Mono8 and its NUL, which need six; the text is not cut short.
    EXPECT_EQ(config(KS_CAMERA_CONFIG_GET, "PixelFormat", text, 3), KSERROR_BUFFER_TOO_SMALL);
    // The model name can be read but not written, which is a different refusal from a bad value.
    EXPECT_EQ(config(KS_CAMERA_CONFIG_SET, "DeviceModelName", const_cast<char*>("x"), 0), KSERROR_ACCESS_DENIED);
    // Null data with size 0 is how a command would be run, and an integer feature does not accept
    // it.
    EXPECT_EQ(config(KS_CAMERA_CONFIG_SET, "Width", nullptr, 0), KSERROR_WRONG_TYPE) << "not a command";
}

TEST_F(KitharaCameraTest, EnumerationEntriesByIndexEndWithNoMoreItems)
{
    std::vector<std::string> entries;
    char text[256];
    uint32_t index = 0;
    KSError error = KS_OK;
    // The error is kept so that the check after the loop can tell the regular end of the list from
    // a failure that merely stopped it.
    while ((error = config(KS_CAMERA_CONFIG_ENUM_ENTRY, "PixelFormat", text, sizeof(text), index)) == KS_OK) {
        entries.emplace_back(text);
        ++index;
    }
    EXPECT_EQ(error, KSERROR_NO_MORE_ITEMS);
    EXPECT_EQ(entries, (std::vector<std::string>{"Mono8", "RGB8"}));
}

TEST_F(KitharaCameraTest, RegistersMemoryAndStreamConfiguration)
{
    uint32_t packetSize = 0;
    // The register holds the same 1500 that the GevSCPSPacketSize feature reports.
    ASSERT_EQ(kernelCameraCommand(m_camera, KS_CAMERA_READ_REGISTER, 0x0D04, &packetSize, nullptr, 0), KS_OK);
    EXPECT_EQ(packetSize, 1500u);
    const uint32_t written = 0x1234;
    ASSERT_EQ(
        kernelCameraCommand(m_camera, KS_CAMERA_WRITE_REGISTER, 0x0D04, const_cast<uint32_t*>(&written), nullptr, 0),
        KS_OK);
    ASSERT_EQ(kernelCameraCommand(m_camera, KS_CAMERA_READ_REGISTER, 0x0D04, &packetSize, nullptr, 0), KS_OK);
    EXPECT_EQ(packetSize, 0x1234u);
    // 0x0D05 is one byte past a four-byte boundary, and the read is refused instead of being
    // rounded down.
    EXPECT_EQ(kernelCameraCommand(m_camera, KS_CAMERA_READ_REGISTER, 0x0D05, &packetSize, nullptr, 0),
              KSERROR_INVALID_PARAMETER);

    char vendor[32] = {};
    const uint64_t address = 0x0048;
    // The address is passed by pointer, which is why a null address can be told apart from address
    // 0 further down.
    ASSERT_EQ(kernelReadCameraMemory(m_camera, &address, vendor, sizeof(vendor), 0), KS_OK);
    EXPECT_STREQ(vendor, "Mirel");
    // From 0xFFFC only 4 bytes are left before 0x10000. A read of 8 crosses that end and is
    // refused as a whole.
    const uint64_t beyond = 0x10000 - 4;
    EXPECT_EQ(kernelReadCameraMemory(m_camera, &beyond, vendor, 8, 0), KSERROR_INVALID_PARAMETER);
    EXPECT_EQ(kernelReadCameraMemory(m_camera, nullptr, vendor, 8, 0), KSERROR_INVALID_PARAMETER);

    // The record starts with its own size: four 32-bit values make 16 bytes, the same number that
    // is passed as the length.
    uint32_t record[4] = {16, 0, 0, 0};
    uint32_t length = 16;
    ASSERT_EQ(kernelCameraCommand(m_camera, KS_CAMERA_GET_CONFIG, 0, record, &length, KSF_CAMERA_STREAM_CONFIG), KS_OK);
    const uint32_t timeout = record[3];
    // Only this value changes. The record was read first, so the others go back as the camera gave
    // them.
    record[3] *= 5;
    ASSERT_EQ(kernelCameraCommand(m_camera, KS_CAMERA_SET_CONFIG, 0, record, &length, KSF_CAMERA_STREAM_CONFIG), KS_OK);
    ASSERT_EQ(kernelCameraCommand(m_camera, KS_CAMERA_GET_CONFIG, 0, record, &length, KSF_CAMERA_STREAM_CONFIG), KS_OK);
    EXPECT_EQ(record[3], timeout * 5);
}

TEST_F(KitharaCameraTest, AClosedCameraAnswersInvalidHandle)
{
    ASSERT_EQ(kernelCloseCamera(m_camera, 0), KS_OK);
    int64_t width = 0;
    // m_camera still holds the old number after the close; the runtime has to recognise that it no
    // longer names a camera.
    EXPECT_EQ(config(KS_CAMERA_CONFIG_GET, "Width", &width, 8), KSERROR_INVALID_HANDLE);
    EXPECT_EQ(KS_startCameraAcquisition(m_camera, KS_CAMERA_CONTINUOUS, 0), KSERROR_INVALID_HANDLE);
}

} // namespace
