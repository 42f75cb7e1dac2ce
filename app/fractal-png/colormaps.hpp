// Colours: the built-in colour maps and the colours given on a command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fractal_png {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A named 256-entry colour table, entry 0 for the smallest value.
struct Colormap {
  std::string_view name;
  const std::array<Rgb, 256>* table;
};

// The built-in colour maps, the default ("viridis") first. Each runs from dark
// to light with steadily rising lightness. viridis and magma are the
// published 256-entry maps of those names, each channel rounded to the
// nearest 8-bit value; grey rises linearly in CIE lightness. Static storage;
// allocates nothing.
const std::array<Colormap, 3>& colormaps() noexcept;

// The built-in map called `name` (exact, case-sensitive match), or nullptr.
const Colormap* find_colormap(std::string_view name) noexcept;

// Parses a colour written as six hexadecimal digits RRGGBB, optionally after a
// '#' ("000000", "#ff8000"); any other text gives std::nullopt.
std::optional<Rgb> parse_colour(std::string_view text) noexcept;

// The first table entry that escaping points are drawn in. The maps' darkest
// entries are left out so that no escaping point is drawn in (nearly) the
// black of the default interior: magma starts at 0, 0, 4 and grey at black,
// their entry 32 is clearly lighter.
inline constexpr int first_escape_entry = 32;

}  // namespace fractal_png
