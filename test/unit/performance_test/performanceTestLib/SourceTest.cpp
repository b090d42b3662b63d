/*
 * Checks the life cycle that Source puts around the hooks of a derived class, and its static error
 * helpers. Init, Process and Finish each print a banner, call their hook and turn an exception
 * from it into an error line and a false result. A successful Init opens the way for the other
 * two, which otherwise skip their hooks and still answer true. The tests drive this through a
 * source with replaceable hooks and compare captured standard output and standard error
 * separately, because banners and warnings go to the first and errors to the second.
 */
#include "performanceTestLib/Source.h"

#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

namespace {

using QV::PerformanceTest::Exception;
using QV::PerformanceTest::Source;
using TestSupport::captureConsole;
using testing::HasSubstr;
using testing::MatchesRegex;

// A source whose hooks the test supplies; counts the calls.
class ScriptedSource : public Source {
public:
    // The hooks do nothing by default, so a test replaces just those it is about and the others
    // succeed.
    std::function<void()> onInit = [] {};
    std::function<void(std::string&)> onProcess = [](std::string&) {};
    std::function<void(std::ofstream&)> onFinish = [](std::ofstream&) {};
    int initCalls = 0;
    int processCalls = 0;
    int finishCalls = 0;

    bool initialised() const { return m_initialised; }
    // Gives out the address so that a test can tell whether Finish hands over this very stream and
    // not another.
    std::ofstream* reportFile() { return &m_reportFile; }

protected:
    void InitIntern() override
    {
        // Counted before the hook runs, so a call whose hook throws is counted as well.
        ++initCalls;
        onInit();
    }
    void ProcessIntern(std::string& result) override
    {
        ++processCalls;
        onProcess(result);
    }
    void FinishIntern(std::ofstream& reportFile) override
    {
        ++finishCalls;
        onFinish(reportFile);
    }
};

TEST(SourceLifeCycle, RunsEveryHookAfterASuccessfulInit)
{
    ScriptedSource source;
    std::ofstream* handedFile = nullptr;
    source.onProcess = [](std::string& result) { result = "report.csv"; };
    source.onFinish = [&](std::ofstream& file) { handedFile = &file; };
    std::string result;
    bool init = false;
    bool process = false;
    bool finish = false;

    const auto console = captureConsole([&] {
        init = source.Init();
        process = source.Process(result);
        finish = source.Finish();
    });

    EXPECT_TRUE(init && process && finish);
    EXPECT_TRUE(source.initialised());
    EXPECT_EQ(result, "report.csv");
    // Compares addresses: the stream passed to the hook is the source's own member.
    EXPECT_EQ(handedFile, source.reportFile());
    EXPECT_EQ(console.out, "Info: Initialise Performance Test\n"
                           "Info: Run Acquisition\n"
                           "Info: Finish Performance Test\n");
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(source.initCalls + source.processCalls + source.finishCalls, 3);
}

// The result text must stay as it was, since the hook that would write it is not reached.
TEST(SourceLifeCycle, WithoutInitProcessAndFinishOnlyPrintTheirBanners)
{
    ScriptedSource source;
    std::string result = "unchanged";
    const auto console = captureConsole([&] {
        EXPECT_TRUE(source.Process(result));
        EXPECT_TRUE(source.Finish());
    });
    EXPECT_EQ(console.out, "Info: Run Acquisition\nInfo: Finish Performance Test\n");
    EXPECT_EQ(source.processCalls + source.finishCalls, 0);
    EXPECT_EQ(result, "unchanged");
}

TEST(SourceLifeCycle, FailingCheckInInitGivesTwoErrorLinesAndBlocksTheOtherHooks)
{
    ScriptedSource source;
    unsigned callLine = 0;
    source.onInit = [&] {
        // Must stay directly above the call, because the error line is expected to carry the line
        // of the caller and not one inside the helper.
        callLine = __LINE__ + 1;
        Source::checkErrorThrow(5, "Error Opening Device");
    };
    // Starts as true so that the false checked later can come from Init alone.
    bool init = true;
    std::string result;
    const auto console = captureConsole([&] {
        init = source.Init();
        EXPECT_TRUE(source.Process(result));
        EXPECT_TRUE(source.Finish());
    });

    EXPECT_FALSE(init);
    EXPECT_FALSE(source.initialised());
    EXPECT_EQ(source.processCalls + source.finishCalls, 0);
    std::smatch lines;
    ASSERT_TRUE(std::regex_match(console.err, lines,
                                 std::regex("Error: 5, Error Opening Device, Function: (.+), Line: (\\d+)\n"
                                            "Error: Error Opening Device, Function: (.+), Line: (\\d+)\n")))
        << console.err;
    // Groups 1 and 2 are the function and line of the failed check, groups 3 and 4 those of the
    // handler in Init. The two lines therefore point to different places.
    EXPECT_EQ(lines[2].str(), std::to_string(callLine));
    EXPECT_THAT(lines[3].str(), HasSubstr("QV::PerformanceTest::Source::Init"));
    EXPECT_NE(lines[4].str(), std::to_string(callLine));
}

// The original text is dropped whatever was thrown, be it a standard exception or a plain string.
// A single error line names the operation, unlike the two lines of a failed check.
TEST(SourceLifeCycle, ForeignExceptionsBecomeUnknownException)
{
    struct Case {
        const char* operation;
        std::function<void(ScriptedSource&)> arm;
        std::function<bool(ScriptedSource&)> run;
    };
    const Case cases[] = {
        {"Init", [](ScriptedSource& s) { s.onInit = [] { throw std::runtime_error("x"); }; },
         [](ScriptedSource& s) { return s.Init(); }},
        {"Process", [](ScriptedSource& s) { s.onProcess = [](std::string&) { throw std::out_of_range("x"); }; },
         [](ScriptedSource& s) {
             std::string result;
             return s.Process(result);
         }},
        {"Finish", [](ScriptedSource& s) { s.onFinish = [](std::ofstream&) { throw "bare text"; }; },
         [](ScriptedSource& s) { return s.Finish(); }},
    };
    for (const auto& c : cases) {
        ScriptedSource source;
        // Process and Finish would skip their hooks without this. The throwing hook is armed
        // afterwards, so in the Init case the second Init is the one that fails.
        captureConsole([&] { ASSERT_TRUE(source.Init()); });
        c.arm(source);
        bool ok = true;
        const auto console = captureConsole([&] { ok = c.run(source); });
        EXPECT_FALSE(ok) << c.operation;
        EXPECT_THAT(console.err, MatchesRegex("Error: Unknown Exception, Function: .*QV::PerformanceTest::Source::" +
                                              std::string(c.operation) + ".*, Line: [0-9]+\n"))
            << c.operation;
    }
}

// Zero means success, so both helpers can be called on each status without a test before them.
TEST(SourceErrorHelpers, ZeroCodeIsSilent)
{
    const auto console = captureConsole([] {
        Source::checkError(0, "never shown");
        EXPECT_NO_THROW(Source::checkErrorThrow(0, "never shown"));
    });
    EXPECT_EQ(console.out + console.err, "");
}

TEST(SourceErrorHelpers, ErrorLineCarriesSignedCodeMessageAndCallerLocation)
{
    // The helper is called on the next line, and the pattern below expects exactly that number.
    // Keep the two lines together.
    const unsigned line = __LINE__ + 1;
    const auto console = captureConsole([] { Source::checkError(-104, "Feature missing"); });
    EXPECT_EQ(console.out, "");
    EXPECT_THAT(console.err,
                MatchesRegex("Error: -104, Feature missing, Function: .+, Line: " + std::to_string(line) + "\n"));
    EXPECT_THAT(console.err, Not(HasSubstr("source_lifecycle.cpp")));
}

TEST(SourceErrorHelpers, CheckErrorThrowRaisesTheCodeAndMessage)
{
    TestSupport::StderrCapture capturedErr;
    try {
        Source::checkErrorThrow(-112, "No access");
        ADD_FAILURE() << "nothing thrown";
    } catch (const Exception& e) {
        // A copy has to keep both the text and the code, as a handler may store the exception by
        // value.
        const Exception copy = e;
        EXPECT_STREQ(copy.what(), "No access");
        EXPECT_EQ(copy.code(), -112);
    }
    // The helper prints its line before it throws, so the error is on the console even when the
    // exception is handled quietly.
    EXPECT_THAT(capturedErr.take(), testing::StartsWith("Error: -112, No access, Function: "));
}

// A warning carries neither code nor location and leaves standard error empty.
TEST(SourceErrorHelpers, WarningGoesToStandardOutput)
{
    const auto console = captureConsole([] { Source::printWarning("Measurement Skipped"); });
    EXPECT_EQ(console.out, "Warning: Measurement Skipped\n");
    EXPECT_EQ(console.err, "");
}

} // namespace
