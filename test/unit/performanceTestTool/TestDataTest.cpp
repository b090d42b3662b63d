/*
 * Pins the tables of option rows that parameterise the test program, and the text a row prints.
 * Rows hold a strategy, a producer path, an ordered option map and a report name. The printed text
 * and the legacy argument vector follow the map's order, so that order is tested on its own.
 * Several checks address rows by position, so inserting or reordering rows means updating the
 * indices here.
 */
#include "performanceTestTool/PerformanceToolTestData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace QVI::Testing {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

std::string printed(const PerformanceToolTestData& data)
{
    std::ostringstream os;
    os << data;
    return os.str();
}

// Takes the keys in the map's own order without sorting them, so the order tests see what other
// users of the row see.
std::vector<std::string> keysOf(const PerformanceToolTestData& data)
{
    std::vector<std::string> keys;
    for (const auto& entry : data.arguments) {
        keys.push_back(entry.first);
    }
    return keys;
}

// A row prints its strategy, producer path, options on one line in key order without a separator,
// and report name; googletest shows a test's parameter through the same output.
TEST(TestProgramTestData, RowsPrintStrategyPathArgumentsAndReport)
{
    struct Case {
        PerformanceToolTestData data;
        std::string text;
    };
    // With no separator, one option's value runs straight into the next key, as in "auto--height".
    // A row without options keeps the "Arguments: " label and its trailing space.
    const Case cases[] = {
        {basePerformanceToolTestData.at(0), "Strategy: QVI, GenTL Path: DefaultGenTLSearchPath\n"
                                            "Arguments: --deviceSelection auto\n"
                                            "Report: reportFileNameQVIminParams.txt"},
        {basePerformanceToolTestData.at(1),
         "Strategy: QVI, GenTL Path: DefaultGenTLSearchPath\n"
         "Arguments: --deviceSelection auto--height 1024--line_time_step_width 50000--pixelFormat RGB8"
         "--ring_buffer_count 7--single_test_duration 3--start_line_time 100000--stop_line_time 200000"
         "--use_filter_driver 1--width 512\n"
         "Report: reportFileNameQVIallParams.txt"},
        {{"GevKithara", "/opt/producers", {}, "r"},
         "Strategy: GevKithara, GenTL Path: /opt/producers\nArguments: \nReport: r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.reportFileName);
        EXPECT_EQ(printed(c.data), c.text);
        // googletest must pick up the row's own stream output here; otherwise it would fall back
        // to some other form in test listings.
        EXPECT_EQ(testing::PrintToString(c.data), c.text);
    }
}

TEST(TestProgramTestData, BaseRowsUseTheWorkingDirectoryProducer)
{
    // Fatal on a mismatch, because the indexing below would otherwise run past a shorter table.
    ASSERT_EQ(basePerformanceToolTestData.size(), 3u);
    for (const auto& row : basePerformanceToolTestData) {
        EXPECT_EQ(row.strategy, "QVI");
        // Built after the marker: an empty value here would mean a wrong initialisation order.
        EXPECT_EQ(row.genTLPath, "DefaultGenTLSearchPath");
        EXPECT_EQ(row.arguments.at("--deviceSelection"), "auto");
    }
    // Rows 0 and 2 share a report name although row 2 adds the image check, so the name alone does
    // not identify a row.
    EXPECT_EQ(basePerformanceToolTestData[0].reportFileName, basePerformanceToolTestData[2].reportFileName);
    EXPECT_EQ(basePerformanceToolTestData[2].arguments.at("--checkImageConsistency"), "GreyHorizontalRamp");
}

// Keys are compared character by character: "--single_test_duration" comes before
// "--start_line_time" because 'i' sorts before 't', and "--start" before "--stop" because 'a'
// sorts before 'o'.
TEST(TestProgramTestData, OptionsIterateInByteWiseKeyOrder)
{
    EXPECT_THAT(keysOf(basePerformanceToolTestData.at(1)),
                ElementsAre("--deviceSelection", "--height", "--line_time_step_width", "--pixelFormat",
                            "--ring_buffer_count", "--single_test_duration", "--start_line_time", "--stop_line_time",
                            "--use_filter_driver", "--width"));
    EXPECT_THAT(keysOf(hardwarePerformanceToolTestData.at(7)),
                ElementsAre("gevLib", "height", "line_time_step_width", "ring_buffer_count", "single_test_duration",
                            "start_line_time", "stop_line_time", "use_filter_driver", "width"));
}

TEST(TestProgramTestData, HardwareRowsUseTheKeysOfTheirLibrary)
{
    ASSERT_EQ(hardwarePerformanceToolTestData.size(), 11u);
    for (std::size_t i = 0; i < hardwarePerformanceToolTestData.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& row = hardwarePerformanceToolTestData[i];
        // Rows 7 and 8 are the ones for the legacy library. Strategy and key style have to change
        // together, since a row with the wrong style would not be understood by its parser.
        const bool legacy = i == 7 || i == 8;
        EXPECT_EQ(row.strategy, legacy ? "GevSphinxLib" : "QVI");
        EXPECT_THAT(row.genTLPath, StartsWith("C:\\Program Files\\Quarvel\\BRX2\\GenTL\\"));
        for (const auto& key : keysOf(row)) {
            // The SDK source takes dashed keys only; the legacy parser reads keys without dashes.
            EXPECT_EQ(key.starts_with("--"), !legacy) << key;
        }
    }
    // The two legacy rows cover the run with the filter driver and the run without it.
    EXPECT_EQ(hardwarePerformanceToolTestData[7].arguments.at("use_filter_driver"), "1");
    EXPECT_EQ(hardwarePerformanceToolTestData[8].arguments.at("use_filter_driver"), "0");
    EXPECT_EQ(hardwarePerformanceToolTestData[9].genTLPath, "C:\\Program Files\\Quarvel\\BRX2\\GenTL\\Kithara");
}

} // namespace
} // namespace QVI::Testing
