// fractal-serve's tiles in process: what a tile's URL may ask for, where its
// pixels lie, its drawing stopped, and the cache of encoded tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gridkit/mesh.hpp"
#include "support/png_pixels.hpp"
#include "tile_cache.hpp"
#include "tile_request.hpp"

namespace {

using fractal_serve::Query;
using fractal_serve::read_tile;

// The limit handed to read_tile throughout. The refusals below quote it: 1001 is the first count
// above it, and the message spells out 1000, so a new value here needs new text there.
constexpr int kMaxIterations = 1000;

// The three path parts stay text, since read_tile does the parsing and its messages quote the text
// it was given.
struct BadTile {
  const char* z;
  const char* x;
  const char* y;
  Query query;
  const char* starts;  // the message's start
};

class BadTileTest : public ::testing::TestWithParam<BadTile> {};

TEST_P(BadTileTest, IsRefusedNamingTheParameter) {
  const BadTile& c = GetParam();
  const fractal_serve::TileRequest r = read_tile(c.z, c.x, c.y, c.query, kMaxIterations);
  EXPECT_FALSE(r.tile);
  // rfind with position 0 can match only at the very start, so this is a prefix test. A case may
  // therefore give just the part of the message that matters to it, such as "map: ".
  EXPECT_EQ(r.error.rfind(c.starts, 0), 0u) << r.error;
}

// Each case has one fault, so the message can only be about that one. A parameter given twice is
// refused even when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTileTest,
    ::testing::Values(
        BadTile{"-1", "0", "0", {}, "z: '-1' is not a zoom"},
        BadTile{"two", "0", "0", {}, "z: 'two' is not a zoom"},
        BadTile{"47", "0", "0", {}, "z: zoom 47 is past the limit of double precision"},
        BadTile{"3", "1.5", "0", {}, "x: '1.5' is not a whole number"},
        BadTile{"3", "0", "", {}, "y: '' is not a whole number"},
        BadTile{"3", "99999999999999999999", "0", {}, "x: '99999999999999999999'"},
        // 2^45 tiles of 256 pixels: pixel 2^53 is the last exact one.
        BadTile{"0", "35184372088832", "0", {}, "x: tile 35184372088832 lies past the limit of "
                                                "double precision"},
        BadTile{"0", "0", "-35184372088833", {}, "y: tile -35184372088833 lies past the limit"},
        BadTile{"1", "0", "0", {{"iterations", "1001"}},
                "iterations: 1001 is above this server's limit of 1000 (--max-iterations)"},
        BadTile{"1", "0", "0", {{"iterations", "0"}}, "iterations: '0' is not a whole number"},
        BadTile{"1", "0", "0", {{"iterations", "12x"}}, "iterations: '12x'"},
        BadTile{"1", "0", "0", {{"values", "fancy"}}, "values: 'fancy' is not classic"},
        BadTile{"1", "0", "0", {{"map", "histogram"}}, "map: histogram needs the distribution"},
        BadTile{"1", "0", "0", {{"map", "cycle=0"}}, "map: "},
        BadTile{"1", "0", "0", {{"colormap", "jet"}}, "colormap: unknown colour map 'jet'"},
        BadTile{"1", "0", "0", {{"interior", "red"}}, "interior: 'red' is not a colour"},
        BadTile{"1", "0", "0", {{"radius", "-1"}}, "radius: '-1' is not a finite number > 0"},
        BadTile{"1", "0", "0", {{"radius", "inf"}}, "radius: 'inf'"},
        BadTile{"1", "0", "0", {{"radius", "1"}}, "radius: smooth values need a radius > 1"},
        BadTile{"1", "0", "0", {{"julia", "0.3"}}, "julia: '0.3' is not two finite numbers"},
        BadTile{"1", "0", "0", {{"julia", "nan,0"}}, "julia: 'nan,0'"},
        BadTile{"1", "0", "0", {{"julia", "0,1,2"}}, "julia: '0,1,2'"},
        BadTile{"1", "0", "0", {{"zoom", "3"}}, "zoom: unknown parameter"},
        BadTile{"1", "0", "0", {{"iterations", "10"}, {"iterations", "10"}},
                "iterations: given more than once"}));

TEST(TileTest, PixelsAreExactDoublesOfTheZoomsStep) {
  // Pixel column X at x = X 2^-(z+6), row Y at y = -Y 2^-(z+6), the top row
  // first; linspace over the tile's window gives those very doubles.
  struct Place {
    const char* z;
    const char* x;
    const char* y;
  };
  // The third place takes the extremes that are still accepted: zoom 46, one below the refused 47,
  // column -2^45, whose first pixel is -2^53, and row 2^45 - 1, whose last pixel is 2^53 - 1.
  for (const Place p : {Place{"0", "0", "0"}, Place{"3", "-5", "2"}, Place{"46", "-35184372088832", "35184372088831"},
                        Place{"20", "123456", "-98765"}}) {
    const fractal_serve::TileRequest r = read_tile(p.z, p.x, p.y, {}, kMaxIterations);
    ASSERT_TRUE(r.tile) << r.error;
    const int z = std::stoi(p.z);
    const long long left = std::stoll(p.x) * 256;
    const long long top = std::stoll(p.y) * 256;
    const fractal::RunConfig& g = r.tile->grid;
    EXPECT_EQ(g.width, 256);
    EXPECT_EQ(g.height, 256);
    const gridkit::RealVector xs = gridkit::linspace(g.x_min, g.x_max, g.width);
    const gridkit::RealVector ys = gridkit::linspace(g.y_min, g.y_max, g.height);
    for (int k = 0; k < 256; ++k) {
      // RealVector counts from 1, hence k + 1. For tile -5 at zoom 3, left is -1280 and the step
      // 2^-9, so the first column lies at -2.5. The comparison is exact, as ldexp only shifts the
      // exponent of a whole number that a double holds.
      ASSERT_EQ(xs(k + 1), std::ldexp(static_cast<double>(left + k), -(z + 6))) << p.x << ' ' << k;
      // The grid's first row is the picture's bottom one: pixel row 255.
      ASSERT_EQ(ys(k + 1), -std::ldexp(static_cast<double>(top + 255 - k), -(z + 6)))
          << p.y << ' ' << k;
    }
  }
}

TEST(TileTest, DefaultsAreFractalsAndTheKeyTellsTilesApart) {
  const fractal_serve::TileRequest plain = read_tile("2", "-1", "-1", {}, kMaxIterations);
  ASSERT_TRUE(plain.tile);
  EXPECT_EQ(plain.tile->grid.iterations, 100);
  EXPECT_EQ(plain.tile->grid.values, fractal::ValueKind::smooth);
  EXPECT_EQ(plain.tile->grid.radius, 10.0);
  EXPECT_FALSE(plain.tile->grid.julia);
  EXPECT_EQ(plain.tile->map.kind, fractal_png::MapKind::log);
  EXPECT_EQ(plain.tile->colormap->name, "viridis");
  // The defaults written out are the same tile.
  const Query spelled = {{"iterations", "100"}, {"values", "smooth"}, {"map", "log"},
                         {"colormap", "viridis"}, {"interior", "000000"}, {"radius", "10.0"}};
  // The key must follow from what is drawn, not from how the URL was written: here "10.0" is the
  // default radius, and a URL that names it gives the same key as one that does not.
  EXPECT_EQ(read_tile("2", "-1", "-1", spelled, kMaxIterations).tile->key, plain.tile->key);
  // Each parameter changes it.
  const std::vector<Query> others = {
      {{"iterations", "101"}}, {{"values", "count"}},   {{"map", "cycle=8"}},
      {{"colormap", "magma"}}, {{"interior", "000001"}}, {{"radius", "11"}},
      {{"julia", "0,0"}}};
  std::vector<std::string> keys = {plain.tile->key,
                                   read_tile("3", "-1", "-1", {}, kMaxIterations).tile->key,
                                   read_tile("2", "-2", "-1", {}, kMaxIterations).tile->key,
                                   read_tile("2", "-1", "0", {}, kMaxIterations).tile->key};
  // Julia constant 0,0 is among these because it must differ from no Julia constant at all,
  // although both could look like zeros.
  for (const Query& q : others) {
    const fractal_serve::TileRequest r = read_tile("2", "-1", "-1", q, kMaxIterations);
    ASSERT_TRUE(r.tile) << r.error;
    keys.push_back(r.tile->key);
  }
  // All pairs are compared, not just each against the plain tile: 4 places and 7 parameters make
  // 11 keys and 55 pairs.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << keys[i];
  }
}

TEST(TileTest, DrawsAPngOfItsSizeAndStopsWhenAsked) {
  const fractal_serve::TileRequest r = read_tile("2", "-1", "-1", {}, kMaxIterations);
  ASSERT_TRUE(r.tile);
  int asked = 0;
  // The callback returns true to go on. This one never stops the drawing and only counts, which
  // shows that draw_tile does ask.
  const std::optional<std::string> png =
      fractal_serve::draw_tile(*r.tile, [&asked] { return ++asked > 0; });
  EXPECT_GE(asked, 1);
  ASSERT_TRUE(png);
  const gridkit::test::PngPixels pixels = gridkit::test::png_pixels_of(*png);
  EXPECT_EQ(pixels.width, 256);
  EXPECT_EQ(pixels.height, 256);
  // Stopped at once, or after a few rounds of a deep tile.
  fractal_serve::Tile deep = *r.tile;
  // Set on the copy directly, since read_tile would refuse a count above kMaxIterations. The tile
  // spans about -1 to 0 by 0 to 1, which holds points of the set that never escape, so the drawing
  // is long enough to be stopped.
  deep.grid.iterations = 1'000'000;
  for (const int rounds : {0, 3}) {
    int left = rounds;
    EXPECT_FALSE(fractal_serve::draw_tile(deep, [&left] { return left-- > 0; }));
    // With 3 rounds the callback says yes at 3, 2 and 1, then no at 0, leaving -1. Another call
    // after that no would leave -2, so this also proves that the drawing stops asking.
    EXPECT_EQ(left, -1);
  }
}

std::shared_ptr<const std::string> tile_of(std::size_t bytes) {
  return std::make_shared<const std::string>(bytes, 'p');
}

TEST(TileCacheTest, DropsTheLeastRecentlyUsedToStayWithinItsBytes) {
  // What one entry costs: 1000 bytes of tile, 1 byte of key and the fixed overhead. The keys that
  // are kept are single letters so that this sum holds.
  constexpr std::size_t entry = 1000 + 1 + fractal_serve::TileCache::entry_overhead;
  fractal_serve::TileCache cache(3 * entry);
  cache.put("a", tile_of(1000));
  cache.put("b", tile_of(1000));
  cache.put("c", tile_of(1000));
  EXPECT_EQ(cache.bytes(), 3 * entry);
  // Without this lookup "a" would be the oldest and the next put would drop it; with it, "b" is.
  ASSERT_TRUE(cache.find("a"));  // now the most recent
  cache.put("d", tile_of(1000));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.find("b"));
  EXPECT_TRUE(cache.find("a"));
  EXPECT_TRUE(cache.find("c"));
  EXPECT_TRUE(cache.find("d"));
  // A key kept again replaces its tile; a larger one drops older tiles.
  cache.put("c", tile_of(2000));
  EXPECT_EQ(cache.find("c")->size(), 2000u);
  EXPECT_LE(cache.bytes(), 3 * entry);
  // The lookups above left "a" the oldest. The larger "c" and "d" cost 3002 bytes and two
  // overheads, within the bound of 3003 and three, so dropping "a" is enough.
  EXPECT_EQ(cache.size(), 2u);
  // A tile larger than the whole cache is not kept and drops nothing.
  cache.put("huge", tile_of(4 * entry));
  EXPECT_FALSE(cache.find("huge"));
  EXPECT_EQ(cache.size(), 2u);
  // With a bound of 0 nothing fits, not even one byte of tile, so the cache stays empty.
  fractal_serve::TileCache none(0);
  none.put("a", tile_of(1));
  EXPECT_FALSE(none.find("a"));
  EXPECT_EQ(none.bytes(), 0u);
}

}  // namespace
