// The statistics interface a source may offer besides its life cycle: its measurement records.
// Apart from Source.h, so that a source without records does not see the SDK's records.
#pragma once

#include "performanceTestLib/Measurement.h"

#include <vector>

namespace QV::PerformanceTest {

// Offered by sources that keep one record per measured step; obtained with
// std::dynamic_pointer_cast from the ISource pointer. Never owned through this interface.
class IStatistics {
public:
    virtual std::vector<Measurement> getStatistics() = 0;

protected:
    ~IStatistics() = default;
};

} // namespace QV::PerformanceTest
