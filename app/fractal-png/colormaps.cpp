/*
 * Keeps the table of built-in maps and turns command-line text into a map or a colour. Text that
 * fits neither gives an empty result, not an exception, so the caller words the message.
 */
#include "colormaps.hpp"

#include <cstddef>

#include "colormap_tables.hpp"

namespace fractal_png {

const std::array<Colormap, 3>& colormaps() noexcept {
  static constexpr std::array<Colormap, 3> maps = {{
      {"viridis", &tables::viridis},
      {"magma", &tables::magma},
      {"grey", &tables::grey},
  }};
  return maps;
}

const Colormap* find_colormap(std::string_view name) noexcept {
  for (const Colormap& map : colormaps()) {
    if (map.name == name) return &map;
  }
  return nullptr;
}

namespace {

int hex_digit(char ch) noexcept {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Rgb> parse_colour(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::uint8_t channel[3];
  for (std::size_t k = 0; k < 3; ++k) {
    const int hi = hex_digit(text[2 * k]);
    const int lo = hex_digit(text[(2 * k) + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Both digits are 0 to 15 here, so the sum is at most 16 * 15 + 15 = 255 and the cast loses
    // nothing: "ff8000" gives 255, 128, 0.
    channel[k] = static_cast<std::uint8_t>(16 * hi + lo);
  }
  return Rgb{channel[0], channel[1], channel[2]};
}

}  // namespace fractal_png
