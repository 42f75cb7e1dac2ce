// fractal --png: its pixels against those fractal-png draws from the same
// run's matrix, the same file for every thread count, and no other file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/child_process.hpp"
#include "support/png_pixels.hpp"
#include "support/scratch_dir.hpp"

namespace {

using gridkit::test::names_in;
using gridkit::test::read_file;
using gridkit::test::ScratchDir;

using Picture = gridkit::test::PngPixels;

std::size_t colours_in(const Picture& p) {
  std::set<std::tuple<int, int, int>> seen;
  for (std::size_t at = 0; at + 2 < p.rgb.size(); at += 3) {
    seen.emplace(p.rgb[at], p.rgb[at + 1], p.rgb[at + 2]);
  }
  return seen.size();
}

// Runs `exe` in `dir`, its temporary files in `tmpdir` ($TMPDIR), and
// expects success.
void run_ok(const char* exe, const ScratchDir& dir, const std::vector<std::string>& args,
            const std::string& tmpdir = "/tmp") {
  const auto r = gridkit::test::run_program(
      exe, dir.str(),
      [tmpdir] {
        return setenv("TMPDIR", tmpdir.c_str(), 1) == 0 ? std::string() : "setenv failed";
      },
      args);
  ASSERT_EQ(r.setup_error, "");
  ASSERT_TRUE(r.exited && r.exit_status == 0) << exe << ": " << r.exit_status << ' ' << r.err;
}

struct DrawCase {
  const char* name;
  std::vector<std::string> grid;     // fractal's options of the computation
  std::vector<std::string> drawing;  // the options both programs draw with
  const char* values = "smooth";     // what the matrix holds
  int width;                         // of the picture
  int height;
};
void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }

class PngRun : public testing::TestWithParam<DrawCase> {};

// The picture of one run with --output, and fractal-png's picture of that
// run's matrix: the same pixels. On another thread count, the same file; and
// without --output, the picture alone. Its values kept in a temporary file
// that leaves nothing behind, or computed again where there can be none
// ($TMPDIR missing): the same file.
TEST_P(PngRun, DrawsWhatFractalPngDrawsOfItsMatrix) {
  const DrawCase& c = GetParam();
  const ScratchDir dir;
  const ScratchDir tmp;
  std::vector<std::string> args = c.grid;
  args.insert(args.end(), c.drawing.begin(), c.drawing.end());
  std::vector<std::string> with_output = args;
  for (const char* a : {"--png", "direct.png", "--output", "values.npy", "--format", "npy",
                        "--coord", "coord.dat", "--threads", "3"}) {
    with_output.emplace_back(a);
  }
  run_ok(FRACTAL_EXE, dir, with_output, tmp.str());
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
  std::vector<std::string> png_args = {"values.npy", "coord.dat", "-o",     "drawn.png",
                                       "--values",   c.values,    "--quiet"};
  png_args.insert(png_args.end(), c.drawing.begin(), c.drawing.end());
  run_ok(FRACTAL_PNG_EXE, dir, png_args);

  const Picture direct = gridkit::test::png_pixels(dir.file("direct.png"));
  const Picture drawn = gridkit::test::png_pixels(dir.file("drawn.png"));
  EXPECT_EQ(direct.width, c.width);
  EXPECT_EQ(direct.height, c.height);
  EXPECT_EQ(drawn.width, c.width);
  EXPECT_EQ(drawn.height, c.height);
  EXPECT_TRUE(direct.rgb == drawn.rgb) << "the pixels differ";
  EXPECT_GT(colours_in(direct), 10U);

  std::vector<std::string> alone = args;
  for (const char* a : {"--png", "alone.png", "--threads", "1"}) alone.emplace_back(a);
  const ScratchDir other;
  run_ok(FRACTAL_EXE, other, alone);
  EXPECT_EQ(names_in(other.path()), std::vector<std::string>{"alone.png"});
  EXPECT_TRUE(read_file(other.file("alone.png")) == read_file(dir.file("direct.png")))
      << "another file on one thread";
  run_ok(FRACTAL_EXE, other, alone, tmp.file("missing"));
  EXPECT_TRUE(read_file(other.file("alone.png")) == read_file(dir.file("direct.png")))
      << "another file with the values computed twice";
}

// A picture that cannot be written (past the file-size limit, into a
// directory): one line, status 2, and nothing left behind, neither the
// picture nor a temporary.
TEST(PngRunFailure, LeavesNothing) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--png", "p.png", "--size", "400x300"}, "fractal: cannot write 'p.png': File too large\n"},
      {{"--png", ".", "--size", "40x30"}, "fractal: cannot open '.': Is a directory\n"},
  };
  for (const auto& c : cases) {
    const ScratchDir dir;
    const ScratchDir tmp;
    const auto r = gridkit::test::run_program(
        FRACTAL_EXE, dir.str(),
        [&tmp] {
          const rlimit small{20000, 20000};
          return setenv("TMPDIR", tmp.str().c_str(), 1) == 0 && setrlimit(RLIMIT_FSIZE, &small) == 0
                     ? std::string()
                     : std::string("cannot set up the child");
        },
        c.args);
    ASSERT_EQ(r.setup_error, "");
    EXPECT_TRUE(r.exited && r.exit_status == 2) << r.exit_status;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
  }
}

// The picture on standard output, alone there even when the matrix is
// written too: no progress line before it.
TEST(PngRunStdout, HoldsThePictureAlone) {
  const ScratchDir dir;
  run_ok(FRACTAL_EXE, dir, {"--png", "p.png", "--size", "40x30"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--png", "-", "--size", "40x30"},
        std::vector<std::string>{"--png", "-", "--size", "40x30", "--output", "v.dat"}}) {
    const auto r = gridkit::test::run_program(FRACTAL_EXE, dir.str(), {}, args);
    ASSERT_EQ(r.setup_error, "");
    EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
    EXPECT_TRUE(r.out == read_file(dir.file("p.png"))) << args.size() << " arguments";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, PngRun,
    testing::Values(
        // The default window is 4 x 3: a 4 x 3 grid has square pixels as it is.
        DrawCase{"Histogram", {"--size", "120x90", "--iterations", "300"}, {}, "smooth", 120, 90},
        // A square grid over it is resampled to square pixels.
        DrawCase{"SquarePixels", {"--size", "80", "--iterations", "200"}, {}, "smooth", 80, 60},
        // Wide enough for strips of columns resampled on several threads.
        DrawCase{"SquarePixelsInStrips",
                 {"--size", "800", "--iterations", "60"},
                 {},
                 "smooth",
                 800,
                 600},
        DrawCase{"LinearMagmaInterior",
                 {"--size", "64x48", "--iterations", "150"},
                 {"--map", "linear", "--colormap", "magma", "--interior", "ff8000"},
                 "smooth",
                 64,
                 48},
        DrawCase{"LogGrey",
                 {"--size", "64x48", "--iterations", "150"},
                 {"--map", "log", "--colormap", "grey"},
                 "smooth",
                 64,
                 48},
        // No first pass: the cycle needs no distribution.
        DrawCase{"Cycle",
                 {"--size", "64x48", "--iterations", "150"},
                 {"--map", "cycle=7.5"},
                 "smooth",
                 64,
                 48},
        DrawCase{"Count",
                 {"--size", "64x48", "--iterations", "150", "--values", "count"},
                 {},
                 "count",
                 64,
                 48},
        DrawCase{"Classic",
                 {"--size", "64x48", "--iterations", "150", "--values", "classic"},
                 {},
                 "classic",
                 64,
                 48},
        // 3 x 3 samples a pixel, on a grid of odd sizes.
        DrawCase{"Supersampled",
                 {"--size", "41x31", "--iterations", "200"},
                 {"--supersample", "3"},
                 "smooth",
                 41,
                 31},
        DrawCase{"JuliaSupersampled",
                 {"--julia", "-0.8,0.156", "--size", "60x40", "--iterations", "200"},
                 {"--supersample", "2", "--colormap", "magma"},
                 "smooth",
                 60,
                 40},
        // More points than one band: the bands meet without a seam.
        DrawCase{"SeveralBands",
                 {"--size", "1600x1200", "--iterations", "60", "--window=-2,1,-1.125,1.125"},
                 {},
                 "smooth",
                 1600,
                 1200}),
    [](const testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

}  // namespace
