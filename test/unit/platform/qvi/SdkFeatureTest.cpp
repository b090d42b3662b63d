// Camera and stream features through the SDK's feature functions.
#include "SdkTestSupport.h"
#include "pixel_formats/PixelFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using QviTest::openCamera;
using QviTest::SdkSession;
using QviTest::TempDir;
using TestSupport::Camera;

// Reads and writes camera features through the SDK's typed get and set functions and checks the
// values, limits and refusal codes. A test first calls open, optionally with a camera set that
// changes the simulated camera; this fills the device handle that the helpers and the direct SDK
// calls share. Until then the handle is 0 and no feature can be reached. Most checks write a value
// and read it, or one derived from it, back through a second call.
class QviFeature : public testing::Test {
protected:
    // The ASSERT macros need a function that returns void. On failure they leave only open, not
    // the test that called it. Without an argument the camera set is empty and the default camera
    // is opened.
    void open(const TestSupport::CameraSet& cameras = {})
    {
        ASSERT_EQ(m_sdk.status(), QVI_ERR_SUCCESS);
        m_device = openCamera(m_dir, cameras);
        ASSERT_NE(m_device, 0u);
    }

    // The expected status is a parameter so that the same helper can check that a feature is
    // absent. The record starts zeroed, and its fields mean something only when the read
    // succeeded.
    std::unique_ptr<qviFeatureParameter> parameter(const char* name, qviErr expected = QVI_ERR_SUCCESS)
    {
        auto record = std::make_unique<qviFeatureParameter>();
        EXPECT_EQ(qviGetFeatureParameter(m_device, name, record.get(), QVI_MODULE_DEVICE), expected) << name;
        return record;
    }

    std::vector<std::string> entries(const char* name)
    {
        uint32_t count = 0;
        EXPECT_EQ(qviGetFeatureEnumEntryCount(m_device, name, &count, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
        std::vector<std::string> names;
        // One record serves all entries; its name is copied into a string before the next call
        // overwrites it.
        auto entry = std::make_unique<qviEnumValue>();
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(qviGetFeatureEnumEntryByIndex(m_device, name, i, entry.get(), QVI_MODULE_DEVICE),
                      QVI_ERR_SUCCESS);
            names.emplace_back(entry->entryName);
        }
        return names;
    }

    // Declared first, so the SDK session starts before the other members are built and ends after
    // the directory is removed.
    SdkSession m_sdk;
    TempDir m_dir;
    uint64_t m_device = 0;
};

TEST_F(QviFeature, DefaultCameraAnswersEveryFeatureOfTheSdkPath)
{
    open();
    struct Expected {
        const char* name;
        int32_t type;
    };
    const Expected features[] = {
        {"Width", QVI_FEATURE_TYPE_INT},
        {"Height", QVI_FEATURE_TYPE_INT},
        {"PixelFormat", QVI_FEATURE_TYPE_ENUM},
        {"PayloadSize", QVI_FEATURE_TYPE_INT},
        {"ExposureTime", QVI_FEATURE_TYPE_FLOAT},
        {"AcquisitionFrameRate", QVI_FEATURE_TYPE_FLOAT},
        {"GevSCPSPacketSize", QVI_FEATURE_TYPE_INT},
        {"GevHeartbeatTimeout", QVI_FEATURE_TYPE_INT},
        {"TestPattern", QVI_FEATURE_TYPE_ENUM},
        {"ImageCalibrationMode", QVI_FEATURE_TYPE_ENUM},
        {"ImageCalibrationLineDistance", QVI_FEATURE_TYPE_FLOAT},
        {"InfoBlockMode", QVI_FEATURE_TYPE_ENUM},
        {"UserSetSelector", QVI_FEATURE_TYPE_ENUM},
        {"DeviceFPGAVersion", QVI_FEATURE_TYPE_STRING},
        {"DeviceFirmwareVersion", QVI_FEATURE_TYPE_STRING},
        {"DevicePackageVersion", QVI_FEATURE_TYPE_STRING},
        {"DeviceSensorFileVersion", QVI_FEATURE_TYPE_STRING},
        {"DevicePackageConsistency", QVI_FEATURE_TYPE_BOOL},
    };
    // The type is compared as well as the presence, since the typed calls refuse a feature of
    // another type.
    for (const auto& expected : features) {
        EXPECT_EQ(parameter(expected.name)->type, expected.type) << expected.name;
    }
    // The area profile has no line time.
    for (const char* name : {"AcquisitionLineTime", "AcquisitionLineTimeMin", "AcquisitionLineRate"}) {
        parameter(name, QVI_ERR_NOT_FOUND);
    }
    // The whole list is compared, so the order of the entries counts too. The enumerations below
    // are only searched for the entries that matter.
    EXPECT_EQ(entries("TestPattern"),
              (std::vector<std::string>{"Off", "GreyHorizontalRamp", "GreyHorizontalRampMoving"}));
    const auto calibration = entries("ImageCalibrationMode");
    EXPECT_NE(std::find(calibration.begin(), calibration.end(), "ImageCalibrationModeDSNU"), calibration.end());
    EXPECT_NE(std::find(calibration.begin(), calibration.end(), "OFF"), calibration.end());
    const auto infoBlock = entries("InfoBlockMode");
    EXPECT_NE(std::find(infoBlock.begin(), infoBlock.end(), "Off"), infoBlock.end());
    EXPECT_FALSE(entries("UserSetSelector").empty());

    char text[QVI_STRING_BUFFER_SIZE] = {};
    // The size goes in as the buffer's capacity and comes back as the length used, including the
    // terminating null.
    uint64_t size = sizeof text;
    EXPECT_EQ(qviGetFeatureString(m_device, "DeviceFirmwareVersion", text, &size, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    EXPECT_EQ(size, std::strlen(text) + 1);
    EXPECT_GT(std::strlen(text), 0u);
}

TEST_F(QviFeature, GeometryAndPixelFormatSetThePayload)
{
    open();
    EXPECT_EQ(qviSetFeatureInt(m_device, "Width", 512, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviSetFeatureInt(m_device, "Height", 1024, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviSetFeatureEnum(m_device, "PixelFormat", "RGB8", QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    int64_t value = 0;
    // Reading an enumeration as an integer gives the numeric code of its entry, here the PFNC
    // value.
    EXPECT_EQ(qviGetFeatureInt(m_device, "PixelFormat", &value, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    EXPECT_EQ(value, QV::Pfnc::RGB8);
    EXPECT_EQ(qviGetFeatureInt(m_device, "PayloadSize", &value, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    // The payload follows from width, height and bytes per pixel: 512 * 1024 * 3 = 1572864 for
    // RGB8. Switching to Mono16 changes it to 512 * 1024 * 2 = 1048576 without any write to
    // PayloadSize, which is read-only.
    EXPECT_EQ(value, 512 * 1024 * 3);
    auto current = std::make_unique<qviEnumValue>();
    EXPECT_EQ(qviGetFeatureEnum(m_device, "PixelFormat", current.get(), QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    EXPECT_STREQ(current->entryName, "RGB8");
    EXPECT_STREQ(current->displayText, "RGB8");
    EXPECT_EQ(qviSetFeatureEnum(m_device, "PixelFormat", "Mono16", QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    EXPECT_EQ(qviGetFeatureInt(m_device, "PayloadSize", &value, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    EXPECT_EQ(value, 512 * 1024 * 2);
}

TEST_F(QviFeature, PacketSizeCanBeRaisedToItsMaximum)
{
    open();
    const auto before = parameter("GevSCPSPacketSize");
    // Makes sure that the write below really raises the value; at the maximum already, the test
    // would prove nothing.
    ASSERT_LT(before->valueInt, before->maximumInt);
    EXPECT_EQ(qviSetFeatureInt(m_device, "GevSCPSPacketSize", before->maximumInt, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    // Reads a new record, because the one in before is a snapshot that a write does not update.
    EXPECT_EQ(parameter("GevSCPSPacketSize")->valueInt, before->maximumInt);
}

TEST_F(QviFeature, AreaSweepSetsExposureFrom100000To200000)
{
    open();
    const auto exposure = parameter("ExposureTime");
    EXPECT_GT(exposure->valueFlt, exposure->minimumFlt);
    // Starting at the minimum means that the first step of the sweep has to change the value.
    EXPECT_EQ(qviSetFeatureFloat(m_device, "ExposureTime", exposure->minimumFlt, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
    for (double time : {100000.0, 150000.0, 200000.0}) {
        // An area camera has neither line time nor line rate. Both writes must fail as "not
        // found", which is how a caller can tell that it has to set the exposure instead.
        EXPECT_EQ(qviSetFeatureFloat(m_device, "AcquisitionLineTime", time, QVI_MODULE_DEVICE), QVI_ERR_NOT_FOUND);
        // The rate matches the time in microseconds: 100000 gives 1e6 / 100000 = 10 per second.
        EXPECT_EQ(qviSetFeatureFloat(m_device, "AcquisitionLineRate", 1e6 / time, QVI_MODULE_DEVICE),
                  QVI_ERR_NOT_FOUND);
        EXPECT_EQ(qviSetFeatureFloat(m_device, "ExposureTime", time, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
        double readBack = 0.0;
        EXPECT_EQ(qviGetFeatureFloat(m_device, "ExposureTime", &readBack, QVI_MODULE_DEVICE), QVI_ERR_SUCCESS);
        // The comparison is exact: these exposure times must be stored without rounding.
        EXPECT_EQ(readBack, time);
    }
}

TEST_F(QviFeature, RefusalsAnswerTheirStatusAndChangeNothing)
{
    open();
    struct Case {
        const char* what;
        std::function<qviErr()> call;
        qviErr expected;
    };
    const uint64_t d = m_device;
    int64_t i = 0;
    double f = 0.0;
    // The codes separate the causes. A number outside the range or off the increment is an invalid
    // value, while an unknown entry, a wrong type or a null pointer is an invalid parameter.
    // Handle 0 answers "not found", but an unknown handle other than 0 is an invalid handle. The
    // lambdas refer to d, i and f, which therefore have to be declared before the table and
    // outlive it.
    const std::vector<Case> cases = {
        {"unknown feature", [&] { return qviGetFeatureInt(d, "NoSuchFeature", &i, 3); }, QVI_ERR_NOT_FOUND},
        {"unknown feature write", [&] { return qviSetFeatureFloat(d, "NoSuchFeature", 1.0, 3); }, QVI_ERR_NOT_FOUND},
        {"width above maximum", [&] { return qviSetFeatureInt(d, "Width", 1 << 20, 3); }, QVI_ERR_INVALID_VALUE},
        {"width off increment", [&] { return qviSetFeatureInt(d, "Width", 513, 3); }, QVI_ERR_INVALID_VALUE},
        {"exposure below minimum", [&] { return qviSetFeatureFloat(d, "ExposureTime", 0.5, 3); },
         QVI_ERR_INVALID_VALUE},
        {"exposure NaN", [&] { return qviSetFeatureFloat(d, "ExposureTime", std::nan(""), 3); }, QVI_ERR_INVALID_VALUE},
        {"not an entry", [&] { return qviSetFeatureEnum(d, "PixelFormat", "Mono9", 3); }, QVI_ERR_INVALID_PARAMETER},
        {"read-only", [&] { return qviSetFeatureInt(d, "PayloadSize", 16, 3); }, QVI_ERR_NO_ACCESS},
        {"wrong type", [&] { return qviSetFeatureInt(d, "ExposureTime", 100, 3); }, QVI_ERR_INVALID_PARAMETER},
        {"float of a text", [&] { return qviGetFeatureFloat(d, "DeviceFPGAVersion", &f, 3); },
         QVI_ERR_INVALID_PARAMETER},
        {"bad handle", [&] { return qviGetFeatureInt(d + 99, "Width", &i, 3); }, QVI_ERR_INVALID_HANDLE},
        {"handle 0", [&] { return qviSetFeatureEnum(0, "UserSetSelector", "", 3); }, QVI_ERR_NOT_FOUND},
        {"device as stream", [&] { return qviGetFeatureInt(d, "Width", &i, 5); }, QVI_ERR_INVALID_HANDLE},
        {"unknown module", [&] { return qviGetFeatureInt(d, "Width", &i, 7); }, QVI_ERR_INVALID_PARAMETER},
        {"null name", [&] { return qviGetFeatureInt(d, nullptr, &i, 3); }, QVI_ERR_INVALID_PARAMETER},
        {"null value", [&] { return qviGetFeatureInt(d, "Width", nullptr, 3); }, QVI_ERR_INVALID_PARAMETER},
        {"null entry", [&] { return qviSetFeatureEnum(d, "PixelFormat", nullptr, 3); }, QVI_ERR_INVALID_PARAMETER},
        {"entry index",
         [&] {
             // The default camera's TestPattern has three entries, so index 99 is far past the
             // end.
             auto e = std::make_unique<qviEnumValue>();
             return qviGetFeatureEnumEntryByIndex(d, "TestPattern", 99, e.get(), 3);
         },
         QVI_ERR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.what;
    }
    // Width was refused twice above, with 1 << 20 = 1048576 and with 513, and must still hold its
    // default of 1024.
    EXPECT_EQ(qviGetFeatureInt(d, "Width", &i, 3), QVI_ERR_SUCCESS);
    EXPECT_EQ(i, 1024) << "a refused write leaves the value";
}

TEST_F(QviFeature, StringBufferTooSmallReportsTheSizeNeeded)
{
    open(Camera().set("firmware_version", "12.34.56"));
    // Filled without a terminating null, so it must not be read as a string after the failed call.
    char text[4] = {'x', 'x', 'x', 'x'};
    uint64_t size = sizeof text;
    EXPECT_EQ(qviGetFeatureString(m_device, "DeviceFirmwareVersion", text, &size, 3), QVI_ERR_WRONG_BUFFER_SIZE);
    // The text has 8 characters and the terminating null makes 9, so the failed call tells the
    // caller how large a buffer to bring.
    EXPECT_EQ(size, 9u);
    char fits[9] = {};
    // The call overwrites size, so the capacity is set again before each use. A buffer of exactly
    // the reported size is enough.
    size = sizeof fits;
    EXPECT_EQ(qviGetFeatureString(m_device, "DeviceFirmwareVersion", fits, &size, 3), QVI_ERR_SUCCESS);
    EXPECT_STREQ(fits, "12.34.56");
}

TEST_F(QviFeature, CameraSetLeavesOutAndRefusesFeatures)
{
    // An omitted feature behaves as if the camera had never had it: reads answer "not found". A
    // refused write keeps the feature but fails with the code given here; -112 comes back as "no
    // access" and -101 as "invalid state".
    open(Camera()
             .omit({"TestPattern", "UserSetSelector", "DeviceFPGAVersion"})
             .refuseWrite("InfoBlockMode", -112)
             .refuseWrite("ImageCalibrationMode", -101));
    auto record = std::make_unique<qviEnumValue>();
    // A fill value other than zero makes any write visible, even one that only clears the record.
    std::memset(record.get(), 0x5A, sizeof *record);
    EXPECT_EQ(qviGetFeatureEnum(m_device, "UserSetSelector", record.get(), 3), QVI_ERR_NOT_FOUND);
    EXPECT_EQ(record->entryName[0], 0x5A) << "a failed read leaves the record unwritten";
    parameter("TestPattern", QVI_ERR_NOT_FOUND);
    char text[QVI_STRING_BUFFER_SIZE] = {};
    uint64_t size = sizeof text;
    EXPECT_EQ(qviGetFeatureString(m_device, "DeviceFPGAVersion", text, &size, 3), QVI_ERR_NOT_FOUND);
    EXPECT_EQ(qviSetFeatureEnum(m_device, "InfoBlockMode", "Off", 3), QVI_ERR_NO_ACCESS);
    EXPECT_EQ(qviSetFeatureEnum(m_device, "ImageCalibrationMode", "OFF", 3), QVI_ERR_INVALID_STATE);
}

TEST_F(QviFeature, TestPatternWithoutRampsKeepsItsOtherEntries)
{
    // The feature itself stays, so asking for a missing ramp is an invalid parameter and not "not
    // found" as for an omitted feature.
    open(Camera().testPatterns({"Off"}));
    EXPECT_EQ(entries("TestPattern"), std::vector<std::string>{"Off"});
    EXPECT_EQ(qviSetFeatureEnum(m_device, "TestPattern", "GreyHorizontalRamp", 3), QVI_ERR_INVALID_PARAMETER);
}

TEST_F(QviFeature, LineScanLineTimeAndRateAreInverse)
{
    open(Camera().profile("linescan").lineTimeMin(20.0));
    const auto minimum = parameter("AcquisitionLineTimeMin");
    EXPECT_EQ(minimum->valueFlt, 20.0);
    // Time in microseconds and rate per second are two views of one setting, rate = 1e6 / time.
    // Writing 50 gives a rate of 20000, and writing the rate 10000 gives a time of 100.
    EXPECT_EQ(qviSetFeatureFloat(m_device, "AcquisitionLineTime", 50.0, 3), QVI_ERR_SUCCESS);
    double rate = 0.0;
    EXPECT_EQ(qviGetFeatureFloat(m_device, "AcquisitionLineRate", &rate, 3), QVI_ERR_SUCCESS);
    EXPECT_DOUBLE_EQ(rate, 20000.0);
    EXPECT_EQ(qviSetFeatureFloat(m_device, "AcquisitionLineRate", 10000.0, 3), QVI_ERR_SUCCESS);
    double time = 0.0;
    EXPECT_EQ(qviGetFeatureFloat(m_device, "AcquisitionLineTime", &time, 3), QVI_ERR_SUCCESS);
    EXPECT_DOUBLE_EQ(time, 100.0);
    // Both writes ask for 10 microseconds, the second as 1e6 / 100000, so both fall below the
    // minimum of 20 and are refused.
    EXPECT_EQ(qviSetFeatureFloat(m_device, "AcquisitionLineTime", 10.0, 3), QVI_ERR_INVALID_VALUE);
    EXPECT_EQ(qviSetFeatureFloat(m_device, "AcquisitionLineRate", 100000.0, 3), QVI_ERR_INVALID_VALUE);
}

TEST_F(QviFeature, FixedLineTimeCameraEndsEveryWriteAtItsValue)
{
    open(Camera().profile("linescan").lineTimeFixed(50.0));
    // Each proposal is accepted with success, whether below or above the fixed 50, yet the value
    // stays 50. Success alone does not tell a caller which line time is in effect; it has to read
    // it back.
    for (double proposed : {35.0, 100.0, 400.0}) {
        EXPECT_EQ(qviSetFeatureFloat(m_device, "AcquisitionLineTime", proposed, 3), QVI_ERR_SUCCESS);
        double time = 0.0;
        EXPECT_EQ(qviGetFeatureFloat(m_device, "AcquisitionLineTime", &time, 3), QVI_ERR_SUCCESS);
        EXPECT_EQ(time, 50.0);
    }
}

} // namespace
