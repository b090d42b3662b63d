// The reading of the decimal number at the start of a text.
#include "text/IntegerText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>

namespace {

using QV::parseInt32;
using QV::parseInteger;
using QV::ParsedInteger;

// Checks parseInteger and parseInt32 against tables of texts. Each row of this type gives a text
// and an inclusive range with the three results expected: whether digits were found, whether the
// number lies within the range, and the value, which is the nearer limit for a number outside and
// 0 when nothing was found. GoogleTest runs one test body per row, while parseInt32 has a table of
// its own with an optional as the result.
struct IntegerCase {
    const char* name;
    const char* text;
    long long minimum;
    long long maximum;
    bool found;
    bool inRange;
    long long value;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of IntegerCase. A failing row is then reported by its name instead of a dump of the struct's
// bytes.
void PrintTo(const IntegerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerTest, ReadsTheLeadingNumberAgainstTheRange)
{
    const IntegerCase& c = GetParam();
    const ParsedInteger parsed = parseInteger(c.text, c.minimum, c.maximum);
    // The three results are checked independently, so one mismatch doesn't hide another. The value
    // is compared for failed reads too, as callers may use the limit it was cut to.
    EXPECT_EQ(parsed.found, c.found);
    EXPECT_EQ(parsed.inRange, c.inRange);
    EXPECT_EQ(parsed.value, c.value);
}

// The lambda at the end turns the row's name into part of the test name, so names must be unique
// and hold only letters, digits and underscores. Against -5 to 5 the text "-6" gives found, not in
// range and -5, while "- 5" gives nothing because a blank separates the sign from the digit.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ParseIntegerTest,
    testing::Values(
        IntegerCase{"Empty", "", -5, 5, false, false, 0}, IntegerCase{"NoDigits", "abc", -5, 5, false, false, 0},
        IntegerCase{"SignWithoutDigits", "- 5", -5, 5, false, false, 0},
        IntegerCase{"BlanksSignAndTrailingText", "  -3x", -5, 5, true, true, -3},
        IntegerCase{"PlusSign", "+4", -5, 5, true, true, 4}, IntegerCase{"FractionIsCut", "2.9", -5, 5, true, true, 2},
        IntegerCase{"LowestInRange", "-5", -5, 5, true, true, -5},
        IntegerCase{"BelowTheRangeTakesItsLowerEdge", "-6", -5, 5, true, false, -5},
        IntegerCase{"HighestInRange", "5", -5, 5, true, true, 5},
        IntegerCase{"AboveTheRangeTakesItsUpperEdge", "6", -5, 5, true, false, 5},
        IntegerCase{"Int32Max", "2147483647", INT32_MIN, INT32_MAX, true, true, INT32_MAX},
        IntegerCase{"BeyondInt32", "2147483648", INT32_MIN, INT32_MAX, true, false, INT32_MAX},
        IntegerCase{"BelowInt32", "-2147483649", INT32_MIN, INT32_MAX, true, false, INT32_MIN},
        IntegerCase{"BeyondLongLongIsOutOfEveryRange", "99999999999999999999", LLONG_MIN, LLONG_MAX, true, false,
                    LLONG_MAX},
        IntegerCase{"BelowLongLong", "-99999999999999999999", LLONG_MIN, LLONG_MAX, true, false, LLONG_MIN}),
    [](const testing::TestParamInfo<IntegerCase>& info) { return info.param.name; });

// An int32 is read where it is found and fits, and nowhere else: an edge is never taken for it.
TEST(ParseInt32, OnlyANumberWithinInt32IsRead)
{
    // An expected nullopt equals only an empty result, so a 0 or a limit returned in its place
    // fails the row. For "2147483648" parseInteger would give INT32_MAX marked as out of range,
    // but parseInt32 has to give nothing.
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"", std::nullopt},           {"x", std::nullopt},           {"  -3x", -3},
        {"100000.5", 100000},         {"2147483647", INT32_MAX},     {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseInt32(c.text), c.value) << '"' << c.text << '"';
    }
}

} // namespace
