/*
 * Translates check methods to and from their text names, with checkMethodName as the single source
 * of the spelling.
 */
#include "performanceTestLib/ImageCheckSetup.h"

namespace QV::PerformanceTest {

namespace {

// parseCheckMethod finds only methods listed here, so a new one must be added both here and to the
// switch.
constexpr CheckMethod methods[] = {CheckMethod::None, CheckMethod::GreyHorizontalRamp,
                                   CheckMethod::GreyHorizontalRampMoving};

} // namespace

std::optional<CheckMethod> parseCheckMethod(std::string_view text)
{
    for (const CheckMethod method : methods) {
        if (text == checkMethodName(method)) {
            return method;
        }
    }
    return std::nullopt;
}

const char* checkMethodName(CheckMethod method)
{
    switch (method) {
    case CheckMethod::GreyHorizontalRamp:
        return "GreyHorizontalRamp";
    case CheckMethod::GreyHorizontalRampMoving:
        return "GreyHorizontalRampMoving";
    case CheckMethod::None:
        break;
    }
    return "None";
}

} // namespace QV::PerformanceTest
