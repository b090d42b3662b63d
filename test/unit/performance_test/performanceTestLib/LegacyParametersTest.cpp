/*
 * Feeds command-line style key and value lists to the legacy argument parser and checks the
 * fields, the library index and the raw pairs that come back. The table-driven cases go through
 * one helper that puts a program name in front, and each case carries its own check. Plain tests
 * after them cover refused numbers, refused line time sweeps, defaults, null or short vectors, and
 * the move of parameters that own an open log. Every test builds its own parameters, so they need
 * no order among themselves.
 */
#include "performanceTestLib/LegacyParameters.h"

#include "pixel_formats/PixelFormats.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace QV::PerformanceTest;

namespace {

// Everything one parse yields, since the parser returns the parameters but hands the index and the
// raw pairs back through references. The index starts at -1, so one that the parser left untouched
// stands out in a check.
struct Parsed {
    LegacyParameters parameters;
    int libraryIndex = -1;
    std::map<std::string, std::string> rawPairs;
};

// Entry 0 is the program name, as the test body builds the vector.
Parsed parse(const std::vector<const char*>& arguments)
{
    std::vector<const char*> argv{"performanceTestTool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Parsed parsed;
    // argv lives only until this function returns. The raw pairs hold their own strings, so checks
    // can read them afterwards.
    parsed.parameters =
        parseLegacyArguments(argv.data(), static_cast<uint32_t>(argv.size()), parsed.libraryIndex, parsed.rawPairs);
    return parsed;
}

// One row of the table. The name becomes part of a GoogleTest name, so it must be unique and hold
// only letters, digits or underscores.
struct ParserCase {
    const char* name;
    std::vector<const char*> arguments;
    std::function<void(const Parsed&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParserCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParserCase& c, std::ostream* os)
{
    *os << c.name;
}

class LegacyParserTest : public testing::TestWithParam<ParserCase> {};

TEST_P(LegacyParserTest, ReadsKeysAsTheLegacyPathsExpect)
{
    GetParam().check(parse(GetParam().arguments));
}

// Arguments alternate key and value, and a check looks only at the fields its case is about. The
// array must stay above the instantiation below, which copies it during static initialisation.
const ParserCase parserCases[] = {
    {"KitharaByLibraryName",
     {"--gev_lib", "GevKithara"},
     [](const Parsed& p) {
         EXPECT_EQ(p.libraryIndex, legacyLibraryKithara);
         EXPECT_EQ(p.parameters.libraryName, "GevKithara");
     }},
    {"SphinxByLibraryName",
     {"--gev_lib", "GevSphinxLib"},
     [](const Parsed& p) {
         EXPECT_EQ(p.libraryIndex, legacyLibrarySphinx);
         EXPECT_EQ(p.parameters.libraryName, "GevSphinxLib");
     }},
    {"OtherLibraryNameKeepsIndexZero",
     {"--gev_lib", "QVI2"},
     [](const Parsed& p) {
         // A name that is neither of the two known ones is kept as given, while the index falls
         // back to Sphinx instead of the parse failing.
         EXPECT_EQ(p.libraryIndex, legacyLibrarySphinx);
         EXPECT_EQ(p.parameters.libraryName, "QVI2");
     }},
    {"OlderKeyOneIsKithara",
     {"gev_lib", "1"},
     [](const Parsed& p) {
         EXPECT_EQ(p.libraryIndex, legacyLibraryKithara);
         // The older key sets the index only, so the library name keeps the value it has when no
         // key is given.
         EXPECT_EQ(p.parameters.libraryName, "QVI");
     }},
    {"OlderKeyTwoIsSphinx", {"gev_lib", "2"}, [](const Parsed& p) { EXPECT_EQ(p.libraryIndex, legacyLibrarySphinx); }},
    {"NewKeyHidesOlderKey",
     {"--gev_lib", "GevSphinxLib", "gev_lib", "1"},
     [](const Parsed& p) {
         // The key with dashes wins although the older key comes later in the list and asks for
         // Kithara.
         EXPECT_EQ(p.libraryIndex, legacyLibrarySphinx);
         EXPECT_EQ(p.parameters.libraryName, "GevSphinxLib");
     }},
    {"FilterDriverEmptyValueIsOn",
     {"use_filter_driver", ""},
     [](const Parsed& p) { EXPECT_TRUE(p.parameters.useFilterDriver); }},
    {"FilterDriverZeroIsOff",
     {"use_filter_driver", "0"},
     [](const Parsed& p) { EXPECT_FALSE(p.parameters.useFilterDriver); }},
    {"FilterDriverWordIsOff",
     {"use_filter_driver", "yes"},
     [](const Parsed& p) { EXPECT_FALSE(p.parameters.useFilterDriver); }},
    {"SwirZeroIsOff", {"use_swir", "0"}, [](const Parsed& p) { EXPECT_FALSE(p.parameters.useSwir); }},
    {"SwirTwoIsOn", {"use_swir", "2"}, [](const Parsed& p) { EXPECT_TRUE(p.parameters.useSwir); }},
    {"UserManagedBufferOne",
     {"user_managed_buffer", "1"},
     [](const Parsed& p) { EXPECT_TRUE(p.parameters.userManagedBuffer); }},
    {"IterationTimeWinsOverDuration",
     {"single_test_duration", "9", "iteration_time", "5"},
     [](const Parsed& p) { EXPECT_EQ(p.parameters.iterationTime, 5); }},
    {"DurationWhenNoIterationTime",
     {"single_test_duration", "9"},
     [](const Parsed& p) { EXPECT_EQ(p.parameters.iterationTime, 9); }},
    {"CameraNumber", {"camera_no", "3"}, [](const Parsed& p) { EXPECT_EQ(p.parameters.cameraNo, 3); }},
    {"CameraNumberZeroSelectsNone", {"camera_no", "0"}, [](const Parsed& p) { EXPECT_EQ(p.parameters.cameraNo, 0); }},
    {"CameraNumberBelowZeroSelectsNone",
     {"camera_no", "-2"},
     [](const Parsed& p) { EXPECT_EQ(p.parameters.cameraNo, 0); }},
    {"CountsAtOrBelowZeroKeepTheLibrarysOwn",
     {"ring_buffer_count", "-1", "heart_beat_rate", "-3"},
     [](const Parsed& p) {
         // For these two keys a negative number reads as 0 instead of being refused, unlike width,
         // where -5 throws.
         EXPECT_EQ(p.parameters.ringBufferCount, 0u);
         EXPECT_EQ(p.parameters.heartBeatRate, 0u);
     }},
    {"CountsZeroAndFarBelowReadZero",
     {"ring_buffer_count", "0", "heart_beat_rate", "-99999999999999999999", "camera_no", "-300"},
     [](const Parsed& p) {
         // The heartbeat text is below even the 64-bit range, and still reads as 0 without a range
         // error.
         EXPECT_EQ(p.parameters.ringBufferCount, 0u);
         EXPECT_EQ(p.parameters.heartBeatRate, 0u);
         EXPECT_EQ(p.parameters.cameraNo, 0);
     }},
    {"Rgb10AboveZero", {"rgb10", "10"}, [](const Parsed& p) { EXPECT_TRUE(p.parameters.rgb10); }},
    {"LastOccurrenceDecides",
     {"height", "100", "height", "200"},
     [](const Parsed& p) {
         EXPECT_EQ(p.parameters.height, 200u);
         // The map holds one value per key, so it must keep the same occurrence as the field does.
         EXPECT_EQ(p.rawPairs.at("height"), "200");
     }},
    {"KeyAsLastEntryReadsEmpty",
     {"width", "64", "height"},
     [](const Parsed& p) {
         EXPECT_EQ(p.parameters.width, 64u);
         EXPECT_EQ(p.parameters.height, 0u);
         // A key without a value after it still sets its field, here to 0, but forms no pair for
         // the map.
         EXPECT_EQ(p.rawPairs.count("height"), 0u);
     }},
    {"EntryBeginningWithKeyMatches",
     {"widthInPixels", "64"},
     [](const Parsed& p) { EXPECT_EQ(p.parameters.width, 64u); }},
    {"FractionalValues",
     {"start_line_time", "12.5", "width", "12.5", "stop_line_time", "40", "line_time_step_width", "2.5"},
     [](const Parsed& p) {
         EXPECT_DOUBLE_EQ(p.parameters.startLineTime, 12.5);
         EXPECT_DOUBLE_EQ(p.parameters.stopLineTime, 40.0);
         EXPECT_DOUBLE_EQ(p.parameters.lineTimeStep, 2.5);
         // The same text 12.5 stays whole in a floating-point field and loses its fraction in an
         // integer one.
         EXPECT_EQ(p.parameters.width, 12u);
     }},
    {"TextWithoutNumberReadsZero",
     {"start_line_time", "fast", "iteration_time", "long"},
     [](const Parsed& p) {
         EXPECT_DOUBLE_EQ(p.parameters.startLineTime, 0.0);
         EXPECT_EQ(p.parameters.iterationTime, 0);
     }},
    {"EveryFieldsWholeRange",
     {"width", "4294967295", "height", "0", "ring_buffer_count", "65535", "heart_beat_rate", "4294967295", "camera_no",
      "255", "iteration_time", "-2147483648"},
     [](const Parsed& p) {
         // Each value sits on an edge of its field, so a limit that is off by one would refuse it
         // or change it.
         EXPECT_EQ(p.parameters.width, 4294967295u);
         EXPECT_EQ(p.parameters.height, 0u);
         EXPECT_EQ(p.parameters.ringBufferCount, 65535u);
         EXPECT_EQ(p.parameters.heartBeatRate, 4294967295u);
         EXPECT_EQ(p.parameters.cameraNo, 255);
         EXPECT_EQ(p.parameters.iterationTime, INT32_MIN);
     }},
    {"RawPairsKeepEveryPair",
     {"width", "64", "--reportFileDir", "out"},
     [](const Parsed& p) {
         // Keys without a field of their own are kept too, with their leading dashes.
         const std::map<std::string, std::string> expected{{"width", "64"}, {"--reportFileDir", "out"}};
         EXPECT_EQ(p.rawPairs, expected);
     }},
};

INSTANTIATE_TEST_SUITE_P(LegacyArguments, LegacyParserTest, testing::ValuesIn(parserCases),
                         [](const testing::TestParamInfo<ParserCase>& info) { return info.param.name; });

// A number its field cannot hold is refused, naming the key, instead of being wrapped into the
// field or clamped to its edge: neither is what the operator asked for.
TEST(LegacyParameters, NumbersOutsideTheirFieldsRangeAreRefusedNamingTheKey)
{
    struct Case {
        const char* key;
        const char* value;
        const char* message;
    };
    // Messages are compared as beginnings, so some rows stop before the range. The last width has
    // 23 digits, more than 64 bits hold, and must still be quoted as typed.
    const Case cases[] = {
        {"width", "-5", "Legacy argument width: -5 is outside its range 0 to 4294967295"},
        {"height", "4294967296", "Legacy argument height: 4294967296 is outside its range 0 to 4294967295"},
        {"ring_buffer_count", "70000", "Legacy argument ring_buffer_count: 70000 is outside its range 0 to 65535"},
        {"camera_no", "257", "Legacy argument camera_no: 257 is outside its range 0 to 255"},
        {"heart_beat_rate", "4294967296", "Legacy argument heart_beat_rate: 4294967296 is outside its range"},
        {"iteration_time", "99999999999", "Legacy argument iteration_time: 99999999999 is outside its range"},
        {"single_test_duration", "-99999999999", "Legacy argument single_test_duration: -99999999999 is outside"},
        {"width", "99999999999999999999999", "Legacy argument width: 99999999999999999999999 is outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.value);
        try {
            // Reaching the next line means that nothing was thrown. An exception of another type
            // is not caught here and fails the whole test.
            parse({c.key, c.value});
            ADD_FAILURE() << "accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_THAT(e.what(), testing::StartsWith(c.message));
        }
    }
}

TEST(LegacyParameters, SweepsThatCannotEndOrThatNoOneMeansAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double start;
        double stop;
        double step;
        const char* refusal; // empty: the sweep runs
    };
    // Both ends count as steps: 0 to 999999 by 1 is exactly 1000000 and runs, 0 to 1000000 is one
    // more and is refused. Near 1e17 neighbouring doubles are 16 apart, so adding 1 changes
    // nothing and the sweep would never end. That row also exceeds the step limit, so its message
    // fixes which check comes first, just as -inf is reported as not finite rather than as not
    // above 0.
    const Case cases[] = {
        {35.0, 110.0, 10.0, ""},
        {110.0, 35.0, 10.0, ""}, // either order
        {35.0, 35.0, 1e-9, ""},
        {0.0, 999999.0, 1.0, ""}, // 1000000 steps
        {35.0, inf, 10.0, "Line time stop must be a finite number: inf"},
        {nan, 110.0, 10.0, "Line time start must be a finite number: nan"},
        {35.0, 110.0, -inf, "Line time step must be a finite number: -inf"},
        {35.0, 110.0, 0.0, "Line time step must be greater than 0: 0"},
        {35.0, 110.0, -10.0, "Line time step must be greater than 0: -10"},
        {35.0, 110.0, 1e-300, "Line time step 1e-300 cannot move the line time between 35 and 110"},
        {1e300, 1e300, 1.0, "Line time step 1 cannot move the line time between 1e+300 and 1e+300"},
        {1.0, 1e17, 1.0, "Line time step 1 cannot move the line time between 1 and 1e+17"}, // past 2^53
        {0.0, 1000000.0, 1.0, "Line time sweep from 0 to 1000000 by 1 has more than 1000000 steps"},
        {35.0, 110.0, 1e-5, "Line time sweep from 35 to 110 by 1e-05 has more than 1000000 steps"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(legacySweepRefusal(c.start, c.stop, c.step), c.refusal) << c.start << " " << c.stop << " " << c.step;
    }
}

TEST(LegacyParameters, ProgramNameAloneGivesTheDefaults)
{
    const Parsed p = parse({});
    EXPECT_EQ(p.libraryIndex, legacyLibrarySphinx);
    // The parser puts this name in when no library key is given; parameters that were never parsed
    // say "Unknown", as the last check shows.
    EXPECT_EQ(p.parameters.libraryName, "QVI");
    EXPECT_TRUE(p.rawPairs.empty());
    const LegacyParameters& d = p.parameters;
    EXPECT_EQ(d.stopRequested.load(), 0);
    EXPECT_EQ(d.cameraNo, 1);
    EXPECT_EQ(d.iterationTime, 6000);
    EXPECT_DOUBLE_EQ(d.startLineTime, 35.0);
    EXPECT_DOUBLE_EQ(d.lineTimeStep, 10.0);
    EXPECT_DOUBLE_EQ(d.stopLineTime, 110.0);
    EXPECT_DOUBLE_EQ(d.exposureTime, 16.0);
    EXPECT_FALSE(d.userManagedBuffer);
    EXPECT_EQ(d.ringBufferCount, 0u);
    EXPECT_EQ(d.heartBeatRate, 0u);
    EXPECT_FALSE(d.legacyLog.is_open());
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.height, 0u);
    EXPECT_EQ(d.links, 1u);
    EXPECT_EQ(d.requestedPixelFormat, QV::Pfnc::RGB8);
    EXPECT_FALSE(d.rgb10);
    // On when the key is absent, so turning the filter driver off takes an explicit value such as
    // 0.
    EXPECT_TRUE(d.useFilterDriver);
    EXPECT_FALSE(d.useSwir);
    EXPECT_EQ(LegacyParameters{}.libraryName, "Unknown");
}

TEST(LegacyParameters, ShortOrMissingVectorsAreSafe)
{
    int index = -1;
    std::map<std::string, std::string> raw{{"kept", "1"}};
    // The null pointer comes with a count of 5, so the count alone must not lead to a read. The
    // index is still set, and the pair already in the map survives.
    const LegacyParameters fromNothing = parseLegacyArguments(nullptr, 5, index, raw);
    EXPECT_EQ(index, legacyLibrarySphinx);
    EXPECT_EQ(raw.size(), 1u);
    EXPECT_EQ(fromNothing.cameraNo, 1);

    std::string value = "unchanged";
    const char* argv[] = {"width"};
    // With a count of 0 the matching entry lies outside the vector: nothing is found and the
    // output text stays as it was.
    EXPECT_FALSE(findArgument(argv, 0, "width", value));
    EXPECT_EQ(value, "unchanged");
    // With a count of 1 the key is found but has no value, which gives true and an empty text. The
    // search therefore includes entry 0.
    EXPECT_TRUE(findArgument(argv, 1, "width", value));
    EXPECT_EQ(value, "");
}

TEST(LegacyParameters, MoveCarriesTheOpenLogAndClosesTheReplacedOne)
{
    const TestSupport::TempDir scratch;
    const std::string firstPath = (scratch.path() / "legacyMoveFirst.csv").string();
    const std::string secondPath = (scratch.path() / "legacyMoveSecond.csv").string();
    LegacyParameters target;
    // create returns something that tests false on success, hence the inverted assertion.
    ASSERT_FALSE(target.legacyLog.create(firstPath));
    ASSERT_TRUE(target.legacyLog.is_open());
    target.legacyLog << "head\n"; // still buffered: the move must flush it, not drop it

    LegacyParameters source = parse({"width", "640", "--gev_lib", "GevKithara"}).parameters;
    // Differs from the default 0, so the check after the move proves that the flag was carried
    // over.
    source.stopRequested = 1;
    ASSERT_FALSE(source.legacyLog.create(secondPath));
    // The target already owns an open log here, so the assignment has to finish that one before
    // taking over the second.
    target = std::move(source);

    EXPECT_EQ(target.width, 640u);
    EXPECT_EQ(target.libraryName, "GevKithara");
    EXPECT_EQ(target.stopRequested.load(), 1);
    EXPECT_TRUE(target.legacyLog.is_open());
    target.legacyLog << "row\n";
    // Closing flushes the row, which the read through a separate stream below depends on.
    target.legacyLog.close();
    std::ifstream written(secondPath);
    std::string line;
    EXPECT_TRUE(std::getline(written, line));
    EXPECT_EQ(line, "row");
    // Nothing closed the first log explicitly and target is still alive, so "head" can only have
    // reached the disk through the move assignment.
    std::ifstream replaced(firstPath);
    EXPECT_TRUE(std::getline(replaced, line));
    EXPECT_EQ(line, "head");
}

} // namespace
