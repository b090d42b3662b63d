// The real-time legacy source: acquires through the real-time transport.
#pragma once

#include "Source.h"

namespace QV::PerformanceTest::Kithara {

class KitharaSrc : public Source {
protected:
    void ProcessIntern(std::string& result) override;
};

} // namespace QV::PerformanceTest::Kithara
