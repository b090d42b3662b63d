// The image check of a measurement, typed once from the options when the source initialises and
// handed down to every measurement and its event thread.
#pragma once

#include "performanceTestLib/ImageConsistency.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace QV::PerformanceTest {

// The check methods of "--checkImageConsistency": a check on one of the two ramp test patterns,
// or none.
enum class CheckMethod { None, GreyHorizontalRamp, GreyHorizontalRampMoving };

// The method a text names, exactly and case-sensitively ("None", "GreyHorizontalRamp",
// "GreyHorizontalRampMoving"); nothing for any other text.
std::optional<CheckMethod> parseCheckMethod(std::string_view text);

// The method's name, which is also the camera's test-pattern entry of a ramp.
const char* checkMethodName(CheckMethod method);

struct ImageCheckSetup {
    CheckMethod method = CheckMethod::None; // None also when the option is not given
    uint32_t mode = checkModeFirstDefect;   // parseCheckOption of "--checkImageConsistencyOption"
    bool armed = false;                     // the camera shows the method's ramp: every image is checked
};

} // namespace QV::PerformanceTest
