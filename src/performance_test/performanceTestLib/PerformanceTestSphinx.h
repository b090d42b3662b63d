// The GigE Vision library legacy source: acquires through SphinxLib.
#pragma once

#include "Source.h"

namespace QV::PerformanceTest::Sphinx {

class SphinxSrc : public Source {
protected:
    void ProcessIntern(std::string& result) override;
};

} // namespace QV::PerformanceTest::Sphinx
