#include "camsim/MemoryLimits.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace CamSim {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t noLimit = std::numeric_limits<uint64_t>::max();

std::optional<uint64_t> parseNumber(const std::string& text)
{
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The first word of a one-value file ("2147483648", "max"); empty when it cannot be read.
std::string firstWord(const fs::path& file)
{
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// The number after key in a file of "key value" lines (memory.stat), or after "key:" (meminfo,
// status); in bytes where the line gives it in "kB". None when the key is missing.
std::optional<uint64_t> keyedNumber(const fs::path& file, const std::string& key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        std::string number;
        std::string unit;
        words >> name >> number >> unit;
        if (name == key || name == key + ":") {
            const std::optional<uint64_t> value = parseNumber(number);
            if (!value || unit.empty()) {
                return value;
            }
            if (unit == "kB" && *value <= noLimit / 1024) {
                return *value * 1024;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The file names of one cgroup hierarchy's memory controller.
struct CgroupFiles {
    const char* limit; // a number, or a word for no limit ("max" in v2)
    const char* usage;
    const char* inactiveFile;
    const char* activeFile;
    const char* dirty;
    const char* writeback;
};

constexpr CgroupFiles cgroupV2{"memory.max",  "memory.current", "inactive_file",
                               "active_file", "file_dirty",     "file_writeback"};
// The "total_" counts of v1 cover the cgroups below, as its usage does.
constexpr CgroupFiles cgroupV1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file",
                               "total_active_file",     "total_dirty",           "total_writeback"};

// The room one cgroup leaves: its limit less what it uses that the kernel cannot reclaim; none
// when the cgroup has no limit or its files cannot be read.
std::optional<uint64_t> cgroupLevelRoom(const fs::path& dir, const CgroupFiles& files)
{
    const std::optional<uint64_t> limit = parseNumber(firstWord(dir / files.limit));
    const std::optional<uint64_t> usage = parseNumber(firstWord(dir / files.usage));
    if (!limit || !usage) {
        return std::nullopt;
    }
    const fs::path stat = dir / "memory.stat";
    const uint64_t cache =
        keyedNumber(stat, files.inactiveFile).value_or(0) + keyedNumber(stat, files.activeFile).value_or(0);
    const uint64_t unwritten =
        keyedNumber(stat, files.dirty).value_or(0) + keyedNumber(stat, files.writeback).value_or(0);
    const uint64_t reclaimable = cache > unwritten ? cache - unwritten : 0;
    const uint64_t held = *usage - std::min(*usage, reclaimable);
    return *limit > held ? *limit - held : 0;
}

// The least room of the cgroup at path (as /proc/self/cgroup names it) and every cgroup above
// it, up to the hierarchy's root at mount. A limit set above the process's own cgroup binds it
// as well.
std::optional<uint64_t> hierarchyRoom(const fs::path& mount, const std::string& path, const CgroupFiles& files)
{
    std::vector<fs::path> dirs{mount};
    for (const fs::path& part : fs::path(path).relative_path()) {
        if (part.empty() || part == "." || part == "..") {
            continue;
        }
        dirs.push_back(dirs.back() / part);
    }
    std::optional<uint64_t> least;
    for (const fs::path& dir : dirs) {
        if (const std::optional<uint64_t> room = cgroupLevelRoom(dir, files)) {
            least = std::min(least.value_or(noLimit), *room);
        }
    }
    return least;
}

// The process's memory cgroups from self/cgroup: the v2 line "0::/path" and the v1 line whose
// controllers include "memory" ("4:memory:/path").
std::optional<uint64_t> cgroupRoom(const fs::path& procRoot, const fs::path& sysRoot)
{
    const fs::path hierarchies = sysRoot / "fs" / "cgroup";
    std::ifstream in(procRoot / "self" / "cgroup");
    std::optional<uint64_t> least;
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string id = line.substr(0, first);
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        std::optional<uint64_t> room;
        if (id == "0" && controllers == ",,") {
            room = hierarchyRoom(hierarchies, path, cgroupV2);
        } else if (controllers.find(",memory,") != std::string::npos) {
            room = hierarchyRoom(hierarchies / "memory", path, cgroupV1);
        }
        if (room) {
            least = std::min(least.value_or(noLimit), *room);
        }
    }
    return least;
}

// The soft limit of "Max address space" in self/limits less VmSize of self/status.
std::optional<uint64_t> addressSpaceRoom(const fs::path& procRoot)
{
    std::ifstream in(procRoot / "self" / "limits");
    const std::string title = "Max address space";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(title, 0) != 0) {
            continue;
        }
        std::istringstream words(line.substr(title.size()));
        std::string soft;
        words >> soft;
        const std::optional<uint64_t> limit = parseNumber(soft);
        const std::optional<uint64_t> mapped = keyedNumber(procRoot / "self" / "status", "VmSize");
        if (!limit || !mapped) {
            return std::nullopt; // "unlimited", or not known
        }
        return *limit > *mapped ? *limit - *mapped : 0;
    }
    return std::nullopt;
}

struct KernelTrees {
    std::mutex mutex;
    fs::path proc = "/proc";
    fs::path sys = "/sys";
};

// Never destroyed: a stream may open while the process exits.
KernelTrees& kernelTrees()
{
    static auto* trees = new KernelTrees;
    return *trees;
}

} // namespace

std::optional<uint64_t> MemoryLimits::room() const
{
    std::optional<uint64_t> least;
    for (const std::optional<uint64_t>& limit : {cgroupRoom, available, addressSpaceRoom}) {
        if (limit) {
            least = std::min(least.value_or(noLimit), *limit);
        }
    }
    return least;
}

MemoryLimits readMemoryLimits(const fs::path& procRoot, const fs::path& sysRoot)
{
    MemoryLimits limits;
    limits.cgroupRoom = cgroupRoom(procRoot, sysRoot);
    limits.available = keyedNumber(procRoot / "meminfo", "MemAvailable");
    limits.addressSpaceRoom = addressSpaceRoom(procRoot);
    return limits;
}

void checkMemoryRoom(std::size_t bytes)
{
    fs::path proc;
    fs::path sys;
    {
        KernelTrees& trees = kernelTrees();
        std::lock_guard lock(trees.mutex);
        proc = trees.proc;
        sys = trees.sys;
    }
    const std::optional<uint64_t> room = readMemoryLimits(proc, sys).room();
    if (room && (*room < memoryReserve || *room - memoryReserve < bytes)) {
        throw std::bad_alloc();
    }
}

ScopedKernelTrees::ScopedKernelTrees(fs::path procRoot, fs::path sysRoot)
{
    KernelTrees& trees = kernelTrees();
    std::lock_guard lock(trees.mutex);
    m_previousProc = std::exchange(trees.proc, std::move(procRoot));
    m_previousSys = std::exchange(trees.sys, std::move(sysRoot));
}

ScopedKernelTrees::~ScopedKernelTrees()
{
    KernelTrees& trees = kernelTrees();
    std::lock_guard lock(trees.mutex);
    trees.proc = std::move(m_previousProc);
    trees.sys = std::move(m_previousSys);
}

} // namespace CamSim
