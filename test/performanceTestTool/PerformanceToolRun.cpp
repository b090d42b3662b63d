#include "PerformanceToolRun.h"

#include "performanceTestLib/ImageCheckSetup.h"
#include "performanceTestLib/Statistics.h"

#include <gtest/gtest.h>

#include <exception>
#include <tuple>
#include <vector>

namespace QVI::Testing {

namespace {

// Element 0: the life cycle ran without an exception escaping; element 1: the escaped text.
std::tuple<bool, std::string> runLifeCycle(QV::PerformanceTest::ISource& source)
{
    std::tuple<bool, std::string> succ{false, ""};
    std::string out;
    try {
        bool res = source.Init();
        EXPECT_TRUE(res);
        if (res) {
            res = source.Process(out);
            EXPECT_TRUE(res);
        }
        if (res) {
            res = source.Finish();
            EXPECT_TRUE(res);
        }
        // Says only that nothing escaped; a step that returned false was reported above.
        std::get<0>(succ) = true;
    } catch (const QV::PerformanceTest::Exception& e) {
        succ = {false, e.what()};
    } catch (const std::exception& e) {
        succ = {false, e.what()};
    } catch (...) {
        succ = {false, "Unknown Exception"};
    }
    return succ;
}

// A check method that asks for a check on a ramp test pattern.
bool isRamp(const std::string& method)
{
    using QV::PerformanceTest::CheckMethod;
    return QV::PerformanceTest::parseCheckMethod(method).value_or(CheckMethod::None) != CheckMethod::None;
}

void checkMeasurement(const QV::PerformanceTest::Measurement& cur, const std::map<std::string, std::string>& params)
{
    // The option is decimal text and the record's size unsigned; no real size comes near the wrap.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    if (params.contains("--height")) {
        EXPECT_TRUE(std::stoi(params.at("--height")) == cur.imgInfo.height);
    }
    if (params.contains("--width")) {
        EXPECT_TRUE(std::stoi(params.at("--width")) == cur.imgInfo.width);
    }
#pragma GCC diagnostic pop
    if (params.contains("--start_line_time") && params.contains("--stop_line_time")) {
        const int lowerBound = std::stoi(params.at("--start_line_time"));
        const int upperBound = std::stoi(params.at("--stop_line_time"));
        EXPECT_TRUE(cur.lineOrFrameTime >= lowerBound);
        EXPECT_TRUE(cur.lineOrFrameTime <= upperBound);
    }
    EXPECT_TRUE(cur.stat.framesAcquired > 0);
    EXPECT_TRUE(cur.stat.framesUnderrun < 1);
    EXPECT_TRUE(cur.stat.networkPacketsError < 1);
    EXPECT_TRUE(cur.defectStat.defectFrameCount < 1);
    // The expression is printed as written when the check fails; its spelling is part of the output.
    // clang-format off
    EXPECT_TRUE(cur.defectStat.minNofDefectsPerFrame <1);
    // clang-format on
    EXPECT_TRUE(cur.defectStat.maxNofDefectsPerFrame < 1);
    // A record without the check (-1) must not pass for a checked one when the check was asked for.
    if (const auto method = params.find("--checkImageConsistency"); method != params.end() && isRamp(method->second)) {
        EXPECT_TRUE(cur.defectStat.defectFrameCount >= 0)
            << "Image consistency check " << method->second
            << " was requested but not made: the camera does not offer that test pattern";
    }
}

} // namespace

void runAndCheckPerformanceTool(std::shared_ptr<QV::PerformanceTest::ISource> src,
                                const std::map<std::string, std::string>& params,
                                std::string /*refReportPath: reports are not compared with references*/)
{
    const auto succ = runLifeCycle(*src);
    EXPECT_TRUE(std::get<0>(succ)) << std::get<1>(succ);
    if (!std::get<0>(succ)) {
        return;
    }

    // The legacy sources keep no records.
    const auto statistics = std::dynamic_pointer_cast<QV::PerformanceTest::IStatistics>(src);
    if (!statistics) {
        return;
    }
    const std::vector<QV::PerformanceTest::Measurement> results = statistics->getStatistics();
    ASSERT_TRUE(results.size() > 0);
    for (const auto& cur : results) {
        checkMeasurement(cur, params);
    }
}

} // namespace QVI::Testing
