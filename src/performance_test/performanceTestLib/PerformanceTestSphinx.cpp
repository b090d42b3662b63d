#include "PerformanceTestSphinx.h"

namespace QV::PerformanceTest::Sphinx {

void SphinxSrc::ProcessIntern(std::string& result)
{
    (void)result;
}

} // namespace QV::PerformanceTest::Sphinx
