// Making a source by library name, and the option vocabulary shared by the sources.
#pragma once

#include "performanceTestLib/OptionMap.h"
#include "performanceTestLib/Source.h"

#include <memory>
#include <string>

namespace QV::PerformanceTest {

// Options common to all sources; removed before a source sees its options.
extern const OptionMap commonOptionDescriptions;
// "--help": accepted and removed, shows nothing.
extern const OptionMap helpOptionDescription;
// Keys of the legacy argument vector; documentation only.
extern const OptionMap legacyOptionDescriptions;

// "GevKithara", "GevSphinxLib" or "QVI" (exact, case-sensitive); an empty pointer for any
// other name. Only the "QVI" source takes options, without the common and help keys.
std::shared_ptr<ISource> createSource(const std::string& libraryName, const OptionMap& options);

} // namespace QV::PerformanceTest
