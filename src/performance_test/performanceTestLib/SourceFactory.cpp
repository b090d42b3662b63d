/*
 * Holds the option texts of the tool and builds the acquisition source that a library name stands
 * for. The option tables are more than help text: createSource uses the keys of two of them to
 * decide which options the QVI source does not get to see. The other two sources are built without
 * options.
 */
#include "performanceTestLib/SourceFactory.h"

#include "PerformanceTestKithara.h"
#include "PerformanceTestQVI.h"
#include "PerformanceTestSphinx.h"

namespace QV::PerformanceTest {

// The keys double as a strip list in createSource: an option added here is also removed from what
// QVISrc receives.
const OptionMap commonOptionDescriptions{
    {"--gev_lib", "(Common) Acquisition library to use: QVI, GevKithara or GevSphinxLib"},
    {"--strategy", "(Common) Use old implementation strategy for backward compatibility tests: compat"},
};

const OptionMap helpOptionDescription{
    {"--help", "(Common) Performance tool options"},
};

const OptionMap legacyOptionDescriptions{
    {"gev_lib", "(Common) Acquisition library to use: 0: SphinxLib or 1: Kithara (for backward compatibility)"},
    {"use_swir", "(Gev SphinxLib) 0 or empty false, true otherwise"},
    {"use_filter_driver", "(Gev SphinxLib) 1 or empty true, false otherwise"},
    {"user_managed_buffer", "(Gev SphinxLib) 0 or empty false, true otherwise"},
    {"single_test_duration", "(Test) Duration in seconds for a single integration time (for backward compatiblity)"},
    {"iteration_time", "(Test) Duration in seconds for a single integration time"},
    {"start_line_time", "(Test) Line time to start with in us."},
    {"stop_line_time", "(Test) When this line time is reached, the test will be stopped."},
    {"line_time_step_width", "(Test) Number of microseconds to increase from one test run to the next"},
    {"height", "(Gev Kithara Cam Feature/Gev Sphinx report only) Height in pixel (TBD)"},
    {"width", "(Gev Kithara Cam Feature/Gev Sphinx report only) Width in pixel (TBD)"},
    {"rgb10", "(Gev Kithara Cam Feature/Gev Sphinx report only) Pixel Format Adapter (TBD)"},
    {"camera_no",
     "(Gev SphinxLib) Camera number to use. Start with 1 for first connected camera. (TBD Kithara/Dlg-Test)"},
    {"links", "(Gev Kithara) obsolete, previously used for number of links to camera: 1 for single, 2 for dual link"},
    {"display", "(Gev Kithara): obsolete, previously used for display images"},
    {"ring_buffer_count",
     "(Gev SphinxLib) Number of used ring buffers ^-^> increase this number to avoid frame losses"},
    {"heart_beat_rate", "(Gev SphinxLib) Heart beat rate used in ms"},
};

// The name must match exactly, including case: "qvi" selects nothing.
std::shared_ptr<ISource> createSource(const std::string& libraryName, const OptionMap& options)
{
    if (libraryName == "GevKithara") {
        return std::make_shared<Kithara::KitharaSrc>();
    }
    if (libraryName == "GevSphinxLib") {
        return std::make_shared<Sphinx::SphinxSrc>();
    }
    if (libraryName == "QVI") {
        // Works on a copy because the caller's map is const. Given --gev_lib, --strategy and one
        // further option, QVISrc receives just the further one; erasing a key that is absent does
        // nothing.
        OptionMap sourceOptions = options;
        for (const auto& [key, description] : helpOptionDescription) {
            sourceOptions.erase(key);
        }
        for (const auto& [key, description] : commonOptionDescriptions) {
            sourceOptions.erase(key);
        }
        return std::make_shared<QVIAPI::QVISrc>(std::move(sourceOptions));
    }
    // An unknown name is reported by a null pointer and not by an exception, so the caller has to
    // test the result before using it.
    return nullptr;
}

} // namespace QV::PerformanceTest
