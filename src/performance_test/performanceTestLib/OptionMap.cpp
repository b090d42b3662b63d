/*
 * Joins the options into one line, with a space before each key and each value.
 */
#include "performanceTestLib/OptionMap.h"

namespace QV::PerformanceTest {

std::string formatOptions(OptionMap options)
{
    std::string text;
    for (const auto& [key, value] : options) {
        text += ' ';
        text += key;
        text += ' ';
        text += value;
    }
    return text;
}

} // namespace QV::PerformanceTest
