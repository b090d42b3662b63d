// Producer discovery through qviDiscoverDevices, qviGetDeviceInfo and qviOpenDevice.
#include "SdkTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using QviTest::discover;
using QviTest::SdkSession;
using QviTest::TempDir;

// Runs the SDK's device discovery over temporary directories that hold small .cti files and checks
// which cameras come back, in what order and with what details. A test starts an SdkSession,
// prepares a search path and passes it to discover, whose result carries the status and the device
// records. Some tests go on to open a record with its own address, to show that it is usable and
// not just listed. A producer that is skipped leaves the status at success, so those tests read
// the report from captured stderr.
TEST(QviDiscovery, NoProducerFindsNoDevice)
{
    SdkSession sdk;
    TempDir dir;
    dir.write("readme.txt", "not a producer");
    // A directory without producers, an empty path and a missing directory are all answered alike:
    // success with an empty list, not an error.
    for (const std::string& path : {dir.path().string(), std::string(), std::string("/nonexistent/dir")}) {
        SCOPED_TRACE(path);
        const auto found = discover(path);
        EXPECT_EQ(found.status, QVI_ERR_SUCCESS);
        EXPECT_TRUE(found.devices.empty());
    }
    qviDeviceInfo info{};
    // With nothing discovered, index 0 is already out of range.
    EXPECT_EQ(qviGetDeviceInfo(0, &info), QVI_ERR_INVALID_PARAMETER);
}

TEST(QviDiscovery, EmptyProducerFileGivesTheDefaultCamera)
{
    SdkSession sdk;
    TempDir dir;
    // An empty file is a valid camera set in which every value takes its default. The file's stem
    // goes into the transport layer name, so Mirel.cti gives "Mirel GigE Vision Simulator", as
    // b.cti gives "b GigE Vision Simulator" in the order test.
    const auto producer = dir.write("Mirel.cti", "");
    const auto found = discover(dir.path().string());
    ASSERT_EQ(found.status, QVI_ERR_SUCCESS);
    ASSERT_EQ(found.devices.size(), 1u);
    const qviDeviceInfo& info = found.devices[0];
    EXPECT_STREQ(info.name, "SimCam A1024");
    EXPECT_STREQ(info.identifier, "SIMA00001");
    EXPECT_STREQ(info.tlName, "Mirel GigE Vision Simulator");
    // The record holds the resolved path, so the written path is made canonical before comparing.
    // Otherwise a link in the temporary directory's own path would make them differ.
    EXPECT_EQ(std::filesystem::path(info.producerPath), std::filesystem::canonical(producer));
    EXPECT_EQ(info.consistentSoftwarePackage, 1);

    uint64_t handle = 0;
    ASSERT_EQ(qviOpenDevice(&info, info.address, &handle, 200, 2), QVI_ERR_SUCCESS);
    EXPECT_NE(handle, 0u);
    // A device has one owner at a time: the second open is refused while the first handle is still
    // open.
    uint64_t second = 0;
    EXPECT_EQ(qviOpenDevice(&info, info.address, &second, 200, 2), QVI_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(qviCloseDevice(handle), QVI_ERR_SUCCESS);
    // A closed handle is dead, so closing it again is reported as an invalid handle rather than
    // passed over.
    EXPECT_EQ(qviCloseDevice(handle), QVI_ERR_INVALID_HANDLE);
}

TEST(QviDiscovery, ProducersInPathOrderThenNameOrder)
{
    SdkSession sdk;
    TempDir first;
    TempDir second;
    // b.cti is written before a, so the expected order cannot come from the order of creation.
    first.write("b.cti", "");
    TestSupport::writeProducer(
        first.path(),
        TestSupport::CameraSet{TestSupport::Camera().name("Left").identifier("L-1"),
                               TestSupport::Camera().name("Right").identifier("R-2").profile("linescan")}
            .tlName("Two Cameras TL"),
        "a");
    // Only the last extension counts. Were this empty file taken for a producer, it would add a
    // default camera and the count below would be 5.
    first.write("c.cti.bak", "");
    second.write("0.cti", "");
    // The directory named first in the path is listed first, and names are sorted within each
    // directory. That gives 0.cti, then the two cameras of a in the order they were written, then
    // b.cti: 1 + 2 + 1 = 4 devices.
    const std::string searchPath = second.path().string() + ":" + first.path().string();
    const auto found = discover(searchPath);
    ASSERT_EQ(found.status, QVI_ERR_SUCCESS);
    ASSERT_EQ(found.devices.size(), 4u);
    EXPECT_EQ(std::filesystem::path(found.devices[0].producerPath).filename(), "0.cti");
    EXPECT_STREQ(found.devices[1].name, "Left");
    EXPECT_STREQ(found.devices[1].identifier, "L-1");
    EXPECT_STREQ(found.devices[1].tlName, "Two Cameras TL");
    EXPECT_STREQ(found.devices[2].name, "Right");
    EXPECT_STREQ(found.devices[2].tlName, "Two Cameras TL");
    EXPECT_STREQ(found.devices[3].tlName, "b GigE Vision Simulator");

    // The direct SDK call takes its search path from this variable. The same path yields 4
    // devices, but a capacity of 2 cuts the list to 2 and still counts as success.
    QviTest::ScopedEnv env("GENICAM_GENTL64_PATH", searchPath);
    auto list = std::make_unique<qviDeviceList>();
    ASSERT_EQ(qviDiscoverDevices(list.get(), 2, 0, 0, true), QVI_ERR_SUCCESS) << "capacity limits the list";
    EXPECT_EQ(list->count, 2u);
}

TEST(QviDiscovery, BadCameraSetIsSkippedNamingFileAndKey)
{
    struct Case {
        const char* text;
        const char* key;
    };
    // The expected key is the path to the bad value, with cameras counted from 0: a wrong
    // pixel_format in the second camera is reported as camera[1].pixel_format. A misspelt key such
    // as widht is an error too, not ignored. Text that does not parse has no key, so the line is
    // named instead.
    const Case cases[] = {
        {"[[camera]]\nwidth = \"wide\"\n", "camera[0].width"},
        {"[[camera]]\nwidth = 100000\n", "camera[0].width"},
        {"[[camera]]\nprofile = \"round\"\n", "camera[0].profile"},
        {"[[camera]]\n[[camera]]\npixel_format = \"Mono9\"\n", "camera[1].pixel_format"},
        {"[[camera]]\nomit = [\"Colour\"]\n", "camera[0].omit"},
        {"[[camera]]\n[camera.faults]\npacket_error_rate = 2.0\n", "camera[0].faults.packet_error_rate"},
        {"[[camera]]\nwidht = 512\n", "camera[0].widht"},
        {"this is = = not toml", "line 1"},
    };
    SdkSession sdk;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        dir.write("Bad.cti", c.text);
        // The report is written during discovery, so the capture has to start before the call and
        // is taken right after it.
        TestSupport::StderrCapture capturedErr;
        const auto found = discover(dir.path().string());
        const std::string error = capturedErr.take();
        // A bad file costs only its own cameras; the call as a whole still succeeds.
        EXPECT_EQ(found.status, QVI_ERR_SUCCESS);
        EXPECT_TRUE(found.devices.empty());
        EXPECT_NE(error.find("Skipped GenTL producer"), std::string::npos) << error;
        EXPECT_NE(error.find("Bad.cti"), std::string::npos) << error;
        EXPECT_NE(error.find(c.key), std::string::npos) << error;
    }
}

TEST(QviDiscovery, ABinaryProducerIsSkippedAndTheOthersAreFound)
{
    SdkSession sdk;
    TempDir dir;
    // A real GenTL producer is a shared library, no camera-set text.
    const std::string binary("\x7f"
                             "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0\xff\xfe\x80",
                             23);
    // The length 23 is passed to the string because the data holds zero bytes, at which a plain C
    // string would end. The literal is split after \x7f because the E that follows is a hex digit
    // and would be read as part of the escape.
    dir.write("A_Real.cti", binary);
    // B_Sim sorts after A_Real, so the scan meets the unreadable producer first and has to carry
    // on past it.
    TestSupport::writeProducer(dir.path(), TestSupport::Camera().name("Good One"), "B_Sim");
    TestSupport::StderrCapture capturedErr;
    const auto found = discover(dir.path().string());
    const std::string error = capturedErr.take();
    ASSERT_EQ(found.status, QVI_ERR_SUCCESS);
    ASSERT_EQ(found.devices.size(), 1u);
    EXPECT_STREQ(found.devices[0].name, "Good One");
    EXPECT_EQ(std::filesystem::path(found.devices[0].producerPath).filename(), "B_Sim.cti");
    EXPECT_NE(error.find("Skipped GenTL producer"), std::string::npos) << error;
    EXPECT_NE(error.find("A_Real.cti"), std::string::npos) << error;
    // The report names the skipped file alone; the good producer must not appear in it.
    EXPECT_EQ(error.find("B_Sim.cti"), std::string::npos) << error;
    uint64_t handle = 0;
    EXPECT_EQ(qviOpenDevice(&found.devices[0], found.devices[0].address, &handle, 200, 2), QVI_ERR_SUCCESS);
}

TEST(QviDiscovery, EachDirectoryOfThePathIsScannedOnce)
{
    SdkSession sdk;
    TempDir dir;
    TempDir links;
    dir.write("Mirel.cti", "");
    const std::filesystem::path alias = links.path() / "alias";
    std::filesystem::create_directory_symlink(dir.path(), alias);
    const std::string d = dir.path().string();
    // One directory is spelt five times: plain, with a trailing slash, with "/.", through a
    // symbolic link and plain again. Comparing the strings would not be enough, since four of the
    // spellings differ; the entries have to be resolved before duplicates are dropped.
    const std::string searchPath = d + ":" + d + "/:" + d + "/.:" + alias.string() + ":" + d;
    const auto found = discover(searchPath);
    ASSERT_EQ(found.status, QVI_ERR_SUCCESS);
    ASSERT_EQ(found.devices.size(), 1u) << "one camera, however often the path names its directory";
    uint64_t handle = 0;
    EXPECT_EQ(qviOpenDevice(&found.devices[0], found.devices[0].address, &handle, 200, 2), QVI_ERR_SUCCESS);
}

// A producer that cannot be loaded is reported and skipped, whatever the cause; the others are
// still found.
TEST(QviDiscovery, UnloadableProducersAreReportedAndTheOthersFound)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make; // makes "A.cti" beside the good producer
        const char* reason;
    };
    // Each reason is matched as text, so the system's wording for a missing file and for a link
    // loop is part of what is expected.
    const Case cases[] = {
        {"a dangling link",
         [](const TempDir& dir) { std::filesystem::create_symlink(dir.path() / "gone.cti", dir.path() / "A.cti"); },
         "cannot be read (No such file or directory)"},
        {"a looping link",
         [](const TempDir& dir) { std::filesystem::create_symlink(dir.path() / "A.cti", dir.path() / "A.cti"); },
         "cannot be read (Too many levels of symbolic links)"},
        {"a file above the size limit",
         [](const TempDir& dir) {
             const auto file = dir.write("A.cti", "");
             // Resizing extends the file without writing its content. 32 << 20 is 33554432 bytes,
             // twice the limit of 16777216, and both numbers appear in the expected message.
             std::filesystem::resize_file(file, std::uintmax_t{32} << 20);
         },
         "33554432 bytes, more than the 16777216 bytes (16 MiB)"},
    };
    SdkSession sdk;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        // The good producer sorts after A.cti, so it is found only if the scan continues after the
        // failure.
        TestSupport::writeProducer(dir.path(), TestSupport::Camera().name("Good One"), "B");
        TestSupport::StderrCapture err;
        const auto found = discover(dir.path().string());
        const std::string error = err.take();
        ASSERT_EQ(found.status, QVI_ERR_SUCCESS);
        ASSERT_EQ(found.devices.size(), 1u);
        EXPECT_STREQ(found.devices[0].name, "Good One");
        const std::string producer = (dir.path() / "A.cti").string();
        // The path appears twice, once for the producer and once for the camera set. For the links
        // it is the path of the link itself, not of its target.
        EXPECT_NE(error.find("Skipped GenTL producer '" + producer + "': camera set '" + producer + "': " + c.reason),
                  std::string::npos)
            << error;
    }
}

TEST(QviDiscovery, CallsBeforeInitAndBadArgumentsAnswerAStatus)
{
    // Puts the SDK into the stopped state whatever ran before, so the next call really comes
    // before init. The result is left unchecked here because it is tested below.
    qviClose();
    auto list = std::make_unique<qviDeviceList>();
    EXPECT_EQ(qviDiscoverDevices(list.get(), QVI_MAX_DEVICES, 0, 0, true), QVI_ERR_NOT_INITIALIZED);
    EXPECT_EQ(qviClose(), QVI_ERR_SUCCESS) << "ending an SDK that was never started";
    SdkSession sdk;
    // SdkSession has already started the SDK, so this is the second start.
    EXPECT_EQ(qviInit(8, 0, 0), QVI_ERR_SUCCESS) << "starting twice";
    EXPECT_EQ(qviDiscoverDevices(nullptr, QVI_MAX_DEVICES, 0, 0, true), QVI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(qviGetDeviceInfo(0, nullptr), QVI_ERR_INVALID_PARAMETER);
    uint64_t handle = 0;
    EXPECT_EQ(qviOpenDevice(nullptr, nullptr, &handle, 200, 2), QVI_ERR_INVALID_PARAMETER);
    // A zeroed record is a valid argument that matches no device, hence "not found", whereas a
    // null record is an invalid parameter.
    qviDeviceInfo unknown{};
    EXPECT_EQ(qviOpenDevice(&unknown, unknown.address, &handle, 200, 2), QVI_ERR_NOT_FOUND);
    uint32_t v[5] = {};
    EXPECT_EQ(qviGetLibraryVersion(&v[0], &v[1], &v[2], &v[3], &v[4]), QVI_ERR_SUCCESS);
    EXPECT_EQ(v[0], 8u);
}

TEST(QviDiscovery, BuildPutsTheSimulatorProducerIntoTheRunDirectory)
{
    SdkSession sdk;
    // PTT_RUN_DIR is a macro that has to be defined when this is compiled. Exactly one device is
    // expected, so a further producer with a camera in that directory fails the test.
    const auto found = discover(PTT_RUN_DIR);
    ASSERT_EQ(found.status, QVI_ERR_SUCCESS);
    ASSERT_EQ(found.devices.size(), 1u);
    EXPECT_STREQ(found.devices[0].tlName, "Mirel GigE Vision Simulator");
    EXPECT_EQ(std::filesystem::path(found.devices[0].producerPath).filename(), "Mirel.cti");
}

} // namespace
