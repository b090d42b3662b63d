// The stand-ins when memory runs out inside a call: the call answers its out-of-memory status
// (no exception leaves a C-style entry point), and a producer too big for memory leaves the
// others to be found. A child process of the test runs under an address-space limit. A stream
// whose buffers do not fit in the memory the kernel states for the process (a memory cgroup,
// stated here by a fixture tree) fails to open with that status before it takes a page, and
// the measurement's step fails with its usual words.
#include "camsim/CameraSetSource.h"
#include "camsim/MemoryLimits.h"
#include "kithara/KsSim.h"
#include "performanceTestLib/SourceFactory.h"
#include "performanceTestTool/PerformanceToolRun.h"
#include "platform/qvi/SdkTestSupport.h"
#include "sphinx/SphinxSim.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"

#include <SphinxLib.h>
#include <ks.h>
#include <qvi.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space and report a failed allocation instead of
// throwing std::bad_alloc.
constexpr bool limitsApply = false;
#else
constexpr bool limitsApply = true;
#endif

// What the process maps now plus headroom is all it may map; an allocation beyond fails with
// std::bad_alloc instead of taking the machine's memory.
void limitAddressSpace(std::size_t headroom)
{
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom);
    setrlimit(RLIMIT_AS, &limit);
}

constexpr std::size_t headroom = std::size_t{256} << 20;

// The death-test child starts afresh instead of forking a process with threads.
class InAChildProcess : public testing::Test {
protected:
    void SetUp() override
    {
        if (!limitsApply) {
            GTEST_SKIP() << "address-space limits do not work under the sanitizers";
        }
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override { GTEST_FLAG_SET(death_test_style, m_style); }

private:
    std::string m_style = GTEST_FLAG_GET(death_test_style);
};

using StandInsOutOfMemory = InAChildProcess;

TEST_F(StandInsOutOfMemory, AProducerTooBigForMemoryIsSkippedAndTheOthersAreFound)
{
    // Within the size limit, but its values take far more memory than the headroom.
    std::string values = "values = [";
    values.reserve(CamSim::largestCameraSetBytes);
    while (values.size() + 4 < CamSim::largestCameraSetBytes) {
        values += "0,";
    }
    values += "0]\n";
    TestSupport::TempDir dir;
    dir.write("A_Huge.cti", values);
    TestSupport::writeProducer(dir.path(), TestSupport::Camera().name("Good One"), "B_Good");
    const TestSupport::ScopedEnv path("GENICAM_GENTL64_PATH", dir.path().string());
    EXPECT_EXIT(
        {
            limitAddressSpace(headroom);
            qviInit(8, 0, 0);
            auto list = std::make_unique<qviDeviceList>();
            const qviErr status = qviDiscoverDevices(list.get(), QVI_MAX_DEVICES, 0, 0, true);
            qviDeviceInfo info{};
            const bool good = status == QVI_ERR_SUCCESS && list->count == 1 && qviGetDeviceInfo(0, &info) == 0 &&
                              std::string(info.name) == "Good One";
            std::fprintf(stderr, "discovery %d, %s\n", static_cast<int>(status),
                         good ? "good one found" : "no good one");
            std::_Exit(good ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Skipped GenTL producer '[^']*A_Huge.cti': not enough memory.*good one found");
}

void noFrame(void*, const KSCameraFrame*) {}

// Opens the runtime's camera of that identifier and starts it with bufferCount buffers; the
// status of the start.
KSError startTheCamera(const char* identifier = "GEV-HUGE", int bufferCount = 2)
{
    KS_openDriver();
    char name[256] = {};
    kernelEnumDevices("NET", "PCI", 0, 0, name, 0);
    KSAdapterConfig config{};
    config.structSize = sizeof(config);
    KSHandle adapter = KS_INVALID_HANDLE;
    kernelOpenNetworkAdapter(&adapter, name, &config, 0);
    KSHandle camera = KS_INVALID_HANDLE;
    KS_openCamera(&camera, adapter, identifier, 0);
    KSHandle stream = KS_INVALID_HANDLE;
    KS_createCameraStream(&stream, camera, bufferCount, &noFrame, nullptr, 0);
    return KS_startCameraAcquisition(camera, KS_CAMERA_CONTINUOUS, 0);
}

TEST_F(StandInsOutOfMemory, ARuntimeCameraTooBigForMemoryAnswersOutOfMemory)
{
    // Lines of 4 GiB: every frame is beyond any memory.
    const TestSupport::CameraSetFile cameras(TestSupport::Camera()
                                                 .identifier("HUGE")
                                                 .width(4294967295)
                                                 .set("width_max", 4294967295)
                                                 .set("width_inc", 1)
                                                 .height(1000)
                                                 .pixelFormats({"Mono8"}));
    KsSim::resetConfiguration();
    EXPECT_EXIT(
        {
            limitAddressSpace(headroom);
            const KSError status = startTheCamera();
            std::fprintf(stderr, "start answered %08X\n", status);
            kernelCloseDriver();
            std::_Exit(status == KSERROR_OUT_OF_MEMORY ? 0 : 1);
        },
        testing::ExitedWithCode(0), "start answered 100C0000");
}

constexpr uint64_t MiB = uint64_t{1} << 20;

// While it lives, stream opens read a kernel tree that states a memory cgroup with room for
// 64 MiB of buffers beside the reserve: 16 frames of 4 MiB, not 17.
class StatedCgroupLimit {
public:
    StatedCgroupLimit()
    {
        m_dir.write("proc/self/cgroup", "0::/job\n");
        m_dir.write("sys/fs/cgroup/job/memory.max", std::to_string(CamSim::memoryReserve + 72 * MiB) + "\n");
        m_dir.write("sys/fs/cgroup/job/memory.current", std::to_string(8 * MiB) + "\n");
    }

private:
    TestSupport::TempDir m_dir;
    CamSim::ScopedKernelTrees m_trees{m_dir.path() / "proc", m_dir.path() / "sys"};
};

constexpr int fittingBuffers = 16;
constexpr int tooManyBuffers = 17;

// Frames of 4 MiB.
TestSupport::Camera largeCamera(const std::string& identifier)
{
    return TestSupport::Camera().identifier(identifier).width(2048).height(2048).pixelFormats({"Mono8"});
}

// Opens a stream of bufferCount buffers on the SDK's camera and closes it again; the status of
// the open.
int sdkStreamOpen(int bufferCount)
{
    const QviTest::SdkSession session;
    const TestSupport::TempDir dir;
    const uint64_t device = QviTest::openCamera(dir, largeCamera("SDK"));
    if (device == 0) {
        return -1;
    }
    uint64_t stream = 0;
    const qviErr status = qviCreateDataStream(device, 0, &stream, static_cast<uint32_t>(bufferCount), 0);
    if (stream != 0) {
        qviCloseDataStream(stream);
    }
    return status;
}

int runtimeStreamStart(int bufferCount)
{
    const TestSupport::CameraSetFile cameras(largeCamera("RUNTIME"));
    KsSim::resetConfiguration();
    const KSError status = startTheCamera("GEV-RUNTIME", bufferCount);
    kernelCloseDriver();
    return static_cast<int>(status);
}

// Opens the library's camera with bufferCount buffers and starts it.
int sphinxAcquisitionStart(int bufferCount)
{
    const TestSupport::CameraSetFile cameras(largeCamera("SPHINX"));
    SphinxSim::reset();
    using namespace SphinxLib;
    auto list = std::make_unique<SphinxDiscoveryList>();
    if (GEVDiscovery(list.get(), 0, 200, 0, 0) != STATUS_SUCCESS || list->count != 1) {
        return -1;
    }
    SphinxCameraConnection connection{};
    connection.ipAddress = list->records[0].ipAddress;
    connection.adapterIp = list->records[0].adapterIp;
    connection.adapterMask = list->records[0].adapterMask;
    SphinxStatus status = GEVInit(1, &connection, nullptr, nullptr, 1);
    for (const auto& step : std::vector<std::function<SphinxStatus()>>{
             [] { return GEVInitXml(1); }, [&] { return GEVOpenStreamChannel(1, connection.adapterIp, 40000, 0); },
             [&] { return GEVSetBufferCount(1, static_cast<uint16_t>(bufferCount)); },
             [] { return GEVAcquisitionStart(1, 0); }}) {
        if (status == STATUS_SUCCESS) {
            status = step();
        }
    }
    GEVAcquisitionStop(1);
    sphinxCloseCamera(1);
    SphinxSim::reset();
    return status;
}

struct StreamCase {
    const char* standIn;
    std::function<int(int)> open;
    int outOfMemory;
};

TEST(StandInsMemoryLimit, AStreamBeyondTheStatedRoomAnswersOutOfMemoryAndOneWithinItOpens)
{
    const StreamCase cases[] = {
        {"camera SDK", sdkStreamOpen, QVI_ERR_OUT_OF_MEMORY},
        {"real-time runtime", runtimeStreamStart, static_cast<int>(KSERROR_OUT_OF_MEMORY)},
        {"GigE Vision library", sphinxAcquisitionStart, SphinxLib::STATUS_CANNOT_ALLOC_MEMORY},
    };
    const StatedCgroupLimit limit;
    for (const StreamCase& c : cases) {
        EXPECT_EQ(c.open(tooManyBuffers), c.outOfMemory) << c.standIn << ", " << tooManyBuffers << " buffers";
        EXPECT_EQ(c.open(fittingBuffers), 0) << c.standIn << ", " << fittingBuffers << " buffers";
    }
}

// A row of the base suite whose stream does not fit: its first step fails with the words of a
// failed stream open, no step is recorded, and the test fails on that.
TEST(StandInsMemoryLimit, ARowWhoseStreamDoesNotFitFailsItsStepAndTheTest)
{
    const TestSupport::ProducerDir producer(largeCamera("ROW"));
    const TestSupport::TempDir reports;
    const std::map<std::string, std::string> row{{"--deviceSelection", "auto"},
                                                 {"--width", "2048"},
                                                 {"--height", "2048"},
                                                 {"--ring_buffer_count", std::to_string(tooManyBuffers)},
                                                 {"--single_test_duration", "1"},
                                                 {"--start_line_time", "100"},
                                                 {"--stop_line_time", "100"},
                                                 {"--reportFileDir", reports.path().string()}};
    const StatedCgroupLimit limit;
    std::vector<testing::TestPartResult> results;
    const TestSupport::Console console = TestSupport::captureConsole([&] {
        results = TestSupport::capturedResults(
            [&] { QVI::Testing::runAndCheckPerformanceTool(QV::PerformanceTest::createSource("QVI", row), row, ""); });
    });
    // The console of a row that measured would be long: only its end is shown.
    EXPECT_NE(console.out.find("Cannot create data stream\n"), std::string::npos)
        << "console ends: " << console.out.substr(console.out.size() - std::min<std::size_t>(console.out.size(), 400));
    EXPECT_THAT(console.err, testing::HasSubstr(fmt::format("Error: {}, Error Starting Acquisition, Function: ",
                                                            static_cast<int>(QVI_ERR_OUT_OF_MEMORY))));
    std::vector<std::string> failed;
    for (const testing::TestPartResult& result : results) {
        const std::string message = result.message();
        failed.push_back(message.substr(0, message.find('\n')));
    }
    EXPECT_THAT(failed, testing::ElementsAre("Value of: res", "Value of: results.size() > 0"));
}

} // namespace
