// fractal-png: colour tables, rendering and orientation, the PNG written, the
// command line, and the tool's diagnostics on bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"
#include "options.hpp"
#include "png_write.hpp"
#include "render.hpp"
#include "support/child_process.hpp"
#include "support/png_pixels.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;
using fractal_png::Image;
using fractal_png::Rgb;
using gridkit::RealMatrix;
using gridkit::test::read_file;
using namespace std::string_literals;

namespace {

constexpr Rgb black{0, 0, 0};

const fractal_png::Colormap& viridis() { return *fractal_png::find_colormap("viridis"); }
Rgb entry(const fractal_png::Colormap& map, int k) { return (*map.table)[k]; }

Rgb pixel(const Image& image, int x, int y) {
  const std::size_t at = 3 * (static_cast<std::size_t>(y) * image.width + x);
  return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

// Reads a PNG back through libpng as 8-bit RGB; an empty Image when it fails.
Image read_png(const fs::path& path) {
  gridkit::test::PngPixels p = gridkit::test::png_pixels(path.string());
  return {p.width, p.height, std::move(p.rgb)};
}

RealMatrix column(std::initializer_list<double> values) {
  RealMatrix m(static_cast<int>(values.size()), 1);
  int i = 1;
  for (double v : values) m(i++, 1) = v;
  return m;
}

// sRGB colour to CIE L* (D65), for checking that tables run dark to light.
double lightness(Rgb c) {
  auto linear = [](std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  const double y = 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
  return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}

// A scratch directory per test, removed afterwards.
class TempDir : public ::testing::Test {
 protected:
  gridkit::test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

}  // namespace

// ---- colour tables -------------------------------------------------------

TEST(Colormaps, EveryTableRunsFromDarkToLight) {
  for (const fractal_png::Colormap& map : fractal_png::colormaps()) {
    SCOPED_TRACE(std::string(map.name));
    // 8-bit rounding may dip lightness by a few hundredths between neighbours.
    for (int k = 1; k < 256; ++k)
      EXPECT_GT(lightness(entry(map, k)), lightness(entry(map, k - 1)) - 0.1) << k;
    EXPECT_GT(lightness(entry(map, 255)) - lightness(entry(map, 0)), 60.0);
  }
}

// Entries of the published maps, typed from their listed data, each channel
// v as floor(255 v + 0.5): viridis 0 = (0.267004, 0.004874, 0.329415),
// 64 = (0.229739, 0.322361, 0.545706), 128 = (0.127568, 0.566949, 0.550556),
// 255 = (0.993248, 0.906157, 0.143936); magma 0 = (0.001462, 0.000466,
// 0.013866), 128 = (0.716387, 0.214982, 0.47529), 255 = (0.987053, 0.991438,
// 0.749504).
constexpr Rgb viridis_0{68, 1, 84};
constexpr Rgb viridis_64{59, 82, 139};
constexpr Rgb viridis_128{33, 145, 140};
constexpr Rgb viridis_255{253, 231, 37};

TEST(Colormaps, HoldThePublishedEntries) {
  EXPECT_EQ(entry(viridis(), 0), viridis_0);
  EXPECT_EQ(entry(viridis(), 64), viridis_64);
  EXPECT_EQ(entry(viridis(), 128), viridis_128);
  EXPECT_EQ(entry(viridis(), 255), viridis_255);
  const auto& magma = *fractal_png::find_colormap("magma");
  EXPECT_EQ(entry(magma, 0), (Rgb{0, 0, 4}));
  EXPECT_EQ(entry(magma, 128), (Rgb{183, 55, 121}));
  EXPECT_EQ(entry(magma, 255), (Rgb{252, 253, 191}));
}

// The darkest colour an escaping point is drawn in stands apart from the
// default interior in every map: at least 8 in CIE lightness (magma's and
// grey's entry 0 are within 1 of black).
TEST(Colormaps, EscapesStandApartFromTheDefaultInterior) {
  const Rgb interior = fractal_png::Options{}.drawing.interior;
  for (const fractal_png::Colormap& map : fractal_png::colormaps()) {
    EXPECT_GE(lightness(entry(map, fractal_png::first_escape_entry)) - lightness(interior), 8.0)
        << map.name;
  }
}

TEST(Colormaps, GreyRisesLinearlyInLightness) {
  const auto& grey = *fractal_png::find_colormap("grey");
  EXPECT_EQ(entry(grey, 0), black);
  EXPECT_EQ(entry(grey, 255), (Rgb{255, 255, 255}));
  for (int k = 0; k < 256; ++k) {
    const Rgb c = entry(grey, k);
    EXPECT_TRUE(c.r == c.g && c.g == c.b) << k;
    // One 8-bit step moves L* by less than 0.6, so rounding is off by < 0.3.
    EXPECT_NEAR(lightness(c), 100.0 * k / 255.0, 0.3) << k;
  }
}

TEST(Colormaps, LookupIsByExactName) {
  EXPECT_EQ(fractal_png::colormaps()[0].name, "viridis");
  EXPECT_EQ(fractal_png::find_colormap("magma")->name, "magma");
  EXPECT_EQ(fractal_png::find_colormap("Magma"), nullptr);
  EXPECT_EQ(fractal_png::find_colormap(""), nullptr);
}

struct ColourCase {
  const char* text;
  std::optional<Rgb> want;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
class ParseColour : public ::testing::TestWithParam<ColourCase> {};
TEST_P(ParseColour, Reads) {
  EXPECT_EQ(fractal_png::parse_colour(GetParam().text), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseColour,
    ::testing::Values(ColourCase{"000000", black},              // the default
                      ColourCase{"#ff8001", Rgb{255, 128, 1}},  // '#' and channel order
                      ColourCase{"FFaA0b", Rgb{255, 170, 11}},  // either case
                      ColourCase{"fff", std::nullopt},          // short forms are not taken
                      ColourCase{"ff80011", std::nullopt},      // too long
                      ColourCase{"gg0000", std::nullopt},       // not hex
                      ColourCase{"#", std::nullopt}, ColourCase{"", std::nullopt}));

// ---- checks on the two input matrices --------------------------------------

struct WindowCase {
  RealMatrix (*make)();
  const char* want;  // part of the message; "" for a valid window
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << '"' << c.want << '"'; }
class CheckWindow : public ::testing::TestWithParam<WindowCase> {};
TEST_P(CheckWindow, Judges) {
  const std::string why = fractal_png::check_window(GetParam().make());
  if (std::string(GetParam().want).empty()) {
    EXPECT_EQ(why, "");
  } else {
    EXPECT_NE(why.find(GetParam().want), std::string::npos) << why;
  }
}
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckWindow,
    ::testing::Values(
        // fractal's own window
        WindowCase{[] {
                     return column({-2.68, 1.32, -1.5, 1.5});
                   },
                   ""},
        // four values on one line read as 1 x 4
        WindowCase{[] {
                     RealMatrix m(1, 4);
                     m(1, 1) = -2.0;
                     m(1, 2) = 1.0;
                     m(1, 3) = -1.0;
                     m(1, 4) = 1.0;
                     return m;
                   },
                   "found a 1 x 4 matrix"},
        // the file read empty
        WindowCase{[] { return RealMatrix(0, 0); }, "found a 0 x 0 matrix"},
        WindowCase{[] {
                     return column({-2, 1, -1});
                   },
                   "found a 3 x 1"},
        // equal bounds are an empty window
        WindowCase{[] {
                     return column({1, 1, -1, 1});
                   },
                   "x_min on line 1 is 1 and must be less than x_max on line 2, which is 1"},
        WindowCase{[] {
                     return column({-2, 1, 1, -1});
                   },
                   "y_min on line 3 is 1 and must be less than y_max on line 4, which is -1"},
        // NaN fails every comparison: it must be caught as not finite
        WindowCase{[] {
                     return column({-2, 1, not_a_number, 1});
                   },
                   "value 3 is not a finite"},
        WindowCase{[] {
                     return column({-INFINITY, 1, -1, 1});
                   },
                   "value 1 is not a finite"}));

TEST(CheckFractal, AcceptsAnyNonEmptyFiniteMatrixAndNamesTheBadValue) {
  RealMatrix ok(2, 3);
  EXPECT_EQ(fractal_png::check_fractal(ok), "");
  EXPECT_NE(fractal_png::check_fractal(RealMatrix(0, 0)).find("holds no values"),
            std::string::npos);
  // 0 rows but columns: a header line in front of the data
  EXPECT_NE(fractal_png::check_fractal(RealMatrix(0, 5)).find("0 x 5"), std::string::npos);
  ok(2, 3) = INFINITY;
  EXPECT_EQ(fractal_png::check_fractal(ok), "the value in row 2, column 3 is not a finite number");
  ok(2, 3) = not_a_number;
  EXPECT_EQ(fractal_png::check_fractal(ok), "the value in row 2, column 3 is not a finite number");
  // ln 0, a point that escaped at once, is drawable
  ok(2, 3) = -INFINITY;
  EXPECT_EQ(fractal_png::check_fractal(ok), "");
}

TEST(CheckFractal, RefusesASizeNoPngCanHold) {
  constexpr int side = fractal_png::max_png_side;
  EXPECT_EQ(fractal_png::check_fractal(RealMatrix(1, side)), "");
  for (const auto& [rows, cols] : {std::pair{1, side + 1}, std::pair{side + 1, 1}}) {
    const std::string why = fractal_png::check_fractal(RealMatrix(rows, cols));
    EXPECT_NE(why.find("too large for a picture: a PNG holds at most 1000000 pixels each way"),
              std::string::npos)
        << why;
  }
}

// ---- rendering ------------------------------------------------------------

TEST(Render, RowOneIsTheBottomAndColumnsRunLeftToRight) {
  // Non-square and every value distinct, so a transposed, flipped or mirrored
  // picture fails somewhere. lo = 1 and hi = 11, so value v takes entry
  // 32 + round(223 (v - 1) / 10) = 32 + round(22.3 (v - 1)): 1 -> 32,
  // 3 -> 77, 5 -> 121, 7 -> 166, 9 -> 210; 11 is the interior.
  RealMatrix d(2, 3);
  d(1, 1) = 1.0;
  d(1, 2) = 3.0;
  d(1, 3) = 5.0;
  d(2, 1) = 7.0;
  d(2, 2) = 9.0;
  d(2, 3) = 11.0;
  const Image image = fractal_png::render(d, viridis(), black);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  ASSERT_EQ(image.rgb.size(), 18u);
  // The top pixel row is row 2 of d, the bottom one row 1.
  const Rgb want[2][3] = {{entry(viridis(), 166), entry(viridis(), 210), black},
                          {entry(viridis(), 32), entry(viridis(), 77), entry(viridis(), 121)}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(pixel(image, x, y), want[y][x]) << "x=" << x << " y=" << y;
    }
  }
}

TEST(Render, EveryPointAtTheLargestValueTakesTheInteriorColour) {
  RealMatrix d(2, 2);
  d(1, 1) = std::log(2.0);
  d(1, 2) = std::log(255.0);
  d(2, 1) = std::log(255.0);
  d(2, 2) = std::log(251.0);  // the last escape colour: near the top, not interior
  const Rgb magenta{255, 0, 255};
  const Image image = fractal_png::render(d, viridis(), magenta);
  EXPECT_EQ(pixel(image, 0, 1), entry(viridis(), 32));
  EXPECT_EQ(pixel(image, 1, 1), magenta);
  EXPECT_EQ(pixel(image, 0, 0), magenta);
  EXPECT_EQ(pixel(image, 1, 0), entry(viridis(), 254));  // 32 + round(222.36)
}

TEST(Render, ValuesPickTheNearestTableEntry) {
  // Entry 32 + round(223 (v - 0) / 1000): 0 -> 32, 250 -> 32 + 55.75 -> 88,
  // 500 -> 32 + 111.5 -> 144 (halves up), 999 -> 32 + 222.777 -> 255; 1000
  // is the largest, the interior.
  const Rgb interior{9, 9, 9};
  const Image image =
      fractal_png::render(column({0.0, 250.0, 500.0, 999.0, 1000.0}), viridis(), interior);
  ASSERT_EQ(image.height, 5);
  EXPECT_EQ(pixel(image, 0, 4), entry(viridis(), 32));
  EXPECT_EQ(pixel(image, 0, 3), entry(viridis(), 88));
  EXPECT_EQ(pixel(image, 0, 2), entry(viridis(), 144));
  EXPECT_EQ(pixel(image, 0, 1), viridis_255);
  EXPECT_EQ(pixel(image, 0, 0), interior);
}

TEST(Render, MinusInfinityTakesTheFirstEntryAndLeavesTheScaleAlone) {
  // Colour 0 (ln 0) beside the colours 2, 5 and 255: the scale runs from ln 2
  // to ln 255 as if -Infinity were not there.
  const Image image = fractal_png::render(
      column({-INFINITY, std::log(2.0), std::log(5.0), std::log(255.0)}), viridis(), black);
  const int ln5 = 32 + static_cast<int>(std::lround(223.0 * (std::log(5.0) - std::log(2.0)) /
                                                    (std::log(255.0) - std::log(2.0))));
  EXPECT_EQ(pixel(image, 0, 3), entry(viridis(), 32));
  EXPECT_EQ(pixel(image, 0, 2), entry(viridis(), 32));
  EXPECT_EQ(pixel(image, 0, 1), entry(viridis(), ln5));
  EXPECT_EQ(pixel(image, 0, 0), black);

  // Every point escaped at once: no interior at all.
  const Image all = fractal_png::render(column({-INFINITY, -INFINITY}), viridis(), black);
  EXPECT_EQ(pixel(all, 0, 0), entry(viridis(), 32));
  EXPECT_EQ(pixel(all, 0, 1), entry(viridis(), 32));
}

TEST(Render, AMatrixOfOneValueIsAllInterior) {
  RealMatrix d(2, 3);
  for (int j = 1; j <= 3; ++j) d(1, j) = d(2, j) = 4.0;
  const Image image = fractal_png::render(d, viridis(), Rgb{1, 2, 3});
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(image, x, y), (Rgb{1, 2, 3}));
  }
}

// ---- the PNG file -----------------------------------------------------------

TEST_F(TempDir, WrittenPngReadsBackWithTheSamePixels) {
  RealMatrix d(5, 7);  // odd sizes: no row padding may creep in
  for (int j = 1; j <= 7; ++j) {
    for (int i = 1; i <= 5; ++i) d(i, j) = i * j;
  }
  d(1, 7) = 100.0;  // interior marker in row 1 at the right
  const Image image = fractal_png::render(d, viridis(), black);
  const fs::path out = dir_ / "small.png";
  ASSERT_EQ(fractal_png::write_png(out.string(), image), "");
  const Image back = read_png(out);
  ASSERT_EQ(back.width, 7);
  ASSERT_EQ(back.height, 5);
  EXPECT_EQ(back.rgb, image.rgb);
  EXPECT_EQ(pixel(back, 6, 4), black);  // bottom right
  EXPECT_EQ(pixel(back, 0, 4), entry(viridis(), 32));
}

TEST_F(TempDir, WritePngRefusesAPictureItCannotEncodeAndOpensNothing) {
  const std::string out = (dir_ / "x.png").string();
  EXPECT_NE(fractal_png::write_png(out, Image{}), "");
  Image wide;
  wide.width = fractal_png::max_png_side + 1;
  wide.height = 1;
  wide.rgb.resize(3 * static_cast<std::size_t>(wide.width));
  EXPECT_EQ(fractal_png::write_png(out, wide), "a PNG holds at most 1000000 pixels each way");
  Image short_buffer{2, 2, std::vector<std::uint8_t>(11)};
  EXPECT_EQ(fractal_png::write_png(out, short_buffer),
            "the picture's pixel buffer does not match its size");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(TempDir, WritePngThrowsAtAFileItCannotCreate) {
  const Image image = fractal_png::render(RealMatrix(1, 1), viridis(), black);
  const std::string out = (dir_ / "missing" / "x.png").string();
  try {
    (void)fractal_png::write_png(out, image);
    ADD_FAILURE() << "nothing thrown";
  } catch (const gridkit::text_file_error& e) {
    EXPECT_EQ(e.kind(), gridkit::text_file_error::Kind::cannot_write);
    EXPECT_EQ(e.path(), out);
    EXPECT_STREQ(e.what(),
                 ("fractal-png: cannot open '" + out + "': No such file or directory").c_str());
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// ---- command line -----------------------------------------------------------

TEST(ParseOptions, DefaultsAndEveryOptionForm) {
  fractal_png::Options o;
  ASSERT_EQ(fractal_png::parse_options({}, o), "");
  EXPECT_EQ(o.fractal_path, "fractal_ft.dat");
  EXPECT_EQ(o.coord_path, "coord_ft.dat");
  EXPECT_EQ(o.output_path, "fractal.png");
  EXPECT_EQ(o.drawing.colormap->name, "viridis");
  EXPECT_EQ(o.drawing.interior, black);
  EXPECT_FALSE(o.help);

  const std::vector<std::string_view> args = {
      "-o", "a.png", "--colormap=magma", "f.dat", "--interior", "#102030", "--", "-c.dat"};
  ASSERT_EQ(fractal_png::parse_options(args, o), "");
  EXPECT_EQ(o.output_path, "a.png");
  EXPECT_EQ(o.drawing.colormap->name, "magma");
  EXPECT_EQ(o.drawing.interior, (Rgb{0x10, 0x20, 0x30}));
  EXPECT_EQ(o.fractal_path, "f.dat");
  EXPECT_EQ(o.coord_path, "-c.dat");  // after "--" a leading '-' is a file name

  fractal_png::Options p;
  const std::vector<std::string_view> more = {"--output=b.png", "--colormap", "grey",
                                              "--interior=FFFFFF", "-h"};
  ASSERT_EQ(fractal_png::parse_options(more, p), "");
  EXPECT_EQ(p.output_path, "b.png");
  EXPECT_EQ(p.drawing.colormap->name, "grey");
  EXPECT_EQ(p.drawing.interior, (Rgb{255, 255, 255}));
  EXPECT_TRUE(p.help);

  // Long options shortened to a prefix of their own.
  fractal_png::Options q;
  const std::vector<std::string_view> prefixes = {"--out=e.png", "--col", "magma", "--int=010203",
                                                  "--q",         "--v",   "--he"};
  ASSERT_EQ(fractal_png::parse_options(prefixes, q), "");
  EXPECT_EQ(q.output_path, "e.png");
  EXPECT_EQ(q.drawing.colormap->name, "magma");
  EXPECT_EQ(q.drawing.interior, (Rgb{1, 2, 3}));
  EXPECT_TRUE(q.quiet && q.version && q.help);

  // Short options grouped, and a value joined to its option.
  fractal_png::Options g;
  ASSERT_EQ(fractal_png::parse_options(std::vector<std::string_view>{"-ho", "c.png"}, g), "");
  EXPECT_TRUE(g.help);
  EXPECT_EQ(g.output_path, "c.png");
  ASSERT_EQ(fractal_png::parse_options(std::vector<std::string_view>{"-od.png"}, g), "");
  EXPECT_EQ(g.output_path, "d.png");
}

struct BadArgs {
  std::vector<std::string_view> args;
  const char* want;  // part of the message
};
void PrintTo(const BadArgs& b, std::ostream* os) {
  for (std::string_view a : b.args) *os << '[' << a << ']';
}
class ParseOptionsRejects : public ::testing::TestWithParam<BadArgs> {};
TEST_P(ParseOptionsRejects, WithAMessage) {
  fractal_png::Options o;
  const std::string why = fractal_png::parse_options(GetParam().args, o);
  EXPECT_NE(why.find(GetParam().want), std::string::npos) << "got: " << why;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionsRejects,
    ::testing::Values(BadArgs{{"--bogus"}, "unknown option '--bogus'"},
                      BadArgs{{"--outputs=x.png"}, "unknown option '--outputs=x.png'"},
                      BadArgs{{"--out"}, "option '--output' needs a file name"},
                      BadArgs{{"--help=yes"}, "unknown option '--help=yes'"},
                      BadArgs{{"--vers=2"}, "unknown option '--vers=2'"},
                      BadArgs{{"-x"}, "unknown option '-x'"},
                      BadArgs{{"-o"}, "option '-o' needs a file name"},  // value missing at the end
                      BadArgs{{"--output"}, "option '--output' needs a file name"},
                      BadArgs{{"--output="}, "option '--output' needs a non-empty file name"},
                      BadArgs{{"--colormap", "jet"}, "unknown colour map 'jet'"},
                      BadArgs{{"--colormap"}, "option '--colormap' needs a colour map name"},
                      BadArgs{{"--interior"}, "option '--interior' needs a colour RRGGBB"},
                      BadArgs{{"--interior=red"}, "not 'red'"},
                      BadArgs{{"a", "b", "c"}, "too many file names at 'c'"}));

// ---- the tool ---------------------------------------------------------------

namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs fractal-png in `dir` with `args`, split at blanks.
ToolRun run_tool(const fs::path& dir, const std::string& args) {
  std::vector<std::string> argv;
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  const auto r = gridkit::test::run_program(FRACTAL_PNG_EXE, dir.string(), {}, argv);
  return {r.setup_error.empty() ? r.exit_status : -1, r.out, r.err + r.setup_error};
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

}  // namespace

TEST_F(TempDir, ToolReadsTheDefaultFilesAndSaysWhereItWrote) {
  RealMatrix d(3, 2);
  d(1, 1) = 1.0;
  d(1, 2) = 2.0;
  d(2, 1) = d(2, 2) = d(3, 1) = d(3, 2) = 5.0;  // the interior covers the top two rows
  gridkit::savetxt((dir_ / "fractal_ft.dat").string(), d);
  // 2 x 3 points over a window 2 wide and 3 high: already square pixels.
  gridkit::savetxt((dir_ / "coord_ft.dat").string(), column({-1.5, 0.5, -1.5, 1.5}));
  const ToolRun r = run_tool(dir_, "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote fractal.png (2 x 3 pixels"), std::string::npos) << r.out;
  const Image back = read_png(dir_ / "fractal.png");
  ASSERT_EQ(back.width, 2);
  ASSERT_EQ(back.height, 3);
  EXPECT_EQ(pixel(back, 0, 0), black);
  EXPECT_EQ(pixel(back, 1, 1), black);
  EXPECT_EQ(pixel(back, 0, 2), entry(viridis(), 32));  // d(1,1), the smallest value
  EXPECT_EQ(pixel(back, 1, 2), entry(viridis(), 88));  // d(1,2): 32 + 223 / 4 rounds to 88
}

TEST_F(TempDir, ToolTakesPathsAndOptions) {
  gridkit::savetxt((dir_ / "f.dat").string(), column({1.0, 2.0, 3.0}));
  gridkit::savetxt((dir_ / "c.dat").string(), column({0.0, 1.0, 0.0, 3.0}));
  const ToolRun r = run_tool(dir_, "f.dat c.dat -o out.png --colormap grey --interior ff0000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote out.png"), std::string::npos) << r.out;
  const Image back = read_png(dir_ / "out.png");
  ASSERT_EQ(back.height, 3);
  EXPECT_EQ(pixel(back, 0, 0), (Rgb{255, 0, 0}));  // row 3 holds the largest value
  EXPECT_EQ(pixel(back, 0, 2), entry(*fractal_png::find_colormap("grey"), 32));
  EXPECT_FALSE(fs::exists(dir_ / "fractal.png"));
}

TEST_F(TempDir, ToolHelpListsTheOptionsAndExitsZero) {
  for (const char* help : {"--help", "-h"}) {
    const ToolRun r = run_tool(dir_, help);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* word :
         {"Usage: fractal-png", "-o, --output", "--colormap", "--interior", "viridis, magma, grey",
          "-q, --quiet", "--version", "--values KIND", "--map MAP", "--pixel-per-point"}) {
      EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
  }
}

TEST_F(TempDir, ToolVersionIsOneLine) {
  const ToolRun r = run_tool(dir_, "--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fractal-png (gridkit) " FRACTAL_PNG_VERSION "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TempDir, ToolQuietWritesThePictureAndNoLine) {
  gridkit::savetxt((dir_ / "fractal_ft.dat").string(), column({1.0, 2.0}));
  gridkit::savetxt((dir_ / "coord_ft.dat").string(), column({0.0, 1.0, 0.0, 2.0}));
  for (const char* quiet : {"--quiet", "-q"}) {
    fs::remove(dir_ / "fractal.png");
    const ToolRun r = run_tool(dir_, quiet);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_png(dir_ / "fractal.png").height, 2);
  }
}

struct ToolFailure {
  const char* coord;    // contents of coord_ft.dat
  const char* fractal;  // contents of fractal_ft.dat
  const char* args;
  int status;        // the exit status
  const char* want;  // part of standard error
};
// Named, so that gtest does not print the struct's padding bytes.
void PrintTo(const ToolFailure& c, std::ostream* os) { *os << c.args; }
class ToolRejects : public TempDir, public ::testing::WithParamInterface<ToolFailure> {};
TEST_P(ToolRejects, WithAMessageAndNoPicture) {
  const ToolFailure& c = GetParam();
  write_file(dir_ / "coord_ft.dat", c.coord);
  write_file(dir_ / "fractal_ft.dat", c.fractal);
  const ToolRun r = run_tool(dir_, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_NE(r.err.find(c.want), std::string::npos) << "stderr: " << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "fractal.png"));
}
constexpr const char* good_coord = " -2\n 1\n -1\n 1\n";
constexpr const char* good_fractal = " 1 2\n 3 4\n";
constexpr const char* square_coord = " -2\n 0\n -1\n 1\n";  // good_fractal's proportions
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRejects,
    ::testing::Values(
        ToolFailure{good_coord, good_fractal, "--colour=x", 2, "unknown option '--colour=x'"},
        ToolFailure{good_coord, good_fractal, "-o", 2, "Try 'fractal-png --help'"},
        // the bounds on one line
        ToolFailure{" -2 1 -1 1\n", good_fractal, "", 1, "fractal-png: 'coord_ft.dat': expected 4 lines"},
        // a reversed imaginary axis would flip the picture silently
        ToolFailure{" -2\n 1\n 1\n -1\n", good_fractal, "", 1,
                    "y_min on line 3 is 1 and must be less"},
        ToolFailure{" -2\n -2\n -1\n 1\n", good_fractal, "", 1,
                    "x_min on line 1 is -2 and must be less than x_max on line 2, which is -2"},
        ToolFailure{" -2\n 1\n NaN\n 1\n", good_fractal, "", 1, "value 3 is not a finite"},
        ToolFailure{good_coord, "", "", 1, "fractal-png: 'fractal_ft.dat': it holds no values"},
        ToolFailure{good_coord, " 1 Infinity\n", "", 1, "row 1, column 2 is not a finite"},
        // a file that cannot be read, in the program's own words, which are
        // the form of the reader's and the writer's
        ToolFailure{good_coord, good_fractal, "absent.dat", 1,
                    "fractal-png: cannot read 'absent.dat': No such file or directory\n"},
        ToolFailure{good_coord, good_fractal, "fractal_ft.dat absent.dat", 1,
                    "fractal-png: cannot read 'absent.dat': No such file or directory\n"},
        // a name's bytes that are no printable ASCII, as the library shows them
        ToolFailure{good_coord, good_fractal, "absent\x01.dat", 1,
                    "fractal-png: cannot read 'absent\\x01.dat': No such file or directory\n"},
        // the reader's errors come under the program's own name
        ToolFailure{good_coord, " 1 2\n 3 x\n", "", 1,
                    "fractal-png: read error in 'fractal_ft.dat' at line 2 (row 2, column 2)\n"
                    "cannot read 'x' as a number\n"},
        // the output is a directory
        ToolFailure{good_coord, good_fractal, "-o .", 2, "cannot open '.': Is a directory"},
        // the kinds of values and the maps
        ToolFailure{good_coord, good_fractal, "--values=log", 2,
                    "unknown value kind 'log': give classic, count or smooth"},
        ToolFailure{good_coord, good_fractal, "--values", 2, "option '--values' needs a kind"},
        ToolFailure{good_coord, good_fractal, "--map=jet", 2,
                    "unknown map 'jet': give histogram, linear, log or cycle=P"},
        ToolFailure{good_coord, good_fractal, "--map cycle=0", 2,
                    "map 'cycle=0' needs a period P that is a finite number > 0"},
        ToolFailure{good_coord, good_fractal, "--map=cycle=x", 2, "needs a period P"},
        ToolFailure{good_coord, good_fractal, "--map", 2, "option '--map' needs a map"},
        ToolFailure{good_coord, " 0 2.5\n 3 4\n", "--values count", 1,
                    "'fractal_ft.dat': the value in row 1, column 2 is not an escape count"},
        ToolFailure{good_coord, " NaN 1\n -Infinity 4\n", "--values smooth", 1,
                    "row 2, column 1 is neither a finite number nor NaN"},
        // NaN makes a file smooth, which holds no infinity either
        ToolFailure{good_coord, " NaN 1\n 2 Infinity\n", "", 1,
                    "row 2, column 2 is neither a finite number nor NaN"},
        ToolFailure{good_coord, " NaN 1\n 2 3\n", "--values classic", 1,
                    "row 1, column 1 is not a finite number"},
        // supersampling: K from 1 to 8, dividing both sides of the matrix
        ToolFailure{good_coord, good_fractal, "--supersample 0", 2,
                    "option '--supersample' needs a whole number from 1 to 8, not '0'"},
        ToolFailure{good_coord, good_fractal, "--supersample=9", 2, "not '9'"},
        ToolFailure{good_coord, good_fractal, "--supersample", 2,
                    "option '--supersample' needs a whole number K"},
        ToolFailure{good_coord, " 1 2 3\n 4 5 6\n", "--supersample 2", 1,
                    "'fractal_ft.dat': a 2 x 3 matrix cannot be cut into blocks of 2 x 2 points "
                    "for --supersample 2"}));

// The line names the kind of values and the map it drew with, taken from the
// file where certain, and the square pixels.
TEST_F(TempDir, ToolSaysWhatItDrew) {
  write_file(dir_ / "coord_ft.dat", square_coord);
  const struct {
    const char* fractal;
    const char* args;
    const char* want;  // the end of the line
  } cases[] = {
      {good_fractal, "", "viridis, classic values, linear map)\n"},
      {" 0 1\n 3 7\n", "--colormap magma", "magma, count values, histogram map)\n"},
      {" NaN 1.5\n 3.25 7\n", "--map log", "viridis, smooth values, log map)\n"},
      {" 0 1\n 3 7\n", "--values smooth --map cycle=16", "smooth values, cycle=16 map)\n"},
      {" 1 2 3\n 4 5 6\n", "", "linear map, square pixels from 3 x 2 points)\n"},
      {" 1 2 3\n 4 5 6\n", "--pixel-per-point", "classic values, linear map)\n"},
  };
  for (const auto& c : cases) {
    write_file(dir_ / "fractal_ft.dat", c.fractal);
    const ToolRun r = run_tool(dir_, c.args);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.ends_with(c.want)) << r.out;
  }
  // The last two: 3 x 2 points over a square window drawn 2 x 2, or 3 x 2.
  EXPECT_EQ(read_png(dir_ / "fractal.png").width, 3);
  ASSERT_EQ(run_tool(dir_, "").status, 0);
  EXPECT_EQ(read_png(dir_ / "fractal.png").width, 2);
  EXPECT_EQ(read_png(dir_ / "fractal.png").height, 2);
}

// A count file drawn through its histogram: the points escaping at 1, 2 and 3
// hold a third of the escaping points each and take entries a third of the
// map apart, whatever their values; 0 is the interior.
TEST_F(TempDir, ToolDrawsCountsThroughTheirDistribution) {
  write_file(dir_ / "coord_ft.dat", " 0\n 4\n 0\n 1\n");
  write_file(dir_ / "fractal_ft.dat", " 0 1 2 3000\n");
  const ToolRun r = run_tool(dir_, "");
  ASSERT_EQ(r.status, 0) << r.err;
  const Image back = read_png(dir_ / "fractal.png");
  ASSERT_EQ(back.width, 4);
  EXPECT_EQ(pixel(back, 0, 0), black);
  EXPECT_EQ(pixel(back, 1, 0), entry(viridis(), 32));
  EXPECT_EQ(pixel(back, 2, 0), entry(viridis(), 32 + 224 / 3));
  EXPECT_EQ(pixel(back, 3, 0), entry(viridis(), 32 + 2 * 224 / 3));
}

// --supersample 2: each pixel the average of the colours of its 2 x 2 points,
// rounded to the nearest, halves up. The counts 0 (the interior), 1, 2 and
// 3000 take black and entries 32, 106 and 181 as above; the left pixel holds
// two of black, one of 32 and one of 106, the right one 181 and black.
TEST_F(TempDir, ToolSupersamplesByAveragingBlocks) {
  write_file(dir_ / "coord_ft.dat", " 0\n 2\n 0\n 1\n");
  write_file(dir_ / "fractal_ft.dat", " 0 1 0 0\n 2 0 3000 0\n");
  const ToolRun r = run_tool(dir_, "--supersample 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("histogram map, 2 x 2 points a pixel)\n")) << r.out;
  const Image back = read_png(dir_ / "fractal.png");
  ASSERT_EQ(back.width, 2);
  ASSERT_EQ(back.height, 1);
  const auto average = [](std::initializer_list<Rgb> colours) {
    int r = 0;
    int g = 0;
    int b = 0;
    for (const Rgb c : colours) {
      r += c.r;
      g += c.g;
      b += c.b;
    }
    const int n = static_cast<int>(colours.size());
    return Rgb{static_cast<std::uint8_t>((2 * r + n) / (2 * n)),
               static_cast<std::uint8_t>((2 * g + n) / (2 * n)),
               static_cast<std::uint8_t>((2 * b + n) / (2 * n))};
  };
  EXPECT_EQ(pixel(back, 0, 0),
            average({black, black, entry(viridis(), 32), entry(viridis(), 32 + 224 / 3)}));
  EXPECT_EQ(pixel(back, 1, 0), average({black, black, black, entry(viridis(), 32 + 2 * 224 / 3)}));
}

namespace {

// The longest run of `colour` through pixel (x, y), along a row (dx = 1) or a
// column (dy = 1).
int run_through(const Image& image, int x, int y, int dx, int dy, Rgb colour) {
  if (!(pixel(image, x, y) == colour)) return 0;
  int n = 1;
  for (int s : {-1, 1}) {
    for (int k = 1;; ++k) {
      const int px = x + s * k * dx;
      const int py = y + s * k * dy;
      if (px < 0 || py < 0 || px >= image.width || py >= image.height) break;
      if (!(pixel(image, px, py) == colour)) break;
      ++n;
    }
  }
  return n;
}

}  // namespace

// The disc of period 2 (centre -1, radius 1/4) from a real run of 400 x 400
// points over a window 0.8 wide and 0.6 high keeps its proportions: the
// chords at a distance 0.1 from the centre, one across and one down, are as
// long within 2%. They meet the rim away from its larger bulbs (those at the
// top, the bottom and the left, and the cardioid on the right). One pixel per
// point stretches it by 4 / 3.
TEST_F(TempDir, ToolKeepsTheProportionsOfTheDiscOfPeriodTwo) {
  const auto run = gridkit::test::run_program(
      FRACTAL_EXE, dir_.string(), {},
      {"--quiet", "--size", "400", "--window=-1.4,-0.6,-0.3,0.3", "--iterations", "500"});
  ASSERT_EQ(run.setup_error + run.err, "");
  ASSERT_EQ(run.exit_status, 0);
  const auto chords = [&](const char* args) {
    const ToolRun r = run_tool(dir_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const Image image = read_png(dir_ / "fractal.png");
    // Pixel centres: x = -1.4 + 0.8 (px + 0.5) / width, y likewise from the top.
    const auto px = [&](double x) { return static_cast<int>((x + 1.4) / 0.8 * image.width); };
    const auto py = [&](double y) { return static_cast<int>((0.3 - y) / 0.6 * image.height); };
    const double across = run_through(image, px(-1.0), py(0.1), 1, 0, black) * 0.8 / image.width;
    const double down = run_through(image, px(-0.9), py(0.0), 0, 1, black) * 0.6 / image.height;
    return std::pair{image, std::pair{across, down}};
  };
  const auto [square, lengths] = chords("");
  EXPECT_EQ(square.width, 400);
  EXPECT_EQ(square.height, 300);
  const double want = 2.0 * std::sqrt(0.25 * 0.25 - 0.1 * 0.1);  // 0.458
  EXPECT_NEAR(lengths.first, want, 0.02 * want);
  const auto [across_px, down_px] =
      std::pair{lengths.first * 400 / 0.8, lengths.second * 300 / 0.6};
  EXPECT_NEAR(down_px / across_px, 1.0, 0.02)
      << across_px << " pixels across, " << down_px << " down";

  const auto [stretched, stretched_lengths] = chords("--pixel-per-point");
  EXPECT_EQ(stretched.height, 400);
  const double ratio =
      (stretched_lengths.second * 400 / 0.6) / (stretched_lengths.first * 400 / 0.8);
  EXPECT_NEAR(ratio, 4.0 / 3.0, 0.03);
}

TEST_F(TempDir, ToolDrawsAPointThatEscapedAtOnceInTheFirstColour) {
  // fractal writes ln 0 as -Infinity for a point whose colour is 0.
  write_file(dir_ / "fractal_ft.dat", " -Infinity 1\n 2 2\n");
  write_file(dir_ / "coord_ft.dat", square_coord);
  const ToolRun r = run_tool(dir_, "");
  ASSERT_EQ(r.status, 0) << r.err;
  const Image back = read_png(dir_ / "fractal.png");
  ASSERT_EQ(back.width, 2);
  EXPECT_EQ(pixel(back, 0, 1), entry(viridis(), 32));
  EXPECT_EQ(pixel(back, 1, 1), entry(viridis(), 32));  // 1, the smallest finite value
  EXPECT_EQ(pixel(back, 0, 0), black);
}

TEST_F(TempDir, ToolRefusesAShapeNoPngCanHoldWithItsOwnMessage) {
  write_file(dir_ / "coord_ft.dat", good_coord);
  // One row, then one column, one point longer than libpng takes.
  std::string row;
  std::string col;
  for (int k = 0; k <= fractal_png::max_png_side; ++k) {
    row += " 1";
    col += " 1\n";
  }
  for (const std::string& text : {row + "\n", col}) {
    write_file(dir_ / "fractal_ft.dat", text);
    const ToolRun r = run_tool(dir_, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'fractal_ft.dat': a "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("matrix is too large for a picture"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("IHDR"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "fractal.png"));
  }
}

// fractal's .npy file is drawn as its text file is, told apart by its magic
// bytes whatever its name; a .npy file that cannot be read is refused with
// the reader's reason.
TEST_F(TempDir, ToolDrawsTheNpyFileAsTheTextFile) {
  for (const char* format : {"text", "npy"}) {
    const auto run = gridkit::test::run_program(
        FRACTAL_EXE, dir_.string(), {},
        {"--size", "120x90", "--window=-0.8,-0.7,0.05,0.125", "--iterations", "200", "--quiet",
         "--format", format, "--output", std::string("values.") + format});
    ASSERT_EQ(run.setup_error + run.err, "");
  }
  ASSERT_EQ(run_tool(dir_, "values.text -o text.png").status, 0);
  const ToolRun r = run_tool(dir_, "values.npy -o npy.png");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote npy.png (120 x 90 pixels"), std::string::npos) << r.out;
  const std::string png = read_file(dir_ / "npy.png");
  EXPECT_FALSE(png.empty());
  EXPECT_TRUE(png == read_file(dir_ / "text.png"));

  write_file(dir_ / "ints.dat", "\x93NUMPY\x01"s + '\0' + "\x3c"s + '\0' +
                                    "{'descr': '<i4', 'fortran_order': False, 'shape': (1, 1), }\n" +
                                    "abcd");
  const ToolRun bad = run_tool(dir_, "ints.dat");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "fractal-png: 'ints.dat': the values are '<i4', not doubles ('<f8' or '>f8')\n");
  EXPECT_FALSE(fs::exists(dir_ / "fractal.png"));
}

// The output names an input, under its own name or another: refused before
// anything is read or written.
struct SameFileCase {
  const char* name;
  const char* link;    // made before the run: "hard" or "soft" link "pic" to input, or ""
  const char* input;   // the input it names
  const char* output;  // the -o argument
};
void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }
class ToolRefusesItsInput : public TempDir, public ::testing::WithParamInterface<SameFileCase> {};
TEST_P(ToolRefusesItsInput, AsOutput) {
  const SameFileCase& c = GetParam();
  write_file(dir_ / "coord_ft.dat", good_coord);
  write_file(dir_ / "fractal_ft.dat", good_fractal);
  if (std::string_view(c.link) == "hard") fs::create_hard_link(dir_ / c.input, dir_ / "pic");
  if (std::string_view(c.link) == "soft") fs::create_symlink(c.input, dir_ / "pic");
  const ToolRun r = run_tool(dir_, std::string("-o ") + c.output);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("'" + std::string(c.output) + "': is the input file '" + c.input + "'"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir_ / "coord_ft.dat"), good_coord);
  EXPECT_EQ(read_file(dir_ / "fractal_ft.dat"), good_fractal);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRefusesItsInput,
    ::testing::Values(SameFileCase{"Values", "", "fractal_ft.dat", "fractal_ft.dat"},
                      SameFileCase{"ValuesByPath", "", "fractal_ft.dat", "./fractal_ft.dat"},
                      SameFileCase{"WindowHardLink", "hard", "coord_ft.dat", "pic"},
                      SameFileCase{"ValuesSymlink", "soft", "fractal_ft.dat", "pic"}),
    [](const auto& info) { return std::string(info.param.name); });

// Colours that keep at any depth: the whole set at 100, 1000 and 10000
// iterations, smooth values, through the histogram map. The entries the
// escaping points are drawn in carry at least 6.5 bits of the 8 (the 224
// escape entries allow 7.81); the classic picture's linear map gave 0.28 bits
// at 2000 iterations, most points in one colour.
TEST_F(TempDir, HistogramSpreadsTheColoursAtEveryDepth) {
  for (const char* iterations : {"100", "1000", "10000"}) {
    const auto run =
        gridkit::test::run_program(FRACTAL_EXE, dir_.string(), {},
                                   {"--quiet", "--size", "300x200", "--window=-2.5,1.5,-1.5,1.5",
                                    "--iterations", iterations, "--values", "smooth"});
    ASSERT_EQ(run.setup_error + run.err, "");
    ASSERT_EQ(run.exit_status, 0);
    const RealMatrix d = gridkit::read_matrix((dir_ / "fractal_ft.dat").string());
    ASSERT_EQ(fractal_png::infer_value_kind(d), fractal_png::ValueKind::smooth);
    const fractal_png::ValueMap map = fractal_png::map_values(
        d, fractal_png::ValueKind::smooth, *fractal_png::parse_map("histogram").map);
    std::vector<double> uses(256, 0.0);
    double escaping = 0.0;
    for (std::size_t k = 0; k < d.size(); ++k) {
      const int e = map.entry(d.data()[k]);
      if (e == fractal_png::ValueMap::interior) continue;
      uses[static_cast<std::size_t>(e)] += 1.0;
      escaping += 1.0;
    }
    double bits = 0.0;
    for (const double n : uses) bits -= n > 0.0 ? n / escaping * std::log2(n / escaping) : 0.0;
    EXPECT_GT(escaping, 50000.0) << iterations;  // most of the window lies outside the set
    EXPECT_GE(bits, 6.5) << iterations << " iterations";
  }
}

// docs/fractal.png is the default grid and window as smooth values with
// radius 1000, drawn with the default options, pixel for pixel
// (tools/make_picture.sh regenerates it).
TEST_F(TempDir, DocsPictureIsTheDefaultRunAsDrawnNow) {
  const auto run = gridkit::test::run_program(
      FRACTAL_EXE, dir_.string(), {}, {"--quiet", "--values", "smooth", "--radius", "1000"});
  ASSERT_EQ(run.setup_error + run.err, "");
  ASSERT_EQ(run.exit_status, 0);
  const ToolRun r = run_tool(dir_, "--quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  const Image drawn = read_png(dir_ / "fractal.png");
  const Image docs = read_png(fs::path(GRIDKIT_DOCS_DIR) / "fractal.png");
  ASSERT_EQ(drawn.width, 1000);
  EXPECT_EQ(docs.width, drawn.width);
  EXPECT_EQ(docs.height, drawn.height);
  EXPECT_TRUE(docs.rgb == drawn.rgb)
      << "docs/fractal.png is out of date: run tools/make_picture.sh";
}

// Lost lines on standard output fail the run: the picture line and --help.
TEST_F(TempDir, ToolReportsAFailedStandardOutput) {
  if (const std::string why = scratch_.make_full_device("full"); !why.empty()) GTEST_SKIP() << why;
  write_file(dir_ / "coord_ft.dat", good_coord);
  write_file(dir_ / "fractal_ft.dat", good_fractal);
  const std::string full = scratch_.file("full");
  const gridkit::test::ChildSetup stdout_full = [full] {
    const int fd = open(full.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return std::string("cannot redirect to ") + full;
    close(fd);
    return std::string();
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--help"}}) {
    const auto r = gridkit::test::run_program(FRACTAL_PNG_EXE, dir_.string(), stdout_full, args);
    ASSERT_EQ(r.setup_error, "");
    EXPECT_TRUE(r.exited && r.exit_status == 1) << r.exit_status << " " << r.signal;
    EXPECT_EQ(r.err, "fractal-png: cannot write to standard output: No space left on device\n");
  }
  EXPECT_TRUE(fs::exists(dir_ / "fractal.png"));  // drawn before the line was lost
}

// A device is written through, never replaced nor removed, also when the
// write fails.
TEST_F(TempDir, ToolReportsAFullDeviceAndKeepsIt) {
  if (const std::string why = scratch_.make_full_device("full"); !why.empty()) GTEST_SKIP() << why;
  gridkit::savetxt((dir_ / "fractal_ft.dat").string(), column({1.0, 2.0}));
  gridkit::savetxt((dir_ / "coord_ft.dat").string(), column({0.0, 1.0, 0.0, 1.0}));
  const ToolRun r = run_tool(dir_, "-o full");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "fractal-png: cannot write 'full': No space left on device\n");
  struct stat st {};
  ASSERT_EQ(lstat((dir_ / "full").c_str(), &st), 0) << "the device node is gone";
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}
