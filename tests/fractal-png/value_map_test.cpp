// fractal-png's colouring: the kinds of values, the maps from values to colour
// map entries (against plain computations of each rule), the one-pass summary
// merged in any order, and the resampling to square pixels.
#include "value_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gridkit/types.hpp"
#include "square_pixels.hpp"
#include "value_kind.hpp"

using fractal_png::MapChoice;
using fractal_png::MapKind;
using fractal_png::ValueKind;
using fractal_png::ValueMap;
using fractal_png::ValueSummary;

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr int first = fractal_png::first_escape_entry;

gridkit::RealMatrix row_of(const std::vector<double>& values) {
  gridkit::RealMatrix m(1, static_cast<int>(values.size()));
  for (std::size_t k = 0; k < values.size(); ++k) m(1, static_cast<int>(k) + 1) = values[k];
  return m;
}

ValueMap map_of(ValueKind kind, MapChoice map, const std::vector<double>& values) {
  ValueSummary s(kind, map);
  s.add(values);
  return ValueMap(s);
}

MapChoice parsed(const char* text) { return *fractal_png::parse_map(text).map; }

}  // namespace

// ---- kinds -------------------------------------------------------------------

struct InferCase {
  const char* name;
  std::vector<double> values;
  ValueKind want;
};
void PrintTo(const InferCase& c, std::ostream* os) { *os << c.name; }
class InferKind : public ::testing::TestWithParam<InferCase> {};
TEST_P(InferKind, OnlyWhereCertain) {
  EXPECT_EQ(fractal_png::infer_value_kind(row_of(GetParam().values)), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, InferKind,
    ::testing::Values(
        InferCase{"ClassicRun",
                  {std::log(2.0), std::log(5.0), std::log(255.0), -inf},
                  ValueKind::classic},
        // ln 1 = 0 and whole: classic values come first
        InferCase{"AllZeroIsClassic", {0.0, 0.0}, ValueKind::classic},
        InferCase{"Counts", {0.0, 1.0, 7.0, 100.0}, ValueKind::count},
        // without a point inside, whole numbers are not certainly counts
        InferCase{"CountsWithoutZero", {1.0, 2.0, 3.0}, ValueKind::classic},
        InferCase{"NegativeWholeNumbers", {0.0, -1.0, 2.0}, ValueKind::classic},
        InferCase{"NaNIsSmooth", {0.5, not_a_number, 3.25}, ValueKind::smooth},
        InferCase{"SmoothWithoutNaN", {0.5, 1.75}, ValueKind::classic},
        // a value next to ln 5 is no classic value
        InferCase{"NearlyClassic", {std::nextafter(std::log(5.0), 0.0), 0.0}, ValueKind::classic},
        InferCase{"NearlyClassicCounts", {0.0, 3.0, std::log(2.0)}, ValueKind::classic}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckValues, RefusesWhatTheKindNeverHolds) {
  const struct {
    ValueKind kind;
    std::vector<double> values;
    const char* want;  // "" for drawable
  } cases[] = {
      {ValueKind::count, {0.0, 3.0, 1e6}, ""},
      {ValueKind::count, {0.0, 2.5}, "column 2 is not an escape count (a whole number >= 0)"},
      {ValueKind::count, {-1.0}, "column 1 is not an escape count"},
      {ValueKind::count, {not_a_number}, "column 1 is not an escape count"},
      {ValueKind::count, {inf}, "column 1 is not an escape count"},
      {ValueKind::smooth, {not_a_number, -0.5, 3.25}, ""},
      {ValueKind::smooth, {1.0, -inf}, "column 2 is neither a finite number nor NaN"},
      {ValueKind::smooth, {inf}, "column 1 is neither a finite number nor NaN"},
      {ValueKind::classic, {-inf, 2.0}, ""},
      {ValueKind::classic, {not_a_number}, "column 1 is not a finite number"},
  };
  for (const auto& c : cases) {
    const std::string why = fractal_png::check_values(row_of(c.values), c.kind);
    if (std::string(c.want).empty()) {
      EXPECT_EQ(why, "") << fractal_png::kind_name(c.kind);
    } else {
      EXPECT_NE(why.find(c.want), std::string::npos) << why;
    }
  }
  EXPECT_EQ(fractal_png::parse_value_kind("smooth"), ValueKind::smooth);
  EXPECT_EQ(fractal_png::parse_value_kind("Smooth"), std::nullopt);
}

// ---- the maps' names ---------------------------------------------------------

TEST(ParseMap, ReadsEachMapAndNamesItBack) {
  for (const char* text : {"histogram", "linear", "log", "cycle=64", "cycle=0.5", "cycle=1e+300"}) {
    const auto p = fractal_png::parse_map(text);
    ASSERT_TRUE(p.map) << text << ": " << p.error;
    EXPECT_EQ(fractal_png::map_name(*p.map), text);
  }
  EXPECT_EQ(parsed("cycle=2.5").period, 2.5);
  const struct {
    const char* text;
    const char* want;
  } bad[] = {
      {"hist", "unknown map 'hist': give histogram, linear, log or cycle=P"},
      {"Linear", "unknown map 'Linear'"},
      {"", "unknown map ''"},
      {"cycle", "unknown map 'cycle'"},
      {"cycle=", "map 'cycle=' needs a period P that is a finite number > 0"},
      {"cycle=0", "needs a period P"},
      {"cycle=-4", "needs a period P"},
      {"cycle=4x", "needs a period P"},
      {"cycle=inf", "needs a period P"},
      {"cycle=nan", "needs a period P"},
      {"cycle=1e400", "needs a period P"},
  };
  for (const auto& b : bad) {
    const auto p = fractal_png::parse_map(b.text);
    EXPECT_FALSE(p.map) << b.text;
    EXPECT_NE(p.error.find(b.want), std::string::npos) << p.error;
  }
}

// ---- maps on small fixtures ----------------------------------------------------

// Each scale map against its rule, computed here for every value.
TEST(ValueMapScales, FollowTheirRules) {
  const std::vector<double> counts = {0.0, 1.0, 3.0, 5.0, 0.0, 2.0, 17.0};
  const std::vector<double> smooth = {not_a_number, 0.5, 1.25, 10.5, -0.75, not_a_number, 3.0};
  const auto linear = [](double v, double lo, double hi) {
    return first + static_cast<int>(std::lround(223.0 * (v - lo) / (hi - lo)));
  };
  const auto log = [](double v, double lo, double hi) {
    return first + static_cast<int>(
                       std::lround(223.0 * std::log(1.0 + (v - lo)) / std::log(1.0 + (hi - lo))));
  };
  const auto cycle = [](double v, double p) {
    const double t = v / p - std::floor(v / p);
    return first + static_cast<int>(224.0 * t);
  };
  const ValueMap count_linear = map_of(ValueKind::count, parsed("linear"), counts);
  const ValueMap count_log = map_of(ValueKind::count, parsed("log"), counts);
  const ValueMap count_cycle = map_of(ValueKind::count, parsed("cycle=4"), counts);
  for (const double v : counts) {
    if (v == 0.0) {
      EXPECT_EQ(count_linear.entry(v), ValueMap::interior);
      EXPECT_EQ(count_log.entry(v), ValueMap::interior);
      EXPECT_EQ(count_cycle.entry(v), ValueMap::interior);
      continue;
    }
    EXPECT_EQ(count_linear.entry(v), linear(v, 1.0, 17.0)) << v;
    EXPECT_EQ(count_log.entry(v), log(v, 1.0, 17.0)) << v;
    EXPECT_EQ(count_cycle.entry(v), cycle(v, 4.0)) << v;
  }
  // cycle=4 over 1, 2, 5: a quarter, a half, a quarter of the way round
  EXPECT_EQ(count_cycle.entry(1.0), first + 56);
  EXPECT_EQ(count_cycle.entry(2.0), first + 112);
  EXPECT_EQ(count_cycle.entry(5.0), first + 56);

  const ValueMap smooth_linear = map_of(ValueKind::smooth, parsed("linear"), smooth);
  const ValueMap smooth_cycle = map_of(ValueKind::smooth, parsed("cycle=2.5"), smooth);
  for (const double v : smooth) {
    if (std::isnan(v)) {
      EXPECT_EQ(smooth_linear.entry(v), ValueMap::interior);
      continue;
    }
    EXPECT_EQ(smooth_linear.entry(v), linear(v, -0.75, 10.5)) << v;
    EXPECT_EQ(smooth_cycle.entry(v), cycle(v, 2.5)) << v;  // -0.75 wraps to 0.7 of the way
  }
  EXPECT_EQ(smooth_linear.entry(-0.75), first);
  EXPECT_EQ(smooth_linear.entry(10.5), 255);
  // Beyond the summarised range: the nearest end, never out of the table.
  EXPECT_EQ(smooth_linear.entry(-100.0), first);
  EXPECT_EQ(smooth_linear.entry(1e300), 255);
}

TEST(ValueMapScales, ClassicLinearIsTheClassicDrawing) {
  // lo = ln 2, hi = ln 255 the interior, -Infinity the first entry.
  const std::vector<double> v = {-inf, std::log(2.0), std::log(5.0), std::log(255.0)};
  const ValueMap m = map_of(ValueKind::classic, fractal_png::default_map(ValueKind::classic), v);
  EXPECT_EQ(m.entry(-inf), first);
  EXPECT_EQ(m.entry(std::log(2.0)), first);
  EXPECT_EQ(m.entry(std::log(5.0)), first + std::lround(223.0 * (std::log(5.0) - std::log(2.0)) /
                                                        (std::log(255.0) - std::log(2.0))));
  EXPECT_EQ(m.entry(std::log(255.0)), ValueMap::interior);
  EXPECT_EQ(fractal_png::default_map(ValueKind::count).kind, MapKind::histogram);
  EXPECT_EQ(fractal_png::default_map(ValueKind::smooth).kind, MapKind::histogram);
}

// The histogram map's rule written out plainly: bins of width 2^e, e the least
// exponent from -20 that keeps the bins of the smallest and largest value
// fewer than 2^17 apart; a value's share is the count of escaping values in
// lower bins plus its place inside its own bin times that bin's count, over
// all escaping values; the entry first + floor(224 share). The bins span
// `binned`, the values the histogram was given: for classic ones the interior
// too.
int plain_histogram_entry(const std::vector<double>& escaping, double v,
                          const std::vector<double>& binned) {
  const auto [lo, hi] = std::minmax_element(binned.begin(), binned.end());
  int e = -20;
  while (std::floor(std::ldexp(*hi, -e)) - std::floor(std::ldexp(*lo, -e)) >= 131072.0) ++e;
  const double bin = std::floor(std::ldexp(v, -e));
  double below = 0.0;
  double same = 0.0;
  for (const double u : escaping) {
    const double b = std::floor(std::ldexp(u, -e));
    below += b < bin ? 1.0 : 0.0;
    same += b == bin ? 1.0 : 0.0;
  }
  const double share =
      (below + (std::ldexp(v, -e) - bin) * same) / static_cast<double>(escaping.size());
  return first + std::min(223, static_cast<int>(224.0 * share));
}
int plain_histogram_entry(const std::vector<double>& escaping, double v) {
  return plain_histogram_entry(escaping, v, escaping);
}

TEST(ValueMapHistogram, IsTheCumulativeShareOfTheEscapingValues) {
  // Escape counts falling off as renderers see them (many early, few late),
  // with points inside; then smooth values over a range wide enough to make
  // the bins wider than the finest, negative values among them.
  std::mt19937_64 random(27);
  std::vector<double> counts;
  std::vector<double> smooth;
  std::geometric_distribution<int> early(0.05);
  std::uniform_real_distribution<double> spread(-3.0, 500000.0);
  for (int k = 0; k < 3000; ++k) {
    counts.push_back(k % 7 == 0 ? 0.0 : 1.0 + early(random));
    smooth.push_back(k % 5 == 0 ? not_a_number
                                : (k % 2 == 0 ? 1.0 + early(random) + 0.37 : spread(random)));
  }
  for (const auto& [kind, values] :
       {std::pair{ValueKind::count, counts}, std::pair{ValueKind::smooth, smooth}}) {
    std::vector<double> escaping;
    for (const double v : values) {
      if (!(std::isnan(v) || (kind == ValueKind::count && v == 0.0))) escaping.push_back(v);
    }
    const ValueMap m = map_of(kind, parsed("histogram"), values);
    for (const double v : escaping) {
      ASSERT_EQ(m.entry(v), plain_histogram_entry(escaping, v))
          << fractal_png::kind_name(kind) << " " << v;
    }
  }
  // Whole counts each in a bin of their own: the entry is the share of the
  // points escaping earlier. 1 x 4, 2 x 2, 5 x 2: shares 0, 1/2, 3/4.
  const ValueMap m = map_of(ValueKind::count, parsed("histogram"), {1, 1, 1, 1, 2, 2, 5, 5, 0});
  EXPECT_EQ(m.entry(1.0), first);
  EXPECT_EQ(m.entry(2.0), first + 112);
  EXPECT_EQ(m.entry(5.0), first + 168);
  EXPECT_EQ(m.entry(0.0), ValueMap::interior);
}

TEST(ValueMapHistogram, ClassicLeavesOutTheInteriorAndColourZero) {
  const std::vector<double> v = {
      -inf, -inf, std::log(2.0), std::log(5.0), std::log(5.0), std::log(255.0), std::log(255.0)};
  const ValueMap m = map_of(ValueKind::classic, parsed("histogram"), v);
  // The escaping values are ln 2 and ln 5 twice: colour 0 and the interior
  // take no share.
  const std::vector<double> escaping = {std::log(2.0), std::log(5.0), std::log(5.0)};
  const std::vector<double> binned = {std::log(2.0), std::log(255.0)};
  EXPECT_EQ(m.entry(-inf), first);
  EXPECT_EQ(m.entry(std::log(2.0)), plain_histogram_entry(escaping, std::log(2.0), binned));
  EXPECT_EQ(m.entry(std::log(5.0)), plain_histogram_entry(escaping, std::log(5.0), binned));
  EXPECT_GE(m.entry(std::log(5.0)), first + 224 / 3);  // a third of them below
  EXPECT_EQ(m.entry(std::log(255.0)), ValueMap::interior);
}

// What a streaming caller relies on: the summary of the same values, split
// among summaries and merged in any order, or added in any order, gives the
// same entry for every value.
TEST(ValueMapHistogram, SplitAndOrderMakeNoDifference) {
  std::mt19937_64 random(8);
  std::vector<double> values;
  std::uniform_real_distribution<double> wide(-12.0, 3.0e6);
  std::exponential_distribution<double> early(0.3);
  for (int k = 0; k < 20000; ++k) {
    values.push_back(k % 11 == 0 ? not_a_number
                                 : (k % 3 == 0 ? wide(random) : 1.0 + early(random)));
  }
  const MapChoice histogram = parsed("histogram");
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
  const ValueMap whole = map_of(ValueKind::smooth, histogram, sorted);

  std::vector<double> shuffled = values;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  // Pieces of uneven sizes, the large-valued ones first in some, merged into
  // one summary in reverse order.
  std::vector<ValueSummary> pieces;
  for (std::size_t at = 0, size = 1; at < shuffled.size(); at += size, size = size * 3 + 1) {
    ValueSummary s(ValueKind::smooth, histogram);
    s.add(std::span<const double>(shuffled).subspan(at, std::min(size, shuffled.size() - at)));
    pieces.push_back(s);
  }
  ValueSummary merged(ValueKind::smooth, histogram);
  for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) merged.merge(*p);
  const ValueMap split(merged);
  for (const double v : values) ASSERT_EQ(split.entry(v), whole.entry(v)) << v;
}

// ---- square pixels ---------------------------------------------------------------

TEST(SquarePixelSize, ShrinksTheDenserSideToTheWindowsProportions) {
  using fractal_png::PictureSize;
  const struct {
    int points, lines;
    double width, height;
    PictureSize want;
  } cases[] = {
      {1000, 1000, 4.0, 3.0, {1000, 750}},                                 // fractal's default run
      {300, 200, 4.0, 3.0, {267, 200}},                                    // 200 * 4 / 3 = 266.7
      {100, 100, 1.0, 2.0, {50, 100}},                                     // a tall window
      {800, 600, 4.0, 3.0, {800, 600}},                                    // already square
      {640, 480, 0.008, 0.006, {640, 480}}, {10, 10, 1.0, 1e-9, {10, 1}},  // never below one pixel
      {10, 10, inf, 1.0, {10, 10}},                                        // no proportion to keep
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fractal_png::square_pixel_size(c.points, c.lines, c.width, c.height), c.want)
        << c.points << " x " << c.lines << " over " << c.width << " x " << c.height;
  }
}

// The area average written out plainly: every input pixel against every
// output pixel, each overlap a whole number of 1 / (in * out) units.
std::vector<std::uint8_t> plain_resample(const std::vector<std::uint8_t>& in,
                                         fractal_png::PictureSize from,
                                         fractal_png::PictureSize to) {
  const auto overlap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
  };
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(to.width * to.height));
  const std::int64_t whole = std::int64_t{from.width} * from.height;
  for (int y = 0; y < to.height; ++y) {
    for (int x = 0; x < to.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        std::int64_t sum = 0;
        for (int i = 0; i < from.height; ++i) {
          for (int j = 0; j < from.width; ++j) {
            const std::int64_t w =
                overlap(std::int64_t{j} * to.width, std::int64_t{j + 1} * to.width,
                        std::int64_t{x} * from.width, std::int64_t{x + 1} * from.width) *
                overlap(std::int64_t{i} * to.height, std::int64_t{i + 1} * to.height,
                        std::int64_t{y} * from.height, std::int64_t{y + 1} * from.height);
            sum += w * in[3 * static_cast<std::size_t>(i * from.width + j) + c];
          }
        }
        out[3 * static_cast<std::size_t>(y * to.width + x) + c] =
            static_cast<std::uint8_t>((2 * sum + whole) / (2 * whole));
      }
    }
  }
  return out;
}

TEST(RowResampler, AveragesByAreaAndStreamsItsRows) {
  using fractal_png::PictureSize;
  std::mt19937 random(3);
  const std::pair<PictureSize, PictureSize> sizes[] = {{{7, 5}, {3, 4}}, {{5, 3}, {5, 2}},
                                                       {{4, 6}, {4, 6}}, {{9, 9}, {1, 1}},
                                                       {{6, 4}, {4, 3}}, {{3, 8}, {2, 3}}};
  for (const auto& size : sizes) {
    const PictureSize from = size.first;
    const PictureSize to = size.second;
    std::vector<std::uint8_t> in(3 * static_cast<std::size_t>(from.width * from.height));
    for (auto& b : in) b = static_cast<std::uint8_t>(random());
    fractal_png::RowResampler resampler(from, to);
    std::vector<std::uint8_t> got;
    for (int i = 0; i < from.height; ++i) {
      resampler.add_row(
          std::span<const std::uint8_t>(in).subspan(3 * static_cast<std::size_t>(i * from.width),
                                                    3 * static_cast<std::size_t>(from.width)),
          [&](std::span<const std::uint8_t> row) {
            ASSERT_EQ(row.size(), 3 * static_cast<std::size_t>(to.width));
            got.insert(got.end(), row.begin(), row.end());
          });
      // Each output row goes out once the input rows it covers are in.
      EXPECT_EQ(got.size() / (3 * static_cast<std::size_t>(to.width)),
                static_cast<std::size_t>((i + 1) * to.height / from.height))
          << from.width << "x" << from.height << " after row " << i;
    }
    EXPECT_EQ(got, plain_resample(in, from, to))
        << from.width << "x" << from.height << " to " << to.width << "x" << to.height;
  }
}
