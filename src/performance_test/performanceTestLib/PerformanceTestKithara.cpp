#include "PerformanceTestKithara.h"

namespace QV::PerformanceTest::Kithara {

void KitharaSrc::ProcessIntern(std::string& result)
{
    (void)result;
}

} // namespace QV::PerformanceTest::Kithara
