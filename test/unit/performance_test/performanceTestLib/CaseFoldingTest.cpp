// Camera names compare without regard to case the same way whatever the locale: under a Turkish
// one the C library's toupper leaves 'i' alone and tolower leaves 'I' alone, which must not cost
// a camera its sweep.
#include "KitharaAcquisition.h"
#include "support/TurkishLocale.h"

#include <gtest/gtest.h>

#include <cctype>

using QV::PerformanceTest::Kithara::asciiUpper;
using QV::PerformanceTest::Kithara::containsNoCase;
using QV::PerformanceTest::Kithara::isMikVendor;

namespace {

using TestSupport::UseTurkishLocale;

TEST(CaseFolding, OnlyAsciiLettersFold)
{
    EXPECT_EQ(asciiUpper('i'), 'I');
    EXPECT_EQ(asciiUpper('I'), 'I');
    EXPECT_EQ(asciiUpper('a'), 'A');
    EXPECT_EQ(asciiUpper('z'), 'Z');
    for (const char c : {'@', '[', '`', '{', '0', ' '}) {
        EXPECT_EQ(asciiUpper(c), c) << c;
    }
    EXPECT_EQ(asciiUpper('\xC4'), '\xC4') << "bytes of other characters stay";
}

TEST(CaseFolding, CameraNamesUnderATurkishLocale)
{
    SKIP_WITHOUT_TURKISH_LOCALE();
    const UseTurkishLocale turkish;
    ASSERT_NE(std::toupper('i'), 'I') << "the locale is in effect";
    EXPECT_TRUE(isMikVendor("MIK 2000"));
    EXPECT_TRUE(isMikVendor("mIk cam"));
    EXPECT_TRUE(containsNoCase("QUARVEL LS256", "quarvel"));
    EXPECT_FALSE(containsNoCase("M\xC4\xB0K", "mik")) << "a dotted capital I is no ASCII 'I'";
}

} // namespace
