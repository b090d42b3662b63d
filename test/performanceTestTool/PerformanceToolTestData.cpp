/*
 * Holds the shared names and the two parameter tables that drive the measurement suites. For each
 * row, the strategy and the arguments select and configure the source, the GenTL path goes into
 * the environment variable unless it is the marker, and the report name yields both the default
 * report directory and the reference report path. The tables copy strings defined above them, so
 * those definitions have to stay first.
 */
#include "PerformanceToolTestData.h"

namespace QVI::Testing {

// Keep this order: the tables below copy the marker, and all of these are built in
// definition order within this source.
const std::string setCommandPrefix = "set ";
const std::string equalsSign = "=";
// The GenTL standard's variable for finding 64-bit producers. The fixtures save it, point it at
// the working directory and restore it, so a change of this name moves all of these steps
// together.
const std::string genTLPathEnvVar = "GENICAM_GENTL64_PATH";
// The leading slash lets this be appended to a directory as it stands.
const std::string simulatorProducerFile = "/Mirel.cti";
// A bare name without slashes: getRefReportDir puts the working directory and a slash before it,
// and the row runner adds another slash and the report name.
const std::string refReportDir = "refReports";
const std::string hardwareRefReportDir = "refReports4Hardware";
// Not a path but a value that runPerformanceToolRow compares against. A row carrying it skips
// setGenTLPath, so the variable keeps the working directory that SetUp gave it.
const std::string defaultGenTLSearchPathMarker = "DefaultGenTLSearchPath";

// Writes the row as three lines, with no line end after the report name. Options appear in the
// map's key order, not in the order the table lists them.
std::ostream& operator<<(std::ostream& os, const PerformanceToolTestData& data)
{
    os << "Strategy: " << data.strategy << ", GenTL Path: " << data.genTLPath << std::endl;
    os << "Arguments: ";
    for (const auto& [key, value] : data.arguments) {
        os << key << " " << value;
    }
    os << std::endl;
    os << "Report: " << data.reportFileName;
    return os;
}

// Each row becomes one test, named by its index, so a row inserted in the middle renumbers those
// after it. The first and third rows share a report name and therefore the same default report
// directory and reference path; the third differs by its ramp check. The second row spans line
// times 100000 to 200000 in steps of 50000, so 150000 lies between the two ends.
const std::vector<PerformanceToolTestData> basePerformanceToolTestData = {
    {"QVI", defaultGenTLSearchPathMarker, {{"--deviceSelection", "auto"}}, "reportFileNameQVIminParams.txt"},
    {"QVI",
     defaultGenTLSearchPathMarker,
     {{"--deviceSelection", "auto"},
      {"--height", "1024"},
      {"--width", "512"},
      {"--pixelFormat", "RGB8"},
      {"--start_line_time", "100000"},
      {"--stop_line_time", "200000"},
      {"--line_time_step_width", "50000"},
      {"--single_test_duration", "3"},
      {"--use_filter_driver", "1"},
      {"--ring_buffer_count", "7"}},
     "reportFileNameQVIallParams.txt"},
    {"QVI",
     defaultGenTLSearchPathMarker,
     {{"--deviceSelection", "auto"}, {"--checkImageConsistency", "GreyHorizontalRamp"}},
     "reportFileNameQVIminParams.txt"},
};

namespace {

// The string holds single backslashes; the doubled ones are escapes. This and the next constant
// must be built before the hardware table, whose rows copy them.
const std::string s2iProducerDir = "C:\\Program Files\\Quarvel\\BRX2\\GenTL\\s2i";
const std::string kitharaProducerDir = "C:\\Program Files\\Quarvel\\BRX2\\GenTL\\Kithara";

} // namespace

// The suite using this table is instantiated with a DISABLED_ prefix, so googletest skips it
// unless disabled tests are requested. The number above each row is its index in the test name and
// has to follow any insertion. Keys start with "--" for the QVI strategy and have no dashes for
// GevSphinxLib; a key repeated within a row would keep its first value. Rows 5 and 6 start and
// stop at 200, a range of one value. In rows 9 and 10 the step exceeds the range: 35 + 7 = 42 is
// already past 40.
const std::vector<PerformanceToolTestData> hardwarePerformanceToolTestData = {
    // 0
    {"QVI",
     s2iProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "100"},
      {"--stop_line_time", "200"},
      {"--line_time_step_width", "50"},
      {"--use_filter_driver", "0"}},
     "reportFileNameQVIminParamsS2IBase.txt"},
    // 1
    {"QVI",
     s2iProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "150"},
      {"--stop_line_time", "400"},
      {"--line_time_step_width", "50"},
      {"--use_filter_driver", "1"},
      {"--checkImageConsistency", "GreyHorizontalRamp"}},
     "reportFileNameQVIminParamsS2IBaseWithRampAndFilter.txt"},
    // 2
    {"QVI",
     s2iProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "100"},
      {"--stop_line_time", "150"},
      {"--line_time_step_width", "50"},
      {"--use_filter_driver", "1"},
      {"--single_test_duration", "4"},
      {"--ring_buffer_count", "5"},
      {"--height", "4096"},
      {"--width", "10240"},
      {"--pixelFormat", "RGB8"}},
     "reportFileNameQVIminParamsS2IfilterDriverOn.txt"},
    // 3
    {"QVI",
     s2iProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "50"},
      {"--stop_line_time", "100"},
      {"--line_time_step_width", "50"},
      {"--use_filter_driver", "1"},
      {"--single_test_duration", "4"},
      {"--ring_buffer_count", "5"},
      {"--height", "4096"},
      {"--width", "10240"},
      {"--pixelFormat", "RGB8"},
      {"--checkImageConsistency", "GreyHorizontalRamp"}},
     "reportFileNameQVIminParamsS2IfilterDriverOnCheckConsistency.txt"},
    // 4
    {"QVI",
     s2iProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "50"},
      {"--stop_line_time", "100"},
      {"--line_time_step_width", "50"},
      {"--use_filter_driver", "1"},
      {"--single_test_duration", "4"},
      {"--ring_buffer_count", "5"},
      {"--height", "4096"},
      {"--width", "10240"},
      {"--pixelFormat", "RGB8"},
      {"--checkImageConsistency", "GreyHorizontalRampMoving"}},
     "reportFileNameQVIminParamsS2IfilterDriverOnCheckConsistencyMoving.txt"},
    // 5: the filter driver is off although the report name says "filterDriverOn"
    {"QVI",
     s2iProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "200"},
      {"--stop_line_time", "200"},
      {"--line_time_step_width", "50"},
      {"--use_filter_driver", "0"},
      {"--single_test_duration", "8"},
      {"--ring_buffer_count", "5"},
      {"--height", "4096"},
      {"--width", "10240"},
      {"--pixelFormat", "RGB8"},
      {"--checkImageConsistency", "GreyHorizontalRamp"}},
     "reportFileNameQVIminParamsS2IfilterDriverOnCheckConsistencyWithErrors.txt"},
    // 6
    {"QVI",
     s2iProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "200"},
      {"--stop_line_time", "200"},
      {"--line_time_step_width", "50"},
      {"--use_filter_driver", "0"},
      {"--single_test_duration", "8"},
      {"--ring_buffer_count", "5"},
      {"--height", "4096"},
      {"--width", "10240"},
      {"--pixelFormat", "RGB8"},
      {"--checkImageConsistency", "GreyHorizontalRampMoving"},
      {"--checkImageConsistencyOption", "STSISDComplete"}},
     "reportFileNameQVIminParamsS2IfilterDriverOnCheckConsistencyWithErrorsComplete.txt"},
    // 7: legacy keys; "gevLib" is not read by the legacy parser but belongs to the row
    {"GevSphinxLib",
     s2iProducerDir,
     {{"gevLib", "0"},
      {"start_line_time", "100"},
      {"stop_line_time", "150"},
      {"line_time_step_width", "50"},
      {"single_test_duration", "3"},
      {"use_filter_driver", "1"},
      {"height", "1024"},
      {"width", "512"},
      {"ring_buffer_count", "7"}},
     "reportFileNameGevSphinxLibminParamsS2IfilterDriverOn.txt"},
    // 8
    {"GevSphinxLib",
     s2iProducerDir,
     {{"gevLib", "0"},
      {"start_line_time", "100"},
      {"stop_line_time", "150"},
      {"line_time_step_width", "50"},
      {"single_test_duration", "3"},
      {"use_filter_driver", "0"},
      {"height", "1024"},
      {"width", "512"},
      {"ring_buffer_count", "7"}},
     "reportFileNameGevSphinxLibParamsS2IfilterDriverOff.txt"},
    // 9
    {"QVI",
     kitharaProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "35"},
      {"--stop_line_time", "40"},
      {"--line_time_step_width", "7"},
      {"--single_test_duration", "2"},
      {"--ring_buffer_count", "5"},
      {"--height", "4096"},
      {"--width", "10240"},
      {"--pixelFormat", "RGB8"},
      {"--checkImageConsistency", "GreyHorizontalRampMoving"}},
     "reportFileNameQVIParamsKithara.txt"},
    // 10
    {"QVI",
     kitharaProducerDir,
     {{"--deviceSelection", "auto"},
      {"--start_line_time", "35"},
      {"--stop_line_time", "40"},
      {"--line_time_step_width", "7"},
      {"--single_test_duration", "2"},
      {"--ring_buffer_count", "5"},
      {"--height", "4096"},
      {"--width", "10240"},
      {"--pixelFormat", "RGB8"},
      {"--checkImageConsistency", "GreyHorizontalRampMoving"},
      {"--checkImageConsistencyOption", "STSISDComplete"}},
     "reportFileNameQVIParamsKitharaFullImageCheck.txt"},
};

} // namespace QVI::Testing
