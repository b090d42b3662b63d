// A device that makes data streams with a buffer count and a stream parameter of the caller's
// choice, where openDataStream takes the device's own.
#pragma once

#include "transport_kithara/DataStreamInterface.h"

#include <cstdint>
#include <memory>

namespace QVI {

class DataStreamFactory {
public:
    virtual ~DataStreamFactory() = default;
    // A data stream on the device; null when it cannot be made. The index is not used.
    virtual std::unique_ptr<DataStreamInterface> createDataStream(uint32_t index, uint32_t bufferCount,
                                                                  uint64_t streamParameter) = 0;
};

} // namespace QVI
