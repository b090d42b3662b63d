/*
 * Parses a leading decimal number with strtoll and reports separately whether one was found and
 * whether it fits the caller's range; the int32 reader builds on that and drops what does not fit.
 */
#include "text/IntegerText.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace QV {

ParsedInteger parseInteger(std::string_view text, long long minimum, long long maximum)
{
    const std::string terminated(text); // strtoll reads up to a NUL
    const char* begin = terminated.c_str();
    char* end = nullptr;
    // strtoll does not clear errno on success, so an old ERANGE would make a good number look out
    // of range.
    errno = 0;
    const long long number = std::strtoll(begin, &end, 10);
    ParsedInteger result;
    if (end == begin) {
        return result;
    }
    result.found = true;
    // With maximum at LLONG_MAX, 99999999999999999999 comes back as LLONG_MAX and passes both
    // comparisons; only ERANGE shows the overflow.
    result.inRange = errno != ERANGE && number >= minimum && number <= maximum;
    result.value = std::clamp(number, minimum, maximum);
    return result;
}

std::optional<int32_t> parseInt32(std::string_view text)
{
    const ParsedInteger number = parseInteger(text, INT32_MIN, INT32_MAX);
    // Also covers a text without a number, since inRange then keeps its default of false.
    if (!number.inRange) {
        return std::nullopt;
    }
    return static_cast<int32_t>(number.value);
}

} // namespace QV
