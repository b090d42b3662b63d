// Options as the sources take them: key to value, and their one-line form.
#pragma once

#include <map>
#include <string>

namespace QV::PerformanceTest {

// Option key (with its leading "--", legacy keys without) to value, in byte-wise key order.
using OptionMap = std::map<std::string, std::string>;

// " key value" for every entry in key order; empty for an empty map.
std::string formatOptions(OptionMap options);

} // namespace QV::PerformanceTest
