/*
 * Checks how a library name and an option map become a source, and what the SDK source makes of
 * its options. The tests call createSource and cast the result to a concrete class or to
 * IStatistics, since the factory's return type does not tell which source was built. Option
 * handling is checked twice: directly through validateOptions, and through Init, where a refusal
 * shows in the console text and the return value. Options live in an ordered map, so the expected
 * texts follow byte order of the keys and not the order in which a test lists them.
 */
#include "performanceTestLib/SourceFactory.h"

#include "PerformanceTestKithara.h"
#include "PerformanceTestQVI.h"
#include "PerformanceTestSphinx.h"
#include "performanceTestLib/Statistics.h"
#include "support/CameraSets.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

namespace {

using QV::PerformanceTest::commonOptionDescriptions;
using QV::PerformanceTest::createSource;
using QV::PerformanceTest::formatOptions;
using QV::PerformanceTest::helpOptionDescription;
using QV::PerformanceTest::ISource;
using QV::PerformanceTest::IStatistics;
using QV::PerformanceTest::Kithara::KitharaSrc;
using QV::PerformanceTest::legacyOptionDescriptions;
using QV::PerformanceTest::OptionMap;
using QV::PerformanceTest::QVIAPI::QVISrc;
using QV::PerformanceTest::Sphinx::SphinxSrc;

// Names must match exactly: another case, a blank at either end or a trailing newline gives a null
// pointer, not an exception. A cast of null is null too, so the first three checks also fail if a
// name is not recognised.
TEST(SourceFactory, KnowsExactlyThreeLibraryNames)
{
    EXPECT_NE(std::dynamic_pointer_cast<KitharaSrc>(createSource("GevKithara", {})), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SphinxSrc>(createSource("GevSphinxLib", {})), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<QVISrc>(createSource("QVI", {})), nullptr);
    for (const char* name : {"qvi", "Qvi", "QVI ", " QVI", "gevkithara", "GevSphinxlib", "GevKithara\n", ""}) {
        EXPECT_EQ(createSource(name, {{"--height", "1"}}), nullptr) << '"' << name << '"';
    }
}

// The options the source was given are those its Init names as unsupported and echoes.
TEST(SourceFactory, SdkSourceGetsItsOptionsWithoutTheCommonOnes)
{
    // Declared first so that it stays in place during both Init calls.
    const TestSupport::ProducerDir noCamera(std::nullopt);
    // --Help differs from the common --help in case alone, so it is not removed and becomes the
    // one key refused. The common keys --help, --gev_lib and --strategy must not be named with it.
    const OptionMap given{
        {"--help", ""}, {"--gev_lib", "QVI"}, {"--strategy", "compat"}, {"--height", "1024"}, {"--Help", "x"}};
    const auto source = createSource("QVI", given);
    ASSERT_NE(std::dynamic_pointer_cast<QVISrc>(source), nullptr);
    const auto refused = TestSupport::captureConsole([&] { source->Init(); });
    EXPECT_THAT(refused.out, testing::StartsWith("Info: Initialise Performance Test\n"
                                                 "Unsupported option: --Help\n\n"
                                                 "Please use --help, or consult documentation\n\n"));

    // Here nothing unsupported is left once the common keys are gone, so Init succeeds and echoes
    // just the height.
    const auto supported = createSource("QVI", {{"--help", ""}, {"--gev_lib", "QVI"}, {"--height", "1024"}});
    const auto echoed = TestSupport::captureConsole([&] { EXPECT_TRUE(supported->Init()); });
    EXPECT_THAT(echoed.out, testing::HasSubstr("\nArguments:  --height 1024\n\n"));
}

// The cast asks the object for its real type, so null means that the source does not implement
// IStatistics. Before a run the SDK source offers the interface with an empty result.
TEST(SourceFactory, OnlyTheSdkSourceOffersStatistics)
{
    const auto sdk = std::dynamic_pointer_cast<IStatistics>(createSource("QVI", {}));
    ASSERT_NE(sdk, nullptr);
    EXPECT_TRUE(sdk->getStatistics().empty());
    EXPECT_EQ(std::dynamic_pointer_cast<IStatistics>(createSource("GevKithara", {})), nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<IStatistics>(createSource("GevSphinxLib", {})), nullptr);
}

TEST(SourceFactory, FormatOptionsJoinsInKeyOrder)
{
    EXPECT_EQ(formatOptions({}), "");
    EXPECT_EQ(formatOptions({{"--width", "4096"}, {"--height", "1024"}}), " --height 1024 --width 4096");
    // Each pair adds a blank, the key, a blank and the value, so an empty value leaves a blank at
    // the end. Capital B sorts before small b.
    EXPECT_EQ(formatOptions({{"b", ""}, {"B", "x y"}}), " B x y b ");
}

TEST(SourceOptions, EveryKeyOfTheVocabularyIsAccepted)
{
    // Listed by hand: a key newly supported by the source is not covered until it is added here.
    const OptionMap all{{"--deviceSelection", "auto"},
                        {"--use_filter_driver", "1"},
                        {"--ring_buffer_count", "5"},
                        {"--start_line_time", "100"},
                        {"--stop_line_time", "200"},
                        {"--line_time_step_width", "50"},
                        {"--single_test_duration", "2"},
                        {"--height", "1"},
                        {"--width", "8"},
                        {"--pixelFormat", "Mono8"},
                        {"--checkImageConsistency", "None"},
                        {"--checkImageConsistencyOption", "STSISD"},
                        {"--reportFileDir", "."}};
    const auto source = std::dynamic_pointer_cast<QVISrc>(createSource("QVI", all));
    TestSupport::StdoutCapture capturedOut;
    EXPECT_TRUE(source->validateOptions());
    EXPECT_EQ(capturedOut.take(), "");
}

// A key without its dashes and one in the wrong case are both refused, while --width passes
// unmentioned. A dash sorts before a letter, so --Width is named first.
TEST(SourceOptions, UnknownKeysAreNamedInKeyOrder)
{
    const auto source =
        std::dynamic_pointer_cast<QVISrc>(createSource("QVI", {{"height", "1"}, {"--Width", "2"}, {"--width", "8"}}));
    TestSupport::StdoutCapture capturedOut;
    EXPECT_FALSE(source->validateOptions());
    EXPECT_EQ(capturedOut.take(), "Unsupported option: --Width\n\n"
                                  "Unsupported option: height\n\n"
                                  "Please use --help, or consult documentation\n\n");
}

// The same refusal appears in two forms: named has a separate line for each key, while reason is
// one text that turns to the plural and joins the keys with commas when there are several.
struct RefusedCase {
    OptionMap options;
    std::string named; // the console's lines naming the keys
    std::string reason;
};

// googletest finds this by argument lookup and shows the reason for a failing case instead of the
// object's bytes.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.reason;
}

class SourceOptionsRefused : public testing::TestWithParam<RefusedCase> {};

// Refused options fail Init with the keys as its reason, before the SDK or the report is touched.
TEST_P(SourceOptionsRefused, FailInitNamingTheKeys)
{
    const RefusedCase& c = GetParam();
    const auto source = createSource("QVI", c.options);
    TestSupport::StdoutCapture capturedOut;
    TestSupport::StderrCapture capturedErr;
    EXPECT_FALSE(source->Init());
    const std::string err = capturedErr.take();
    EXPECT_EQ(capturedOut.take(), "Info: Initialise Performance Test\n" + c.named +
                                      "Please use --help, or consult documentation\n\n"
                                      "Unsupported options: Please Use --help!\n\n");
    // The failure is reported twice, first with its code 1 where it is raised and then without a
    // code where it is caught.
    EXPECT_THAT(err, testing::StartsWith("Error: 1, " + c.reason + ", Function: "));
    EXPECT_THAT(err, testing::HasSubstr("\nError: " + c.reason + ", Function: "));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << "the two error lines only: " << err;
    // Nothing runs on a source whose Init failed: no report, no report error.
    TestSupport::StderrCapture finishErr;
    TestSupport::StdoutCapture finishOut;
    // Finish answers true although Init failed: having nothing to finish is not an error.
    EXPECT_TRUE(source->Finish());
    EXPECT_THAT(finishErr.take(), testing::Not(testing::HasSubstr("Report")));
    finishOut.take();
}

INSTANTIATE_TEST_SUITE_P(
    Options, SourceOptionsRefused,
    testing::Values(RefusedCase{{{"--bogus", "1"}}, "Unsupported option: --bogus\n\n", "Unsupported option: --bogus"},
                    RefusedCase{{{"--width", "8"}, {"height", "1"}, {"--Width", "2"}},
                                "Unsupported option: --Width\n\nUnsupported option: height\n\n",
                                "Unsupported options: --Width, height"}));

} // namespace
