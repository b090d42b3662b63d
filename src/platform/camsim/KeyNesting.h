// How deep the keys of a TOML text nest, found before the text is parsed.
//
// The TOML parser follows every dotted key and table header recursively, so a file with
// thousands of dots in one key ("a.a.a. ... = 1") would exhaust the stack of the thread that
// parses it. Values nest at most 256 deep there, and an inline table stays on its line, so
// bounding the key dots of each line bounds the depth of the whole document.
#pragma once

#include <cstddef>
#include <string_view>

namespace CamSim {

// The dots a line's keys and table headers may have; camera sets need two.
constexpr std::size_t mostKeyDotsPerLine = 32;

// The number (from 1) of the first line whose keys and table headers have more than mostDots
// dots outside quotes and comments, or 0 when there is none.
std::size_t firstLineWithDeepKeys(std::string_view text, std::size_t mostDots = mostKeyDotsPerLine);

} // namespace CamSim
