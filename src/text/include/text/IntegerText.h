// The reading of a decimal number at the start of a text, as typed at the console or given as
// an option value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace QV {

// What parseInteger found at the start of a text.
struct ParsedInteger {
    bool found = false;   // a number starts the text (after blanks, with an optional sign)
    bool inRange = false; // it was found and lies within the range asked for
    long long value = 0;  // the number moved into the range; 0 when none was found
};

// Reads the decimal number at the start of text as strtoll does (leading blanks, a sign, digits
// up to the first other character). A number outside minimum..maximum is reported as such and
// its value is the nearer edge; each caller decides whether to refuse, clamp or cut it.
ParsedInteger parseInteger(std::string_view text, long long minimum, long long maximum);

// The number at the start of text when one is found and fits a signed 32-bit integer; nothing
// otherwise. How option values and typed answers that must be int32 are read.
std::optional<int32_t> parseInt32(std::string_view text);

} // namespace QV
