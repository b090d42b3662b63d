// The stand-ins when memory runs out inside a call: the call answers its out-of-memory status
// (no exception leaves a C-style entry point), and a producer too big for memory leaves the
// others to be found. A child process of the test runs under an address-space limit.
#include "camsim/CameraSetSource.h"
#include "kithara/KsSim.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"

#include <ks.h>
#include <qvi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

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

// Opens the runtime's one camera and starts it; the status of the start.
KSError startTheCamera()
{
    KS_openDriver();
    char name[256] = {};
    kernelEnumDevices("NET", "PCI", 0, 0, name, 0);
    KSAdapterConfig config{};
    config.structSize = sizeof(config);
    KSHandle adapter = KS_INVALID_HANDLE;
    kernelOpenNetworkAdapter(&adapter, name, &config, 0);
    KSHandle camera = KS_INVALID_HANDLE;
    KS_openCamera(&camera, adapter, "GEV-HUGE", 0);
    KSHandle stream = KS_INVALID_HANDLE;
    KS_createCameraStream(&stream, camera, 2, &noFrame, nullptr, 0);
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

} // namespace
