// The page and its assets, built into the program: the explorer's own files
// and the map library's.
#pragma once

#include <span>
#include <string_view>

namespace fractal_serve {

struct Asset {
  std::string_view path;  // the URL path it is served at: "/", "/static/leaflet.js"
  std::string_view type;  // its Content-Type
  std::string_view bytes;
};

// Every asset, in no particular order. Static storage.
std::span<const Asset> assets() noexcept;

// The asset served at `path` (exact match), or nullptr.
const Asset* find_asset(std::string_view path) noexcept;

}  // namespace fractal_serve
