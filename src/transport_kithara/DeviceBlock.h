// The shared block of an open device. The device creates it at its open; the data streams made
// on the device and the handlers that read it hold it too, so the block is freed when the last
// of them is done, not while a handler of a stream or of the device still reads it.
#pragma once

#include <ks.h>

namespace QVI {

class DeviceBlock {
public:
    // Takes over a block created with KS_createSharedMemEx.
    explicit DeviceBlock(KSHandle handle) noexcept : m_handle(handle) {}
    // Frees the block; a failure is of no use to anybody here and is ignored.
    ~DeviceBlock();
    DeviceBlock(const DeviceBlock&) = delete;
    DeviceBlock& operator=(const DeviceBlock&) = delete;

    KSHandle handle() const { return m_handle; }

private:
    const KSHandle m_handle;
};

} // namespace QVI
