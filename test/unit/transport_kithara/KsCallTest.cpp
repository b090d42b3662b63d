// The printing of failed runtime calls.
#include "KsCall.h"

#include "TransportTestSupport.h"
#include "support/TestSupport.h"

#include <conio.h>
#include <ks.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using QVI::printKsError;

// Success is silent even when both texts are supplied, so a caller may pass each result on without
// testing it first.
TEST(PrintKsErrorTest, CodeZeroPrintsNothing)
{
    TransportTest::CapturedOutput capturedOut;
    printKsError(KS_OK, "KS_openDriver()", "Error running command KS_openDriver()");
    EXPECT_EQ(capturedOut.take(), "");
}

TEST(PrintKsErrorTest, PrintsOneRedBlockThenTheDescription)
{
    // Read before the call, because it serves twice: in the escape that ends the red block and in
    // the check that the console is left as it was.
    const uint16_t before = getConsoleTextAttribute();
    const char* text = nullptr;
    // The expected wording is asked from the runtime, so the test fixes the layout of the output
    // and not the texts themselves.
    ASSERT_EQ(kernelGetErrorText(KSERROR_TIMEOUT, &text, 0), KS_OK);
    const char* description = nullptr;
    ASSERT_EQ(kernelGetErrorDescription(KSERROR_TIMEOUT, "cmd", &description, 0), KS_OK);
    const std::string expectedDescription = description;

    TransportTest::CapturedOutput capturedOut;
    printKsError(KSERROR_TIMEOUT, "KS_getSystemInformation(&m_systemInfo, 0)",
                 "Could not get system information: Error running command KS_getSystemInformation(&m_systemInfo, 0)");
    const std::string output = capturedOut.take();

    // The code is printed as eight hex digits without a prefix. The colour is restored before the
    // description, so only the error block is red.
    const std::string expected =
        consoleColourEscape(ConsoleColour::BrightRed) + "ERROR (10230000 = '" + text + "') -\n" +
        "  KS_getSystemInformation(&m_systemInfo, 0): Could not get system information: Error running command "
        "KS_getSystemInformation(&m_systemInfo, 0)\n" +
        consoleColourEscape(before) + expectedDescription + "\n";
    EXPECT_EQ(output, expected);
    EXPECT_EQ(getConsoleTextAttribute(), before);
}

// With no text known for the code, the quotes stay empty and the output ends at the colour reset,
// without an extra blank line for the description.
TEST(PrintKsErrorTest, UnknownCodeHasAnEmptyTextAndNoDescription)
{
    const uint16_t before = getConsoleTextAttribute();
    TransportTest::CapturedOutput capturedOut;
    printKsError(0x12340000, "call", "message");
    EXPECT_EQ(capturedOut.take(), consoleColourEscape(ConsoleColour::BrightRed) +
                                      "ERROR (12340000 = '') -\n  call: message\n" + consoleColourEscape(before));
}

TEST(PrintKsErrorTest, NullTextsPrintAsEmpty)
{
    TransportTest::CapturedOutput capturedOut;
    printKsError(KSERROR_TIMEOUT, nullptr, nullptr);
    // Two spaces of indent, an empty call, the separator and an empty message. Only this fragment
    // is searched for, since the full layout is checked above.
    EXPECT_NE(capturedOut.take().find("  : \n"), std::string::npos);
}

} // namespace
