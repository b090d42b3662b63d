#include "camsim/FrameMemory.h"

#include "camsim/MemoryLimits.h"

#include <cerrno>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace CamSim {
namespace {

std::size_t pageBytes()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t roundUp(std::size_t bytes, std::size_t unit)
{
    if (bytes > std::numeric_limits<std::size_t>::max() - unit) {
        throw std::bad_alloc();
    }
    return (bytes + unit - 1) / unit * unit;
}

// Bytes from one buffer's start to the next's: whole pages, at least one.
std::size_t strideFor(std::size_t bufferBytes)
{
    return roundUp(bufferBytes == 0 ? 1 : bufferBytes, pageBytes());
}

// Puts every page of the mapping in place now, in huge pages where the kernel offers them: a
// frame read through small pages costs the reader a page walk every 4 KiB. The kernel
// populates the range in one call where it can; otherwise one written byte per page faults
// each page in. Pages come zeroed from the kernel either way: no fill is written over them.
// False when the kernel has not the memory: touching the pages then would end the process
// instead of failing the stream open.
bool populate(uint8_t* base, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    madvise(base, bytes, MADV_HUGEPAGE); // only advice: refused, it changes nothing
#endif
#if defined(MADV_POPULATE_WRITE)
    if (madvise(base, bytes, MADV_POPULATE_WRITE) == 0) {
        return true;
    }
    if (errno != EINVAL) {
        return false; // EINVAL: a kernel without the call; anything else: no memory
    }
#endif
    const std::size_t page = pageBytes();
    for (std::size_t at = 0; at < bytes; at += page) {
        *static_cast<volatile uint8_t*>(base + at) = 0;
    }
    return true;
}

// The memory of the last closed stream. Never destroyed: a stream closed while the process
// exits still finds it; the system takes the pages back with the process.
struct KeptMemory {
    std::mutex mutex;
    std::unique_ptr<FrameMemory> memory;
};

KeptMemory& kept()
{
    static auto* slot = new KeptMemory;
    return *slot;
}

} // namespace

FrameMemory::FrameMemory(std::size_t count, std::size_t bufferBytes) : m_count(count)
{
    m_stride = strideFor(bufferBytes);
    if (count > std::numeric_limits<std::size_t>::max() / m_stride) {
        throw std::bad_alloc();
    }
    m_bytes = (count == 0 ? 1 : count) * m_stride;
    // Before any page is taken: a page the kernel cannot give is not refused, its out-of-memory
    // killer ends the process.
    checkMemoryRoom(m_bytes);
    void* base = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        throw std::bad_alloc();
    }
    if (!populate(static_cast<uint8_t*>(base), m_bytes)) {
        munmap(base, m_bytes);
        throw std::bad_alloc();
    }
    m_base = static_cast<uint8_t*>(base);
}

FrameMemory::~FrameMemory()
{
    munmap(m_base, m_bytes);
}

std::unique_ptr<FrameMemory> FrameMemory::take(std::size_t count, std::size_t bufferBytes)
{
    std::unique_ptr<FrameMemory> reused;
    {
        KeptMemory& slot = kept();
        std::lock_guard lock(slot.mutex);
        reused = std::move(slot.memory);
    }
    if (reused && reused->count() == count && reused->stride() == strideFor(bufferBytes)) {
        return reused;
    }
    // Another shape: the kept memory is given back before new memory is taken.
    reused.reset();
    return std::make_unique<FrameMemory>(count, bufferBytes);
}

void FrameMemory::keep(std::unique_ptr<FrameMemory> memory)
{
    KeptMemory& slot = kept();
    std::unique_lock lock(slot.mutex);
    std::swap(slot.memory, memory);
    lock.unlock();
    // The memory kept before, if any, is unmapped here, outside the lock.
}

} // namespace CamSim
