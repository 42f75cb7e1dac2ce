/*
 * Offers the selectable colour maps as one constant list, pairing each name with its table.
 */
#include "colormap_tables.hpp"
#include "render.hpp"

namespace fractal_png {

const std::array<Colormap, 3>& colormaps() noexcept {
  static constexpr std::array<Colormap, 3> maps = {{
      {"viridis", &tables::viridis},
      {"magma", &tables::magma},
      {"grey", &tables::grey},
  }};
  return maps;
}

}  // namespace fractal_png
