// The memory a stream may take, as the kernel states it: read from fixture trees that stand for
// /proc and /sys, and checked before a stream's buffers take a page.
#include "camsim/MemoryLimits.h"

#include "camsim/FrameMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The 64-bit type matters in the products below: 4096 * MiB is 2^32 and would wrap to 0 in 32
// bits.
constexpr uint64_t MiB = uint64_t{1} << 20;

// Mimics a kernel file that holds a single number: decimal digits, then a newline.
std::string bytes(uint64_t count)
{
    return std::to_string(count) + "\n";
}

// Files below a scratch folder: "proc/..." stands for /proc, "sys/..." for /sys.
class KernelTrees {
public:
    explicit KernelTrees(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // Both roots are created even when the case lists no files, so "NothingStated" exercises
        // missing files below existing folders, not missing roots.
        m_dir.write("proc/.keep", "");
        m_dir.write("sys/.keep", "");
        for (const auto& [name, text] : files) {
            m_dir.write(name, text);
        }
    }
    std::filesystem::path proc() const { return m_dir.path() / "proc"; }
    std::filesystem::path sys() const { return m_dir.path() / "sys"; }

private:
    // proc() and sys() give paths below this folder, so the object has to stay in scope for as
    // long as the limits are read from them.
    TestSupport::TempDir m_dir;
};

// One fixture and the room expected from it, in bytes. An empty optional means that the source
// states no limit, which differs from 0: a limit is stated and nothing is left under it.
struct LimitsCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<uint64_t> cgroupRoom;
    std::optional<uint64_t> available;
    std::optional<uint64_t> addressSpaceRoom;
};

// GoogleTest prints a failing parameter with this operator, so the report shows the case's name.
std::ostream& operator<<(std::ostream& out, const LimitsCase& c)
{
    return out << c.name;
}

// 2^63 - 4096, the number a v1 cgroup without a limit reports. It is read as an ordinary limit, so
// the expected room is huge but present, not empty. This string and the header are defined above
// the table because its initializers copy them.
const std::string v1Unlimited = "9223372036854771712\n";
// A row for another limit comes before the address-space row, so the reader has to find its row by
// name and not by position.
const std::string limitsHeader = "Limit                     Soft Limit           Hard Limit           Units     \n"
                                 "Max cpu time              unlimited            unlimited            seconds   \n";

// Room is the limit minus the usage that cannot be reclaimed. In the v2 own-limit case 60 + 20 -
// 10 = 70 MiB of the 200 in use is clean cache, so 130 counts and 1918 MiB remain. In v1 the
// total_ lines count, not the plain inactive_file of 1: 100 - 10 = 90. With limits above, 1024 -
// 900 = 124 beats 4096 - 1000 = 3096. Usage over the limit gives 0, not an unsigned wrap. Address
// space subtracts VmSize, not VmPeak: 1024 - 256 = 768 MiB.
const LimitsCase limitsCases[] = {
    {"NothingStated", {}, std::nullopt, std::nullopt, std::nullopt},
    // The clean file cache counts as free: 60 + 20 MiB cached, 10 MiB of it not yet written.
    {"CgroupV2OwnLimit",
     {{"proc/self/cgroup", "0::/ci/job\n"},
      {"sys/fs/cgroup/ci/job/memory.max", bytes(2048 * MiB)},
      {"sys/fs/cgroup/ci/job/memory.current", bytes(200 * MiB)},
      {"sys/fs/cgroup/ci/job/memory.stat", "anon 104857600\ninactive_file " + std::to_string(60 * MiB) +
                                               "\nactive_file " + std::to_string(20 * MiB) + "\nfile_dirty " +
                                               std::to_string(10 * MiB) + "\nfile_writeback 0\n"}},
     (2048 - 130) * MiB,
     std::nullopt,
     std::nullopt},
    // A slice above the process's own cgroup binds it too, and the tighter of two limits holds.
    {"CgroupV2LimitAbove",
     {{"proc/self/cgroup", "0::/user.slice/session/job\n"},
      {"sys/fs/cgroup/user.slice/session/job/memory.max", "max\n"},
      {"sys/fs/cgroup/user.slice/session/job/memory.current", bytes(500 * MiB)},
      {"sys/fs/cgroup/user.slice/session/memory.max", bytes(1024 * MiB)},
      {"sys/fs/cgroup/user.slice/session/memory.current", bytes(900 * MiB)},
      {"sys/fs/cgroup/user.slice/memory.max", bytes(4096 * MiB)},
      {"sys/fs/cgroup/user.slice/memory.current", bytes(1000 * MiB)}},
     124 * MiB,
     std::nullopt,
     std::nullopt},
    {"CgroupV2UsageAboveTheLimit",
     {{"proc/self/cgroup", "0::/\n"},
      {"sys/fs/cgroup/memory.max", bytes(100 * MiB)},
      {"sys/fs/cgroup/memory.current", bytes(120 * MiB)}},
     0,
     std::nullopt,
     std::nullopt},
    // Hybrid mounts: the memory controller is v1's, the v2 hierarchy has none.
    {"CgroupV1MemoryHierarchy",
     {{"proc/self/cgroup", "9:name=systemd:/\n4:memory:/process_api/abc\n1:cpu:/\n0::/\n"},
      {"sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", bytes(2048 * MiB)},
      {"sys/fs/cgroup/memory/process_api/abc/memory.usage_in_bytes", bytes(100 * MiB)},
      {"sys/fs/cgroup/memory/process_api/abc/memory.stat",
       "cache 1\ninactive_file 1\ntotal_inactive_file " + std::to_string(10 * MiB) + "\ntotal_active_file 0\n"},
      {"sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", v1Unlimited},
      {"sys/fs/cgroup/memory/process_api/memory.usage_in_bytes", bytes(300 * MiB)},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1Unlimited},
      {"sys/fs/cgroup/memory/memory.usage_in_bytes", bytes(5000 * MiB)}},
     (2048 - 90) * MiB,
     std::nullopt,
     std::nullopt},
    {"CgroupV1Unlimited",
     {{"proc/self/cgroup", "4:cpuacct,memory:/\n"},
      {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1Unlimited},
      {"sys/fs/cgroup/memory/memory.usage_in_bytes", bytes(5000 * MiB)}},
     9223372036854771712u - 5000 * MiB,
     std::nullopt,
     std::nullopt},
    {"MachineMemory",
     {{"proc/meminfo", "MemTotal:       24682072 kB\nMemFree:          512000 kB\nMemAvailable:    1048576 kB\n"}},
     std::nullopt,
     1024 * MiB,
     std::nullopt},
    {"AddressSpaceLimit",
     {{"proc/self/limits",
       limitsHeader + "Max address space         1073741824           unlimited            bytes     \n"},
      {"proc/self/status", "Name:\tunitTests\nVmPeak:\t  300000 kB\nVmSize:\t  262144 kB\n"}},
     std::nullopt,
     std::nullopt,
     768 * MiB},
    {"AddressSpaceUnlimited",
     {{"proc/self/limits",
       limitsHeader + "Max address space         unlimited            unlimited            bytes     \n"},
      {"proc/self/status", "VmSize:\t  262144 kB\n"}},
     std::nullopt,
     std::nullopt,
     std::nullopt},
    // Texts that are no numbers state nothing; they do not count as a limit of 0.
    {"UnreadableValues",
     {{"proc/self/cgroup", "0::/job\n"},
      {"sys/fs/cgroup/job/memory.max", "lots\n"},
      {"sys/fs/cgroup/job/memory.current", bytes(1)},
      {"proc/meminfo", "MemAvailable:   many kB\n"},
      {"proc/self/limits",
       limitsHeader + "Max address space         1073741824           unlimited            bytes     \n"},
      {"proc/self/status", "VmSize:\t  -5 kB\n"}},
     std::nullopt,
     std::nullopt,
     std::nullopt},
};

class CamsimMemoryLimits : public testing::TestWithParam<LimitsCase> {};

// The case's name replaces the default index in the test name, so it must be unique in the table
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Trees, CamsimMemoryLimits, testing::ValuesIn(limitsCases),
                         [](const testing::TestParamInfo<LimitsCase>& info) { return info.param.name; });

TEST_P(CamsimMemoryLimits, AreReadFromWhatTheKernelStates)
{
    const LimitsCase& c = GetParam();
    const KernelTrees trees(c.files);
    const CamSim::MemoryLimits limits = CamSim::readMemoryLimits(trees.proc(), trees.sys());
    // All three fields are compared in every case, so a value that ends up in the wrong field
    // fails too. Two empty optionals are equal, but an empty one never equals 0.
    EXPECT_EQ(limits.cgroupRoom, c.cgroupRoom);
    EXPECT_EQ(limits.available, c.available);
    EXPECT_EQ(limits.addressSpaceRoom, c.addressSpaceRoom);
}

TEST(CamsimMemoryRoom, IsTheLeastOfTheLimitsStated)
{
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces, as in the lines below.
    EXPECT_EQ((CamSim::MemoryLimits{}.room()), std::nullopt);
    EXPECT_EQ((CamSim::MemoryLimits{std::nullopt, 5 * MiB, std::nullopt}.room()), 5 * MiB);
    EXPECT_EQ((CamSim::MemoryLimits{7 * MiB, 9 * MiB, 8 * MiB}.room()), 7 * MiB);
    // A stated 0 is the least limit and wins; it is not skipped as if it were absent.
    EXPECT_EQ((CamSim::MemoryLimits{7 * MiB, 9 * MiB, 0}.room()), 0u);
}

// Limits that leave room for exactly two buffers of 4 MiB beside the reserve, stated by a
// cgroup, by the machine's memory and by the address-space limit.
std::vector<std::pair<std::string, std::string>> roomForTwoBuffers(const std::string& how)
{
    // Two buffers of 4 MiB fill the 8 MiB beside the reserve to the last byte, so the test can
    // probe both sides of the boundary.
    const uint64_t room = CamSim::memoryReserve + 8 * MiB;
    // The 3 MiB in use is added to the limit as well, so the difference is exactly the room. A
    // reader that ignored the usage would find 3 MiB too much.
    if (how == "cgroup") {
        return {{"proc/self/cgroup", "0::/job\n"},
                {"sys/fs/cgroup/job/memory.max", bytes(room + 3 * MiB)},
                {"sys/fs/cgroup/job/memory.current", bytes(3 * MiB)}};
    }
    // The kernel's kB is 1024 bytes. The division is exact only while the room is a multiple of
    // 1024; otherwise it rounds down and two buffers would no longer fit.
    if (how == "machine") {
        return {{"proc/meminfo", "MemAvailable: " + std::to_string(room / 1024) + " kB\n"}};
    }
    // Any other name ends here. The 100 MiB in use cancels out as for the cgroup. The row has
    // single spaces instead of padded columns, so its fields have to be split at whitespace.
    return {{"proc/self/limits",
             limitsHeader + "Max address space         " + std::to_string(room + 100 * MiB) + " unlimited bytes\n"},
            {"proc/self/status", "VmSize:\t  " + std::to_string(100 * MiB / 1024) + " kB\n"}};
}

TEST(CamsimFrameMemoryRoom, AStreamThatDoesNotFitBesideTheReserveIsRefusedAndOneThatFitsIsTaken)
{
    // Each round states one source alone, so each must be able to refuse a stream by itself.
    for (const std::string how : {"cgroup", "machine", "address space"}) {
        const KernelTrees trees(roomForTwoBuffers(how));
        // FrameMemory's constructor takes no paths, so this object has to exist before the buffers
        // are made. Declared after the trees, it is destroyed before them.
        const CamSim::ScopedKernelTrees stated(trees.proc(), trees.sys());
        // 3 x 4 = 12 MiB against the 8 MiB left.
        EXPECT_THROW(CamSim::FrameMemory(3, 4 * MiB), std::bad_alloc) << how;
        // Buffers take whole pages, so the one byte over costs a full page.
        EXPECT_THROW(CamSim::FrameMemory(1, 8 * MiB + 1), std::bad_alloc) << how << ": a page more";
        std::unique_ptr<CamSim::FrameMemory> fits;
        // Exactly 8 MiB is accepted: the limit itself still fits.
        EXPECT_NO_THROW(fits = std::make_unique<CamSim::FrameMemory>(2, 4 * MiB)) << how;
    }
}

// What this machine's kernel states is read, and it leaves room for the largest stream of the
// benchmarks, 64 buffers of 4 MiB, beside the reserve.
TEST(CamsimMemoryRoom, ThisMachineStatesRoomForTheBenchmarksStreams)
{
    const CamSim::MemoryLimits limits = CamSim::readMemoryLimits("/proc", "/sys");
    // These two are ASSERTs because the line after them dereferences the room, which must not be
    // empty.
    ASSERT_TRUE(limits.available.has_value()) << "MemAvailable of /proc/meminfo";
    ASSERT_TRUE(limits.room().has_value());
    // 64 x 4 = 256 MiB on top of the reserve. The outcome depends on the machine and on any cgroup
    // or address-space limit the tests run under.
    EXPECT_GE(*limits.room(), CamSim::memoryReserve + 64 * 4 * MiB);
    // Only the buffers' bytes are passed here, without the reserve.
    EXPECT_NO_THROW(CamSim::checkMemoryRoom(64 * 4 * MiB));
}

} // namespace
