// From a point's value to a colour map entry: the maps --map names, the
// one-pass summary of a picture's values that they need, and the colouring of
// a row of values. A caller that streams its rows (fractal --png) adds every
// value to a ValueSummary first, in any order and split over any number of
// summaries merged afterwards, builds a ValueMap from it, and then colours row
// after row: the pixels are those fractal-png draws from the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "colormaps.hpp"
#include "value_kind.hpp"

namespace fractal_png {

// How the escaping points' values are spread over the colour map's entries
// first_escape_entry ... 255 (224 entries):
//   histogram: through their cumulative distribution, so that each entry
//     colours about as many points as any other, whatever the depth;
//   linear: t = (v - lo) / (hi - lo), entry first_escape_entry + round(223 t);
//   log: t = ln(1 + (v - lo)) / ln(1 + (hi - lo)), the same entry of t;
//   cycle: t = v / P - floor(v / P), entry first_escape_entry + floor(224 t),
//     so that the palette repeats every P (iterations for count and smooth
//     values, the file's own units for classic ones).
// lo and hi are the smallest and largest escaping values.
enum class MapKind { histogram, linear, log, cycle };

struct MapChoice {
  MapKind kind = MapKind::histogram;
  double period = 0.0;  // P of cycle, finite and > 0
  friend bool operator==(const MapChoice&, const MapChoice&) = default;
};

// The map of a kind of values when none is chosen: linear for classic values
// (the picture as it has always been drawn), histogram for count and smooth.
MapChoice default_map(ValueKind kind) noexcept;

// Parses "histogram", "linear", "log" or "cycle=P" (P a decimal number,
// finite and > 0). Returns the map, or a sentence saying what is wrong with
// `text`.
struct ParsedMap {
  std::optional<MapChoice> map;
  std::string error;
};
ParsedMap parse_map(std::string_view text);

// The map as parse_map reads it: "histogram", "cycle=64" (the period in its
// shortest form).
std::string map_name(const MapChoice& map);

// What the points of a kind are, value by value:
//   classic: -Infinity (colour 0) is drawn in entry first_escape_entry, and
//     the largest value of the picture (ln 255, the points that never
//     escaped) in the interior colour; the other values escape;
//   count: 0 is the interior, every other value escapes;
//   smooth: NaN is the interior, every other value escapes.

// Counts of a picture's values in bins of width 2^e: bin b holds the values v
// with b <= v / 2^e < b + 1. e is the least exponent from -20 up that keeps
// the bins from the smallest value's to the largest one's within max_bins (and
// their numbers within 62 bits), so the histogram depends only on the values
// added, never on their order or on how they were split among merged
// histograms. Holds one buffer of max_bins counts once a value is added.
class Histogram {
 public:
  static constexpr std::int64_t max_bins = std::int64_t{1} << 17;
  static constexpr int finest_exponent = -20;

  // Adds one value, which must not be NaN or infinite. May allocate
  // (std::bad_alloc).
  void add(double v);
  // Adds every value of `other`, as if they had been added here.
  void merge(const Histogram& other);

  int exponent() const noexcept { return exponent_; }
  std::uint64_t total() const noexcept { return total_; }
  // The bin of v at the current width.
  std::int64_t bin_of(double v) const noexcept;
  // The first and last bins holding values (first > last when empty).
  std::int64_t first_bin() const noexcept { return lowest_; }
  std::int64_t last_bin() const noexcept { return highest_; }
  // The number of values in bin b (0 outside first_bin ... last_bin).
  std::uint64_t in_bin(std::int64_t b) const noexcept;
  // Takes `n` values out of bin b, which holds at least n.
  void remove(std::int64_t b, std::uint64_t n) noexcept;

 private:
  // One step coarser: bins 2b and 2b + 1 become bin b.
  void coarsen();
  // Makes the buffer cover bins lo ... hi, which are at most max_bins apart.
  void cover(std::int64_t lo, std::int64_t hi);
  bool fits(double v) const noexcept;

  int exponent_ = finest_exponent;
  std::uint64_t total_ = 0;
  std::int64_t lowest_ = 1;  // bins holding values
  std::int64_t highest_ = 0;
  std::int64_t origin_ = 0;  // bin of counts_[0]
  std::vector<std::uint64_t> counts_;
};

// What a map needs of a picture's values, gathered in one pass: the number of
// escaping values, their smallest and largest, for classic values the largest
// value and how many points hold it, and for the histogram map the histogram
// of the escaping values.
class ValueSummary {
 public:
  ValueSummary(ValueKind kind, const MapChoice& map);

  // Adds the points' values. Allocates only the histogram (std::bad_alloc).
  void add(double v);
  void add(std::span<const double> values);
  // Adds every value `other` saw; it must be of the same kind and map.
  void merge(const ValueSummary& other);

  ValueKind kind() const noexcept { return kind_; }
  const MapChoice& map() const noexcept { return map_; }

 private:
  friend class ValueMap;
  ValueKind kind_;
  MapChoice map_;
  bool histogram_on_;
  // Finite values, and for classic the largest of all, with its count.
  std::uint64_t finite_ = 0;
  double lowest_;
  double highest_;
  std::uint64_t at_highest_ = 0;
  Histogram histogram_;
};

// The entry of the colour table that each value is drawn in, for the values
// summarised. Immutable once made, so any number of threads may use it.
class ValueMap {
 public:
  // The entry of the interior colour.
  static constexpr int interior = -1;

  // Takes the summary's distribution (the histogram map copies its
  // cumulative counts: at most Histogram::max_bins + 1 of them).
  explicit ValueMap(const ValueSummary& summary);

  // The table entry of `v`, first_escape_entry ... 255, or interior. A value
  // outside the summarised range takes the nearest end of the map; a value
  // its kind never holds (NaN for classic, say) some entry, never undefined
  // behaviour. Allocates nothing.
  int entry(double v) const noexcept;

 private:
  int escaping_entry(double v) const noexcept;

  ValueKind kind_;
  MapChoice map_;
  double lowest_;   // of the escaping values
  double highest_;  // likewise; for classic the interior's value
  // Histogram map: the width exponent, the first bin, and for bin
  // first_bin_ + k the count of escaping values in earlier bins (below[k])
  // and in it (below[k + 1] - below[k]).
  int exponent_ = 0;
  std::int64_t first_bin_ = 0;
  std::vector<std::uint64_t> below_;
};

// Colours values.size() points into rgb (three bytes r, g, b a point):
// table entry map.entry(v) of `colormap`, or `interior`.
void colour_row(const ValueMap& map, const Colormap& colormap, Rgb interior,
                std::span<const double> values, std::span<std::uint8_t> rgb) noexcept;

}  // namespace fractal_png
