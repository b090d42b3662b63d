// The memory this process may still take, as the kernel states it, read before a stream takes
// the pages of its buffers. Under a memory cgroup (containers, CI runners, systemd slices) and
// near the machine's end of memory, the kernel does not refuse a page it cannot give: its
// out-of-memory killer ends the process. A stream whose buffers do not fit therefore fails with
// no memory before it takes a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace CamSim {

// What the kernel states, each left out when its files are missing or unreadable.
struct MemoryLimits {
    // The least, over the process's memory cgroup and each cgroup above it (cgroup v2, or the
    // memory hierarchy of v1), of its limit less its usage, the clean file cache counting as
    // free: the kernel reclaims that cache before it calls the killer.
    std::optional<uint64_t> cgroupRoom;
    // MemAvailable of meminfo: what the machine can give without swapping.
    std::optional<uint64_t> available;
    // The address-space limit (RLIMIT_AS) less the address space the process maps now.
    std::optional<uint64_t> addressSpaceRoom;

    // The least of the three; none when the kernel states none of them.
    std::optional<uint64_t> room() const;
};

// Reads the limits from procRoot ("/proc": self/cgroup, self/limits, self/status, meminfo) and
// sysRoot ("/sys": the cgroup hierarchies under fs/cgroup).
MemoryLimits readMemoryLimits(const std::filesystem::path& procRoot, const std::filesystem::path& sysRoot);

// What a stream open leaves to the rest of the process: its threads, console and report.
inline constexpr uint64_t memoryReserve = uint64_t{64} << 20;

// Throws std::bad_alloc when bytes and the reserve do not fit in the room that the kernel
// states (read from the trees in use, see ScopedKernelTrees); where it states no limit, every
// request passes. Thread-safe.
void checkMemoryRoom(std::size_t bytes);

// The trees checkMemoryRoom reads: "/proc" and "/sys", or those handed in while an object of
// this class lives, so that a test can state a limit. Objects end in the reverse order of their
// making.
class ScopedKernelTrees {
public:
    ScopedKernelTrees(std::filesystem::path procRoot, std::filesystem::path sysRoot);
    ~ScopedKernelTrees();
    ScopedKernelTrees(const ScopedKernelTrees&) = delete;
    ScopedKernelTrees& operator=(const ScopedKernelTrees&) = delete;

private:
    std::filesystem::path m_previousProc;
    std::filesystem::path m_previousSys;
};

} // namespace CamSim
