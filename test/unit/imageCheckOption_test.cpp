// An armed image check with an option text it does not know: the sweep refuses to start,
// because every image would fail its check and no corrupted image could ever be counted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sweep_TestSupport.h"

namespace {

using SweepTest::CameraSet;
using SweepTest::lineScanCamera;
using testing::HasSubstr;
using testing::Not;

struct OptionCase {
    const char* method;
    const char* option;
    bool refused;
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.method << " \"" << c.option << "\"";
}

class ImageCheckOption : public testing::TestWithParam<OptionCase> {};

TEST_P(ImageCheckOption, UnknownTextRefusesTheSweepBeforeAnyImage)
{
    const OptionCase& c = GetParam();
    // Every second image corrupted: a check that silently stopped working would count none.
    CameraSet cameras(lineScanCamera("[camera.faults]\ncorrupt_every = 2\n"));
    auto source = SweepTest::makeSource({{"--deviceSelection", "auto"},
                                         {"--single_test_duration", "0"},
                                         {"--start_line_time", "200"},
                                         {"--stop_line_time", "200"},
                                         {"--checkImageConsistency", c.method},
                                         {"--checkImageConsistencyOption", c.option}});
    ASSERT_NE(source, nullptr);
    bool initialised = false;
    bool processed = false;
    std::string result;
    const auto console = SweepTest::captureConsole([&] {
        initialised = source->Init();
        processed = source->Process(result);
    });
    const auto records = source->getStatistics();
    source->cleanup();
    ASSERT_TRUE(initialised) << console.err;
    if (c.refused) {
        EXPECT_FALSE(processed);
        EXPECT_THAT(console.err,
                    HasSubstr(std::string("Error: 1, Error Invalid Image Consistency Check Option ") + c.option));
        EXPECT_TRUE(records.empty());
        EXPECT_THAT(console.out, Not(HasSubstr("[INFO] - Image ")));
        EXPECT_THAT(console.out, Not(HasSubstr("Setup of Measurement")));
        EXPECT_THAT(console.out, Not(HasSubstr("Applying Gradient Check")));
    } else {
        EXPECT_TRUE(processed) << console.err;
        ASSERT_EQ(records.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ImageCheckOption,
                         testing::Values(OptionCase{"GreyHorizontalRamp", "full", true},
                                         OptionCase{"GreyHorizontalRampMoving", "stsisd",
                                                    true}, // the names are case-sensitive
                                         OptionCase{"GreyHorizontalRamp", "STSISD ", true},
                                         // Not armed: the option text is never used.
                                         OptionCase{"None", "full", false}));

} // namespace
