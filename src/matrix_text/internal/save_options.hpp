// Internal to gridkit's matrix text writer: the pieces of text that
// SaveOptions add to the classic layout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gridkit::detail {

// Longest text of shortest_field: a minus sign, 17 digits, the point and
// "e-308" (fixed-point texts are shorter: at most "-0.000" and 17 digits).
inline constexpr std::size_t shortest_width = 24;

// Writes x into out[0 .. shortest_width) in its shortest round-trip form as
// SaveOptions::shortest describes it, or "Infinity", "-Infinity", "NaN";
// returns the length. Allocates nothing.
std::size_t shortest_field(double x, char* out) noexcept;

// The header or footer `text` as written: empty for an empty text, else
// `comments`, the text with `comments` after each of its line-feeds, and a
// line-feed.
std::string comment_block(std::string_view text, std::string_view comments);

}  // namespace gridkit::detail
