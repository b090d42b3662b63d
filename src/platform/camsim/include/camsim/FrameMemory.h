// The memory of a stream's frame buffers, taken whole when the stream opens: mapped, and every
// page put in place before the first frame, as a driver locks its buffers before it lets a
// camera write into them. A page first touched while frames arrive would stall the camera for
// the kernel's fault, and that stall would show as the receiver's loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace CamSim {

class FrameMemory {
public:
    // count buffers of bufferBytes each, every one starting on a page of its own; throws
    // std::bad_alloc when the memory cannot be taken, and before taking any page when it does
    // not fit in the room the kernel states for the process (checkMemoryRoom).
    FrameMemory(std::size_t count, std::size_t bufferBytes);
    ~FrameMemory();
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;

    // Memory for count buffers of bufferBytes: the memory kept from the last closed stream when
    // it has that shape, so that the streams a measurement opens one after the other take the
    // pages once; otherwise new memory. Thread-safe.
    static std::unique_ptr<FrameMemory> take(std::size_t count, std::size_t bufferBytes);
    // Keeps the memory of a closed stream for the next take, in place of any kept before (which
    // is given back to the system). Thread-safe; callable until the process ends.
    static void keep(std::unique_ptr<FrameMemory> memory);

    uint8_t* buffer(std::size_t index) const { return m_base + index * m_stride; }
    std::size_t count() const { return m_count; }
    // Bytes from one buffer's start to the next's: bufferBytes rounded up to whole pages.
    std::size_t stride() const { return m_stride; }

private:
    std::size_t m_count = 0;
    std::size_t m_stride = 0;
    std::size_t m_bytes = 0;
    uint8_t* m_base = nullptr;
};

} // namespace CamSim
