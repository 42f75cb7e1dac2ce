// fractal's command line, run from the outside in a scratch directory: each
// line of options with its exit status, its two streams and the files it
// leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "escape_time.hpp"
#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridkit::test::names_in;
using gridkit::test::read_file;

// Selects the branch of GivesItsOutcome that checks a case. The three outcomes other than run are
// fully checked inside the switch; run leaves it and goes on to the progress text and the contents
// of the files.
enum class Outcome {
  run,      // status 0, the progress lines unless quiet, the two files
  help,     // status 0, the usage on standard output, no file
  version,  // status 0, the version line, no file
  refused,  // status 2, the message and the hint on standard error, no file
};

// The cases fill this with designated initializers, which must follow the order of declaration:
// moving a field breaks the cases that name it. A case names only the fields in which it differs
// from the defaults, so a changed default here changes what many cases expect.
struct OptionLine {
  const char* name;
  std::vector<std::string> args;
  Outcome outcome = Outcome::run;
  const char* message = "";  // refused: the sentence after "fractal: "
  // A run's expected output.
  int rows = 1000;
  // The option gives the width first, the file has one line per row: "--size 3x2" means rows = 2
  // and cols = 3.
  int cols = 1000;
  // Used only to build the expected progress lines. A quiet case may therefore pass "--iterations
  // 10" and leave this at 100 without effect.
  int iterations = 100;
  bool quiet = false;
  // Also the name under which the test looks for the matrix. The format is not stated here,
  // because read_matrix tells it from the file's first bytes.
  const char* matrix = "fractal_ft.dat";
  const char* coord = "coord_ft.dat";
  // In the order of the window file's four lines: XMIN, XMAX, YMIN, YMAX. The values are compared
  // exactly, so a computed bound must be written with the same steps of rounding as the program's.
  std::array<double, 4> window = {-2.68, 1.32, -1.5, 1.5};
  // When absent, only the matrix's shape is checked, not its values. When present, each value must
  // equal it exactly; minus infinity works too, as it equals itself.
  std::optional<double> every_value = std::nullopt;  // when every point has one colour
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OptionLine. The brackets keep blanks and empty arguments visible in a failure: a radius of "10 "
// prints as [--radius][10 ].
void PrintTo(const OptionLine& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << '[' << a << ']';
}

// The values of a matrix file, line by line; empty lines are kept. A .npy
// file by gridkit's reader, row by row.
std::vector<std::vector<double>> read_matrix(const std::string& path) {
  // The whole file is read first, so that its opening bytes can decide between the two formats.
  const std::string text = read_file(path);
  // These six bytes open every .npy file. The name is no guide: the case FormatNpyToOutput writes
  // this format to "a.dat". The hex escape ends before the N, which is not a hex digit.
  if (text.starts_with("\x93NUMPY")) {
    const gridkit::RealMatrix m = gridkit::read_npy(path);
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(m.rows()));
    // RealMatrix counts rows and columns from 1 and the vectors from 0, hence the i - 1. The
    // result has the same shape as for a text file, so the caller needs no second path.
    for (int i = 1; i <= m.rows(); ++i) {
      for (int j = 1; j <= m.cols(); ++j) rows[static_cast<std::size_t>(i - 1)].push_back(m(i, j));
    }
    return rows;
  }
  std::vector<std::vector<double>> lines;
  std::istringstream in(text);
  // The newline that ends the last line adds no row, as getline then finds nothing more to read. A
  // blank line in the middle or at the end does add one.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    // The row is added before its fields are read, so a blank line becomes an empty row and shows
    // up as a wrong count or length. The reference is taken afresh for each line because the next
    // emplace_back may move the rows.
    std::vector<double>& values = lines.emplace_back();
    // Fields are read as words and converted by strtod because it accepts "-inf", which the matrix
    // holds for points that escape at once; extracting a double from a stream does not.
    for (std::string f; fields >> f;) values.push_back(std::strtod(f.c_str(), nullptr));
  }
  return lines;
}

// Carries nothing but the parameter. Its tests run under the suite name
// "Lines/FractalCommandLine", with the prefix of the instantiation, so the plain TESTs further
// down can use the bare name without mixing two fixture classes in one suite.
class FractalCommandLine : public testing::TestWithParam<OptionLine> {};

// Runs the program once with the case's arguments, then compares everything it left behind:
// status, both streams, the names in the directory and, for a run, the contents of both files.
// Streams are compared whole where possible, so that an extra line fails as surely as a missing
// one.
TEST_P(FractalCommandLine, GivesItsOutcome) {
  const OptionLine& c = GetParam();
  // A directory for this case alone: the checks compare the full list of names in it, so any file
  // left by another run would fail them.
  const gridkit::test::ScratchDir scratch;
  const auto r = gridkit::test::run_program(FRACTAL_EXE, scratch.str(), {}, c.args);
  // Asserted before anything else, because if the child never got as far as the program, its
  // status and output say nothing about the command line.
  ASSERT_EQ(r.setup_error, "");
  // The exit status has a meaning only for a process that exited by itself, so a death by signal
  // ends the test here and names the signal.
  ASSERT_TRUE(r.exited) << "signal " << r.signal;

  switch (c.outcome) {
    case Outcome::refused:
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.out, "");
      // The entire stream is compared, so exactly one fault is reported, and before the hint. For
      // "--bogus" it reads "fractal: unknown option '--bogus'", a newline, "Try 'fractal --help'."
      // and a newline.
      EXPECT_EQ(r.err, std::string("fractal: ") + c.message + "\nTry 'fractal --help'.\n");
      // The names of refused cases often include an output file; none may have been created by the
      // time the fault is found.
      EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{});
      return;
    case Outcome::help:
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.err, "");
      // The usage must begin with this line, not merely contain it; rfind from position 0 looks
      // nowhere else.
      EXPECT_EQ(r.out.rfind("Usage: fractal [OPTION]...\n", 0), 0U) << r.out;
      // These are pieces of the usage exactly as printed, with the placeholder of each value. The
      // check goes one way only: an option that the usage gains is not noticed until it is added
      // to this list.
      for (const char* option :
           {"--size N, --size WxH", "--window XMIN,XMAX,YMIN,YMAX", "--iterations N", "--radius R",
            "--threads N", "--format FORMAT", "--output FILE", "--coord FILE", "--quiet",
            "--progress", "--values KIND", "--radius 1000", "--center X,Y --width W",
            "--julia RE,IM", "--png FILE", "--colormap NAME", "--interior RRGGBB", "--map MAP",
            "--supersample K", "-h, --help", "--version",
            "Arguments that are not options are accepted and ignored."}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
      }
      EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{});
      return;
    case Outcome::version:
      EXPECT_EQ(r.exit_status, 0);
      EXPECT_EQ(r.err, "");
      // FRACTAL_VERSION has to be a string literal, since it is joined to its neighbours by the
      // compiler.
      EXPECT_EQ(r.out, "fractal (gridkit) " FRACTAL_VERSION "\n");
      EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{});
      return;
    case Outcome::run:
      // Leaves the switch, not the test: what follows applies to runs alone.
      break;
  }

  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  // Stays empty for a quiet run, which must print nothing at all on standard output.
  std::string progress;
  if (!c.quiet) {
    // One line for every iteration asked for, even when all points have escaped long before: the
    // case IterationsScaleTheColours expects ten lines although its points are done at iteration
    // 2.
    for (int n = 1; n <= c.iterations; ++n) progress += "Iteration " + std::to_string(n) + "\n";
    // The blank at the start belongs to the program's text. With 3 iterations the whole output is
    // the lines "Iteration 1" to "Iteration 3" and then this one.
    progress += " Saving...\n";
  }
  EXPECT_EQ(r.out, progress);
  std::vector<std::string> files = {c.coord, c.matrix};
  // The directory's names are compared as a sorted list, and the order of the two depends on the
  // case: "coord_ft.dat" comes before "fractal_ft.dat", but the matrix "a.dat" before "b.dat" and
  // "-m.dat" before "coord_ft.dat".
  std::sort(files.begin(), files.end());
  EXPECT_EQ(names_in(scratch.path()), files);

  const auto matrix = read_matrix(scratch.file(c.matrix));
  // The shape is asserted rather than expected: with the wrong number of lines, a comparison line
  // by line would only add noise.
  ASSERT_EQ(matrix.size(), static_cast<std::size_t>(c.rows));
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    ASSERT_EQ(matrix[i].size(), static_cast<std::size_t>(c.cols)) << "line " << i + 1;
    // Goes on to the next line instead of leaving the loop, so that the length of every line is
    // checked even in cases that state no value.
    if (!c.every_value) continue;
    // Exact equality is intended. The expected logarithms are of whole numbers, and the text must
    // carry enough digits to give the same double back.
    for (double v : matrix[i]) EXPECT_EQ(v, *c.every_value) << "line " << i + 1;
  }
  const auto coord = read_matrix(scratch.file(c.coord));
  // Asserted, since the loop below indexes the case's window, which has four bounds, by the line
  // of the file.
  ASSERT_EQ(coord.size(), 4U);
  for (std::size_t k = 0; k < coord.size(); ++k) {
    // Comparing with a vector of one element checks two things at once: the line holds a single
    // number, and it is the very double expected. A bound that was rounded when written, or two
    // bounds exchanged, fails here.
    EXPECT_EQ(coord[k], std::vector<double>{c.window[k]}) << "line " << k + 1;
  }
}

// The bounds of the window "1.9,2,-0.001,0.001" that several cases pass as text. The two must be
// changed together, as the window file is compared with these numbers.
const std::array<double, 4> near_two = {1.9, 2, -0.001, 0.001};

// The names must be unique and made of letters, digits and underscores, as GoogleTest builds test
// names from them. The colours lose their fraction before the logarithm: 1 * 254 / 10 is 25, not
// 25.4, and 2 * 254 / 10 is 50; an escape at iteration 1 gives 0, whose logarithm is minus
// infinity. A Julia window grows along the longer side: on 4x2 the rows span -2 to 2 and the
// columns twice that, -4 to 4. On 5x3 a width of 0.5 gives a height of 0.5 * 3 / 5 = 0.3.
INSTANTIATE_TEST_SUITE_P(
    Lines, FractalCommandLine,
    testing::Values(
        OptionLine{.name = "SizeWxHAndQuiet",
                   .args = {"--size", "3x2", "--quiet"},
                   .rows = 2,
                   .cols = 3,
                   .quiet = true},
        OptionLine{.name = "JoinedValuesAndFileNames",
                   .args = {"--window=-2,1,-1,1", "--size=4", "--iterations=3", "--output=a.dat",
                            "--coord=b.dat"},
                   .rows = 4,
                   .cols = 4,
                   .iterations = 3,
                   .matrix = "a.dat",
                   .coord = "b.dat",
                   .window = {-2, 1, -1, 1}},
        // A value after its option is taken even when it starts with '-'.
        OptionLine{.name = "SeparateValues",
                   .args = {"--window", "-0.5,0.25,-1e-3,1e-3", "--size", "1x5", "--iterations",
                            "7", "--output", "-m.dat", "--threads", "3"},
                   .rows = 5,
                   .cols = 1,
                   .iterations = 7,
                   .matrix = "-m.dat",
                   .window = {-0.5, 0.25, -1e-3, 1e-3}},
        // Far more threads than the picture has tiles.
        OptionLine{.name = "MostThreads",
                   .args = {"--size", "3", "--threads", "2147483647"},
                   .rows = 3,
                   .cols = 3},
        OptionLine{.name = "LaterOptionWins",
                   .args = {"--size", "5", "--quiet", "--size", "2x1", "--threads", "0"},
                   .rows = 1,
                   .cols = 2,
                   .quiet = true},
        // Near c = 2 every point leaves radius 10 at iteration 2: colour
        // 1 * 254 / 10; radius 100 at iteration 3: colour 2 * 254 / 10.
        OptionLine{.name = "IterationsScaleTheColours",
                   .args = {"--size", "2", "--window", "1.9,2,-0.001,0.001", "--iterations", "10"},
                   .rows = 2,
                   .cols = 2,
                   .iterations = 10,
                   .window = near_two,
                   .every_value = std::log(25.0)},
        OptionLine{.name = "RadiusDelaysTheEscape",
                   .args = {"--size", "2", "--window", "1.9,2,-0.001,0.001", "--iterations", "10",
                            "--radius", "100", "--quiet"},
                   .rows = 2,
                   .cols = 2,
                   .quiet = true,
                   .window = near_two,
                   .every_value = std::log(50.0)},
        // The same escapes at iteration 2, as counts.
        OptionLine{.name = "ValuesCount",
                   .args = {"--size", "2", "--window", "1.9,2,-0.001,0.001", "--iterations", "10",
                            "--values", "count", "--quiet"},
                   .rows = 2,
                   .cols = 2,
                   .quiet = true,
                   .window = near_two,
                   .every_value = 2.0},
        // Classic values are the default picture's, by name.
        OptionLine{.name = "ValuesClassic",
                   .args = {"--size", "2", "--window", "1.9,2,-0.001,0.001", "--iterations", "10",
                            "--val=classic"},
                   .rows = 2,
                   .cols = 2,
                   .iterations = 10,
                   .window = near_two,
                   .every_value = std::log(25.0)},
        // The Julia set's own window: the disc of radius 2 across the
        // shorter side, square pixels across the longer one.
        OptionLine{.name = "JuliaWideGrid",
                   .args = {"--julia", "-0.8,0.156", "--size", "4x2", "--iterations", "5"},
                   .rows = 2,
                   .cols = 4,
                   .iterations = 5,
                   .window = {-4, 4, -2, 2}},
        OptionLine{.name = "JuliaTallGrid",
                   .args = {"--julia=0,0", "--size", "2x3", "--quiet"},
                   .rows = 3,
                   .cols = 2,
                   .quiet = true,
                   .window = {-2, 2, -3, 3}},
        // Far outside the Julia set of 0, every point escapes at once.
        OptionLine{.name = "JuliaTakesTheWindow",
                   .args = {"--julia", "0,0", "--window", "20,30,20,30", "--size", "2",
                            "--values=count", "--quiet"},
                   .rows = 2,
                   .cols = 2,
                   .quiet = true,
                   .window = {20, 30, 20, 30},
                   .every_value = 1.0},
        // The height follows from the size: W * 3 / 5, each bound rounded once.
        OptionLine{.name = "CenterAndWidth",
                   .args = {"--center", "-0.75,0.1", "--width", "0.5", "--size", "5x3", "--quiet"},
                   .rows = 3,
                   .cols = 5,
                   .quiet = true,
                   .window = {-0.75 - 0.5 / 2, -0.75 + 0.5 / 2, 0.1 - 0.5 * 3 / 5 / 2,
                              0.1 + 0.5 * 3 / 5 / 2}},
        OptionLine{
            .name = "CenterForAJuliaSet",
            .args = {"--julia", "0,0", "--size", "2", "--width=1", "--center=3,0", "--quiet"},
            .rows = 2,
            .cols = 2,
            .quiet = true,
            .window = {2.5, 3.5, -0.5, 0.5}},
        OptionLine{.name = "CenterWithoutWidth",
                   .args = {"--center", "0,0"},
                   .outcome = Outcome::refused,
                   .message = "option '--center' needs '--width' too"},
        OptionLine{.name = "WidthWithoutCenter",
                   .args = {"--width", "2"},
                   .outcome = Outcome::refused,
                   .message = "option '--width' needs '--center' too"},
        OptionLine{.name = "CenterAndWindow",
                   .args = {"--window", "0,1,0,1", "--center", "0,0", "--width", "1"},
                   .outcome = Outcome::refused,
                   .message = "options '--center' and '--window' exclude each other"},
        OptionLine{.name = "WidthAndWindow",
                   .args = {"--width", "1", "--window=0,1,0,1"},
                   .outcome = Outcome::refused,
                   .message = "options '--width' and '--window' exclude each other"},
        OptionLine{.name = "CenterOneNumber",
                   .args = {"--center", "1", "--width", "1"},
                   .outcome = Outcome::refused,
                   .message = "option '--center' needs two numbers X,Y, not '1'"},
        OptionLine{.name = "CenterInfinite",
                   .args = {"--center", "0,-inf", "--width", "1"},
                   .outcome = Outcome::refused,
                   .message = "option '--center': Y '-inf' is not finite"},
        OptionLine{.name = "WidthZero",
                   .args = {"--center", "0,0", "--width", "0"},
                   .outcome = Outcome::refused,
                   .message = "option '--width' needs a finite number > 0, not '0'"},
        OptionLine{.name = "WidthNaN",
                   .args = {"--center", "0,0", "--width", "nan"},
                   .outcome = Outcome::refused,
                   .message = "option '--width' needs a finite number > 0, not 'nan'"},
        // Half of 1e-17 is lost beside 1: both bounds would be 1.
        OptionLine{.name = "WidthBelowTheDoublesAboutTheCenter",
                   .args = {"--center", "1,0", "--width", "1e-17"},
                   .outcome = Outcome::refused,
                   .message = "options '--center' and '--width': the window is too narrow for "
                              "the doubles about its centre"},
        // A tall grid makes the height 2 * 1.5e308.
        OptionLine{.name = "HeightBeyondADouble",
                   .args = {"--center", "0,0", "--width", "1.5e308", "--size", "1x2"},
                   .outcome = Outcome::refused,
                   .message = "options '--center' and '--width': the window reaches beyond the "
                              "largest double"},
        OptionLine{.name = "JuliaOneNumber",
                   .args = {"--julia", "0.3"},
                   .outcome = Outcome::refused,
                   .message = "option '--julia' needs two numbers RE,IM, not '0.3'"},
        OptionLine{.name = "JuliaNotANumber",
                   .args = {"--julia", "0.3,i"},
                   .outcome = Outcome::refused,
                   .message = "option '--julia': IM 'i' is not a number"},
        OptionLine{.name = "ValuesUnknown",
                   .args = {"--values", "colour"},
                   .outcome = Outcome::refused,
                   .message = "option '--values' needs classic, count or smooth, not 'colour'"},
        OptionLine{.name = "ValuesSmoothRadiusOne",
                   .args = {"--values=smooth", "--radius", "1"},
                   .outcome = Outcome::refused,
                   .message = "option '--values': smooth needs a radius above 1, not 1"},
        // |c| > 10: every point escapes at iteration 1, colour 0.
        OptionLine{.name = "EscapeAtOnceIsMinusInfinity",
                   .args = {"--size", "2x3", "--window", "20,30,20,30", "--iterations", "1"},
                   .rows = 3,
                   .cols = 2,
                   .iterations = 1,
                   .window = {20, 30, 20, 30},
                   .every_value = -INFINITY},
        // --format npy names its default file for its format; --output names any.
        OptionLine{.name = "FormatNpyDefaultName",
                   .args = {"--format", "npy", "--size", "3x2", "--quiet"},
                   .rows = 2,
                   .cols = 3,
                   .quiet = true,
                   .matrix = "fractal_ft.npy"},
        OptionLine{.name = "FormatNpyToOutput",
                   .args = {"--output=a.dat", "--size", "2x3", "--window", "20,30,20,30",
                            "--iterations", "1", "--form=npy"},
                   .rows = 3,
                   .cols = 2,
                   .iterations = 1,
                   .matrix = "a.dat",
                   .window = {20, 30, 20, 30},
                   .every_value = -INFINITY},
        OptionLine{.name = "FormatTextAfterNpy",
                   .args = {"--format", "npy", "--size", "2", "--quiet", "--format", "text"},
                   .rows = 2,
                   .cols = 2,
                   .quiet = true},
        OptionLine{.name = "FormatUnknown",
                   .args = {"--format", "png"},
                   .outcome = Outcome::refused,
                   .message = "option '--format' needs text or npy, not 'png'"},
        OptionLine{.name = "FormatNpyDefaultNameIsCoord",
                   .args = {"--format", "npy", "--coord", "fractal_ft.npy"},
                   .outcome = Outcome::refused,
                   .message = "options '--output' and '--coord' name the same file "
                              "'fractal_ft.npy'"},
        OptionLine{.name = "Help", .args = {"--size", "4", "--help"}, .outcome = Outcome::help},
        OptionLine{.name = "Version", .args = {"--version"}, .outcome = Outcome::version},
        OptionLine{
            .name = "HelpBeforeVersion", .args = {"--version", "--help"}, .outcome = Outcome::help},
        OptionLine{.name = "HelpStillChecksTheRest",
                   .args = {"--help", "--size", "0"},
                   .outcome = Outcome::refused,
                   .message = "option '--size' needs N or WxH, whole numbers from 1 to 2147483647, "
                              "not '0'"},
        OptionLine{.name = "UnknownOption",
                   .args = {"--bogus"},
                   .outcome = Outcome::refused,
                   .message = "unknown option '--bogus'"},
        // A prefix that no other option shares, with either form of value;
        // a message names the option in full.
        OptionLine{.name = "AbbreviatedOptions",
                   .args = {"--si", "4x2", "--it=3", "--q", "--out", "a.dat", "--co=b.dat"},
                   .rows = 2,
                   .cols = 4,
                   .iterations = 3,
                   .quiet = true,
                   .matrix = "a.dat",
                   .coord = "b.dat"},
        // The prefixes that named one option before the drawing options
        // (--colormap, --interior) came still name it; --p (--progress,
        // before --png) is in its own test, as its bar goes to standard error.
        OptionLine{.name = "PrefixesOlderThanTheDrawingOptions",
                   .args = {"--i", "3", "--q", "--co", "b.dat", "--size", "2"},
                   .rows = 2,
                   .cols = 2,
                   .iterations = 3,
                   .quiet = true,
                   .coord = "b.dat"},
        // So do those from before --center, --width and --values.
        OptionLine{.name = "PrefixesOlderThanCenterAndWidth",
                   .args = {"--w", "0,1,0,1", "--c=b.dat", "--size", "2", "--quiet"},
                   .rows = 2,
                   .cols = 2,
                   .quiet = true,
                   .coord = "b.dat",
                   .window = {0, 1, 0, 1}},
        OptionLine{.name = "PrefixOlderThanWidthNamedInFull",
                   .args = {"--wi"},
                   .outcome = Outcome::refused,
                   .message = "option '--window' needs a value"},
        OptionLine{.name = "PrefixOlderThanValues", .args = {"--v"}, .outcome = Outcome::version},
        OptionLine{.name = "AbbreviatedOptionNamedInFull",
                   .args = {"--rad=0"},
                   .outcome = Outcome::refused,
                   .message = "option '--radius' needs a finite number > 0, not '0'"},
        OptionLine{.name = "AbbreviatedOptionWithoutItsValue",
                   .args = {"--win"},
                   .outcome = Outcome::refused,
                   .message = "option '--window' needs a value"},
        OptionLine{.name = "LongerThanTheName",
                   .args = {"--quiets"},
                   .outcome = Outcome::refused,
                   .message = "unknown option '--quiets'"},
        OptionLine{.name = "ShortHelp", .args = {"-h"}, .outcome = Outcome::help},
        OptionLine{.name = "ShortOption",
                   .args = {"-q"},
                   .outcome = Outcome::refused,
                   .message = "unknown option '-q'"},
        OptionLine{.name = "ValueForAFlag",
                   .args = {"--quiet=yes"},
                   .outcome = Outcome::refused,
                   .message = "unknown option '--quiet=yes'"},
        // Operands are accepted and ignored, anywhere and after "--".
        OptionLine{.name = "Operands",
                   .args = {"x.dat", "--size", "2", "-", "--quiet", "7"},
                   .rows = 2,
                   .cols = 2,
                   .quiet = true},
        OptionLine{.name = "OperandsAfterDashDash",
                   .args = {"--size=3x1", "--", "--quiet", "--bogus"},
                   .rows = 1,
                   .cols = 3},
        OptionLine{.name = "OperandsStillCheckTheOptions",
                   .args = {"ignored", "--bogus"},
                   .outcome = Outcome::refused,
                   .message = "unknown option '--bogus'"},
        // The two files must be two: by name, by path, or as the defaults.
        OptionLine{.name = "OutputIsCoord",
                   .args = {"--output", "same.dat", "--coord=same.dat"},
                   .outcome = Outcome::refused,
                   .message = "options '--output' and '--coord' name the same file 'same.dat'"},
        OptionLine{.name = "OutputIsCoordByPath",
                   .args = {"--output", "./sub/../coord_ft.dat"},
                   .outcome = Outcome::refused,
                   .message = "options '--output' and '--coord' name the same file "
                              "'./sub/../coord_ft.dat'"},
        OptionLine{.name = "CoordIsOutputWithHelp",
                   .args = {"--coord", "fractal_ft.dat", "--help"},
                   .outcome = Outcome::refused,
                   .message = "options '--output' and '--coord' name the same file "
                              "'fractal_ft.dat'"},
        // Standard output twice, by any of its names.
        OptionLine{.name = "StdoutTwiceAsDevStdout",
                   .args = {"--output", "-", "--coord", "/dev/stdout"},
                   .outcome = Outcome::refused,
                   .message = "options '--output' and '--coord' name the same file '-'"},
        OptionLine{.name = "StdoutTwiceAsDevFd",
                   .args = {"--output", "/dev/fd/1", "--coord", "-"},
                   .outcome = Outcome::refused,
                   .message = "options '--output' and '--coord' name the same file '/dev/fd/1'"},
        OptionLine{.name = "StdoutTwiceAsProcSelfFd",
                   .args = {"--output", "-", "--coord", "/proc/self/fd/1"},
                   .outcome = Outcome::refused,
                   .message = "options '--output' and '--coord' name the same file '-'"},
        OptionLine{.name = "PngAndMatrixOnStdout",
                   .args = {"--png", "-", "--output", "/dev/stdout"},
                   .outcome = Outcome::refused,
                   .message = "options '--png' and '--output' name the same file '-'"},
        OptionLine{.name = "MissingValue",
                   .args = {"--quiet", "--window"},
                   .outcome = Outcome::refused,
                   .message = "option '--window' needs a value"},
        OptionLine{.name = "SizeZero",
                   .args = {"--size", "0"},
                   .outcome = Outcome::refused,
                   .message = "option '--size' needs N or WxH, whole numbers from 1 to 2147483647, "
                              "not '0'"},
        OptionLine{.name = "SizeNegative",
                   .args = {"--size", "-3"},
                   .outcome = Outcome::refused,
                   .message = "option '--size' needs N or WxH, whole numbers from 1 to 2147483647, "
                              "not '-3'"},
        OptionLine{.name = "SizeZeroHeight",
                   .args = {"--size=4x0"},
                   .outcome = Outcome::refused,
                   .message = "option '--size' needs N or WxH, whole numbers from 1 to 2147483647, "
                              "not '4x0'"},
        OptionLine{.name = "SizeWithoutHeight",
                   .args = {"--size", "3x"},
                   .outcome = Outcome::refused,
                   .message = "option '--size' needs N or WxH, whole numbers from 1 to 2147483647, "
                              "not '3x'"},
        OptionLine{.name = "SizeThreeParts",
                   .args = {"--size", "4x4x4"},
                   .outcome = Outcome::refused,
                   .message = "option '--size' needs N or WxH, whole numbers from 1 to 2147483647, "
                              "not '4x4x4'"},
        OptionLine{.name = "SizeOverflow",
                   .args = {"--size", "2147483648x2"},
                   .outcome = Outcome::refused,
                   .message = "option '--size' needs N or WxH, whole numbers from 1 to 2147483647, "
                              "not '2147483648x2'"},
        OptionLine{.name = "WindowThreeNumbers",
                   .args = {"--window", "1,2,3"},
                   .outcome = Outcome::refused,
                   .message = "option '--window' needs four numbers XMIN,XMAX,YMIN,YMAX, not "
                              "'1,2,3'"},
        OptionLine{.name = "WindowFiveNumbers",
                   .args = {"--window=1,2,3,4,5"},
                   .outcome = Outcome::refused,
                   .message = "option '--window' needs four numbers XMIN,XMAX,YMIN,YMAX, not "
                              "'1,2,3,4,5'"},
        OptionLine{.name = "WindowNotANumber",
                   .args = {"--window", "0,1,0,1y"},
                   .outcome = Outcome::refused,
                   .message = "option '--window': YMAX '1y' is not a number"},
        OptionLine{.name = "WindowInfinite",
                   .args = {"--window", "0,inf,0,1"},
                   .outcome = Outcome::refused,
                   .message = "option '--window': XMAX 'inf' is not finite"},
        OptionLine{.name = "WindowNaN",
                   .args = {"--window", "0,1,nan,1"},
                   .outcome = Outcome::refused,
                   .message = "option '--window': YMIN 'nan' is not finite"},
        OptionLine{.name = "WindowOutOfRange",
                   .args = {"--window", "-1e999,1,0,1"},
                   .outcome = Outcome::refused,
                   .message = "option '--window': XMIN '-1e999' is out of the range of a double"},
        OptionLine{.name = "WindowReversedRealAxis",
                   .args = {"--window", "1,-1,0,1"},
                   .outcome = Outcome::refused,
                   .message = "option '--window': XMIN '1' must be less than XMAX '-1'"},
        OptionLine{.name = "WindowEmptyImaginaryAxis",
                   .args = {"--window", "0,1,0.5,0.5"},
                   .outcome = Outcome::refused,
                   .message = "option '--window': YMIN '0.5' must be less than YMAX '0.5'"},
        // the width overflows to infinity, and every point would be NaN
        OptionLine{.name = "WindowWidthBeyondADouble",
                   .args = {"--window=-1e308,1e308,0,1"},
                   .outcome = Outcome::refused,
                   .message = "option '--window': the width XMAX - XMIN is beyond the largest "
                              "double"},
        OptionLine{.name = "WindowHeightBeyondADouble",
                   .args = {"--size", "3", "--window", "0,1,-1.7e308,1.7e308"},
                   .outcome = Outcome::refused,
                   .message = "option '--window': the height YMAX - YMIN is beyond the largest "
                              "double"},
        OptionLine{.name = "IterationsZero",
                   .args = {"--iterations", "0"},
                   .outcome = Outcome::refused,
                   .message = "option '--iterations' needs a whole number from 1 to 2147483647, "
                              "not '0'"},
        OptionLine{.name = "IterationsFraction",
                   .args = {"--iterations", "1.5"},
                   .outcome = Outcome::refused,
                   .message = "option '--iterations' needs a whole number from 1 to 2147483647, "
                              "not '1.5'"},
        OptionLine{.name = "IterationsOverflow",
                   .args = {"--iterations", "2147483648"},
                   .outcome = Outcome::refused,
                   .message = "option '--iterations' needs a whole number from 1 to 2147483647, "
                              "not '2147483648'"},
        OptionLine{.name = "RadiusZero",
                   .args = {"--radius", "0"},
                   .outcome = Outcome::refused,
                   .message = "option '--radius' needs a finite number > 0, not '0'"},
        OptionLine{.name = "RadiusNegative",
                   .args = {"--radius", "-1"},
                   .outcome = Outcome::refused,
                   .message = "option '--radius' needs a finite number > 0, not '-1'"},
        OptionLine{.name = "RadiusInfinite",
                   .args = {"--radius", "inf"},
                   .outcome = Outcome::refused,
                   .message = "option '--radius' needs a finite number > 0, not 'inf'"},
        OptionLine{.name = "RadiusNaN",
                   .args = {"--radius", "nan"},
                   .outcome = Outcome::refused,
                   .message = "option '--radius' needs a finite number > 0, not 'nan'"},
        OptionLine{.name = "RadiusOutOfRange",
                   .args = {"--radius", "1e400"},
                   .outcome = Outcome::refused,
                   .message = "option '--radius' needs a finite number > 0, not '1e400'"},
        OptionLine{.name = "RadiusTrailingText",
                   .args = {"--radius", "10 "},
                   .outcome = Outcome::refused,
                   .message = "option '--radius' needs a finite number > 0, not '10 '"},
        OptionLine{.name = "ThreadsNegative",
                   .args = {"--threads", "-1"},
                   .outcome = Outcome::refused,
                   .message = "option '--threads' needs a whole number from 0 to 2147483647, "
                              "not '-1'"},
        OptionLine{.name = "OutputEmpty",
                   .args = {"--output="},
                   .outcome = Outcome::refused,
                   .message = "option '--output' needs a non-empty file name"},
        OptionLine{.name = "CoordEmpty",
                   .args = {"--coord", ""},
                   .outcome = Outcome::refused,
                   .message = "option '--coord' needs a non-empty file name"},
        OptionLine{.name = "PngEmpty",
                   .args = {"--png="},
                   .outcome = Outcome::refused,
                   .message = "option '--png' needs a non-empty file name"},
        OptionLine{.name = "SupersampleZero",
                   .args = {"--png", "p.png", "--supersample", "0"},
                   .outcome = Outcome::refused,
                   .message = "option '--supersample' needs a whole number from 1 to 8, not '0'"},
        OptionLine{.name = "SupersampleNine",
                   .args = {"--png", "p.png", "--supersample=9"},
                   .outcome = Outcome::refused,
                   .message = "option '--supersample' needs a whole number from 1 to 8, not '9'"},
        OptionLine{.name = "UnknownMap",
                   .args = {"--png", "p.png", "--map", "sqrt"},
                   .outcome = Outcome::refused,
                   .message = "unknown map 'sqrt': give histogram, linear, log or cycle=P"},
        OptionLine{.name = "UnknownColormap",
                   .args = {"--png", "p.png", "--colormap", "jet"},
                   .outcome = Outcome::refused,
                   .message = "unknown colour map 'jet' (see --help for the names)"},
        OptionLine{.name = "BadInterior",
                   .args = {"--png", "p.png", "--interior", "red"},
                   .outcome = Outcome::refused,
                   .message = "option '--interior' needs a colour as six hex digits RRGGBB, "
                              "not 'red'"},
        OptionLine{.name = "DrawingWithoutPng",
                   .args = {"--map", "linear"},
                   .outcome = Outcome::refused,
                   .message = "option '--map' draws the picture of '--png', which is not given"},
        OptionLine{.name = "PngOverTheMatrix",
                   .args = {"--png", "a.dat", "--output", "a.dat"},
                   .outcome = Outcome::refused,
                   .message = "options '--png' and '--output' name the same file 'a.dat'"},
        OptionLine{.name = "PngOverTheWindow",
                   .args = {"--png", "c.dat", "--output", "a.dat", "--coord", "c.dat"},
                   .outcome = Outcome::refused,
                   .message = "options '--png' and '--coord' name the same file 'c.dat'"},
        OptionLine{.name = "PngSmoothNeedsARadiusAboveOne",
                   .args = {"--png", "p.png", "--radius", "1"},
                   .outcome = Outcome::refused,
                   .message = "option '--png' draws smooth values, which need a radius above 1, "
                              "not 1; give '--values count' or '--values classic'"},
        OptionLine{.name = "PngTooWide",
                   .args = {"--png", "p.png", "--size", "1000001x1"},
                   .outcome = Outcome::refused,
                   .message = "option '--png': a PNG holds at most 1000000 pixels each way, not "
                              "1000001x1"}),
    gridkit::test::name_by(&OptionLine::name));

// "--p" is --progress, as it was before --png.
TEST(FractalCommandLine, ShortestPrefixOfProgress) {
  // Kept apart from the table because GivesItsOutcome demands an empty standard error of a run,
  // and here the progress goes there.
  const gridkit::test::ScratchDir scratch;
  const auto r = gridkit::test::run_program(FRACTAL_EXE, scratch.str(), {}, {"--p", "--size", "2"});
  ASSERT_EQ(r.setup_error, "");
  // Both conditions are checked in one expectation, and the program's own message is shown if it
  // fails: should the prefix become ambiguous, that message will say so.
  EXPECT_TRUE(r.exited && r.exit_status == 0) << r.err;
  // Without "--quiet", a run normally prints its iteration lines here; with the progress shown on
  // standard error, standard output stays empty.
  EXPECT_EQ(r.out, "");
  // Only the fixed end of the progress text is looked for, as the rate in front of it differs from
  // run to run. The two blanks are part of the text.
  EXPECT_NE(r.err.find("points/s  done"), std::string::npos) << r.err;
}

// --help's text on a device where every write fails with ENOSPC (a private
// node of the full device, never the machine's own): no false success.
TEST(FractalHelp, LostTextIsAFailure) {
  const gridkit::test::ScratchDir scratch;
  // A non-empty text is the reason why the device could not be made, which depends on the rights
  // of the process. The test is then skipped with that reason rather than failed.
  if (const std::string why = scratch.make_full_device("full"); !why.empty()) GTEST_SKIP() << why;
  // Made into a string before the child starts and copied into the setup function, which needs it
  // both for the open and for its error text.
  const std::string full = scratch.file("full");
  const auto r = gridkit::test::run_program(
      FRACTAL_EXE, scratch.str(),
      [full] {
        // Opened without O_CREAT on purpose: if the node were missing, the open must fail, not
        // create an ordinary file on which every write succeeds.
        const int fd = open(full.c_str(), O_WRONLY);
        // The && binds tighter than the ?:, so the empty text, meaning success, is returned only
        // if both the open and the dup2 worked. The redirection happens in the child's setup, and
        // the test's own output is not touched.
        return fd >= 0 && dup2(fd, STDOUT_FILENO) >= 0 ? std::string() : full + ": cannot open";
      },
      {"--help"});
  ASSERT_EQ(r.setup_error, "");
  // Status 1, not the 2 of a refused command line: the options were fine, and only the writing
  // failed.
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "fractal: cannot write to standard output: No space left on device\n");
}

// A progress line that cannot be written stops the run before either file is
// replaced: on a private node of the full device (ENOSPC), and on a pipe whose
// reader has gone, with SIGPIPE ignored (EPIPE) or not (the signal ends it).
// Either way both earlier files stay, and nothing else is left.
TEST(FractalProgressLines, LostLineKeepsTheEarlierPair) {
  // Each case breaks standard output in another way. The last two differ only in how SIGPIPE is
  // treated, which decides whether the program sees an error from its write or is ended by the
  // signal.
  struct Case {
    const char* name;
    // True: output goes to the full device. False: it goes to a pipe without a reader.
    bool full_device;
    bool ignore_sigpipe;
    const char* message;  // empty: killed by SIGPIPE
  };
  // The device case may have to be left out on some machines; the two with a pipe need no special
  // rights.
  const Case cases[] = {
      {"full device", true, false, "No space left on device"},
      {"closed pipe, SIGPIPE ignored", false, true, "Broken pipe"},
      {"closed pipe", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device lives in a directory of its own, because the check at the end compares all the
    // names in the work directory and would find the node there.
    const gridkit::test::ScratchDir devices;
    const gridkit::test::ScratchDir work;
    if (c.full_device) {
      if (const std::string why = devices.make_full_device("full"); !why.empty()) {
        // Written by hand in GoogleTest's style, as GTEST_SKIP would return from the whole test
        // and take the two pipe cases with it.
        std::cout << "[ SKIPPED  ] " << c.name << ": " << why << '\n';
        continue;
      }
    }
    // Each earlier file contains its own name, so the later comparison notices not only a lost or
    // replaced file but also two that were exchanged.
    for (const char* name : {"fractal_ft.dat", "coord_ft.dat"}) {
      std::ofstream(work.file(name)) << "earlier " << name << '\n';
    }
    // Only a name is formed here. In the pipe cases no such node exists, and the setup function
    // does not use it.
    const std::string full = devices.file("full");
    const auto r = gridkit::test::run_program(
        FRACTAL_EXE, work.str(),
        [&c, full]() -> std::string {
          // The setup runs in the child before the program is started, so the descriptor and the
          // signal setting made here are inherited by the program. It returns an empty text on
          // success, otherwise the reason that run_program reports as setup_error.
          int fd = -1;
          if (c.full_device) {
            fd = open(full.c_str(), O_WRONLY);
          } else {
            int ends[2];
            if (pipe(ends) != 0) return "pipe failed";
            // The read end is closed before the program starts. With no reader left, the first
            // write that reaches the pipe fails, and it does not depend on timing.
            close(ends[0]);
            fd = ends[1];
          }
          // Also catches the failed open above, which leaves fd at -1. dup2 closes the old
          // standard output and puts the broken one in its place.
          if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return "cannot redirect standard output";
          // An ignored signal stays ignored across exec, whereas a handler would be reset to the
          // default. That is why it can be set here, on the program's behalf.
          if (c.ignore_sigpipe) std::signal(SIGPIPE, SIG_IGN);
          return {};
        },
        {"--size", "200"});
    ASSERT_EQ(r.setup_error, "");
    // An empty message marks the case that ends by the signal: the program then has no chance to
    // print anything, and only the signal can be checked.
    if (*c.message != '\0') {
      // The status is 2 here, unlike the 1 for lost help text. The signal is printed as well,
      // because a program killed by SIGPIPE despite the setting would otherwise be hard to
      // recognise.
      EXPECT_TRUE(r.exited && r.exit_status == 2) << "status " << r.exit_status << ", signal "
                                                  << r.signal;
      // The message is the whole of standard error, so the failure is reported once, not once for
      // each progress line that could not be written.
      EXPECT_EQ(r.err, std::string("fractal: cannot write to standard output: ") + c.message +
                           "\n");
    } else {
      EXPECT_EQ(r.signal, SIGPIPE);
    }
    for (const char* name : {"fractal_ft.dat", "coord_ft.dat"}) {
      // The contents are compared, not just the existence: a run that emptied or rewrote a file
      // before it noticed the lost line would fail here.
      EXPECT_EQ(read_file(work.file(name)), std::string("earlier ") + name + "\n");
    }
    // The complete list of names shows that no temporary or partly written file remains, even
    // after the signal, which gives the program no chance to tidy up.
    EXPECT_EQ(names_in(work.path()), (std::vector<std::string>{"coord_ft.dat", "fractal_ft.dat"}));
  }
}

// Both files may be discarded; a name of standard output twice, however it
// is spelled, is refused (OptionLine's cases).
TEST(FractalCommandLine, BothFilesToDevNull) {
  // One directory serves both runs, since each must leave it empty.
  const gridkit::test::ScratchDir scratch;
  // The rule that two outputs may not share a file makes an exception for /dev/null. The second
  // set of arguments adds the picture, so that three outputs share the name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--output", "/dev/null", "--coord", "/dev/null", "--size", "20"},
        std::vector<std::string>{"--png", "/dev/null", "--output", "/dev/null", "--coord",
                                 "/dev/null", "--size", "8", "--quiet"}}) {
    const auto r = gridkit::test::run_program(FRACTAL_EXE, scratch.str(), {}, args);
    ASSERT_EQ(r.setup_error, "");
    EXPECT_TRUE(r.exited && r.exit_status == 0) << args[1] << ": " << r.err;
    EXPECT_EQ(r.err, "");
    // Nothing may appear in the directory, neither under a default name nor as a leftover, when
    // all output is discarded.
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{});
  }
}

// GRIDKIT_FRACTAL_KERNEL forces a kernel path: each one this CPU runs gives
// the bytes of the path the program picks itself, over a window of cycles
// and late escapes; a path it cannot run, or a name of none, is refused in one
// line (its bytes shown safely) with status 1 and no file.
TEST(FractalKernelVariable, ForcesAPathOrRefusesIt) {
  // The same arguments are used for every run of this test, so the kernel path is the only thing
  // that can change the bytes.
  const std::vector<std::string> args = {"--size",  "90x70",        "--window=-1.45,0.4,-0.75,0.75",
                                         "--quiet", "--iterations", "1500"};
  // A null value means that the variable is unset, which is not the same as an empty one. Both are
  // set up in the child, so the environment of the test itself never changes and the runs cannot
  // affect each other.
  const auto run_with = [&](const char* value, const gridkit::test::ScratchDir& scratch) {
    // A string may not be built from a null pointer, hence the choice. The copy is what the setup
    // function passes on; the pointer is used there only to tell unset from set.
    const std::string kernel = value == nullptr ? std::string() : value;
    return gridkit::test::run_program(
        FRACTAL_EXE, scratch.str(),
        [value, kernel] {
          // Unset explicitly, because the variable might be present in the environment the tests
          // were started from and would then force a path on the run that serves as reference.
          if (value == nullptr) return unsetenv("GRIDKIT_FRACTAL_KERNEL") == 0 ? "" : "unsetenv";
          // The last argument, 1, replaces an inherited value; with 0 such a value would be kept
          // and the wrong path tested.
          return setenv("GRIDKIT_FRACTAL_KERNEL", kernel.c_str(), 1) == 0 ? "" : "setenv";
        },
        args);
  };
  // The reference run: the program picks the path itself, and its matrix is what each other run
  // must reproduce byte for byte.
  const gridkit::test::ScratchDir own;
  const auto r = run_with(nullptr, own);
  ASSERT_EQ(r.setup_error, "");
  // Asserted, as a failed reference run would leave nothing worth comparing with.
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string want = read_file(own.file("fractal_ft.dat"));
  for (const fractal::KernelPath path : {fractal::KernelPath::scalar, fractal::KernelPath::sse2,
                                         fractal::KernelPath::avx2, fractal::KernelPath::avx512}) {
    // The name comes from the program's own table of names, so the value set and the name expected
    // in the message cannot drift apart.
    const char* const name = fractal::path_name(path);
    SCOPED_TRACE(name);
    const gridkit::test::ScratchDir scratch;
    const auto forced = run_with(name, scratch);
    ASSERT_EQ(forced.setup_error, "");
    // Asked in the test's process, which runs on the same machine as the child, so the answer
    // holds for the program too. On any one machine a path takes just one of the two branches;
    // refusals are tested only where the CPU or system lacks a path.
    if (fractal::path_runs(path)) {
      EXPECT_EQ(forced.exit_status, 0) << forced.err;
      EXPECT_EQ(forced.err, "");
      // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both matrices in full on a
      // mismatch.
      EXPECT_TRUE(read_file(scratch.file("fractal_ft.dat")) == want) << "other bytes";
    } else {
      // Status 1 sets a bad environment variable apart from a bad option, which gives 2, and there
      // is no hint to try "--help".
      EXPECT_EQ(forced.exit_status, 1);
      // The choice at the end knows two names only: anything other than avx2 is expected to be
      // reported as AVX-512. That is enough because the scalar path needs no extension and SSE2 is
      // part of every x86-64 CPU. A new path needs a name of its own here.
      EXPECT_EQ(forced.err, std::string("fractal: GRIDKIT_FRACTAL_KERNEL=") + name +
                                ": this CPU or its operating system does not run " +
                                (path == fractal::KernelPath::avx2 ? "AVX2" : "AVX-512") + "\n");
      EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{});
    }
  }
  // Names must match exactly: capitals, an unknown name and a trailing blank are all refused. In
  // the last pair the value holds a real escape byte, while the text expected holds a backslash,
  // an x and two digits, so that printing the message cannot change the terminal's colours.
  for (const auto& [value, shown] : std::vector<std::pair<const char*, const char*>>{
           {"AVX2", "AVX2"}, {"sse3", "sse3"}, {"avx2 ", "avx2 "}, {"\x1b[31m", "\\x1b[31m"}}) {
    SCOPED_TRACE(shown);
    const gridkit::test::ScratchDir scratch;
    const auto refused = run_with(value, scratch);
    ASSERT_EQ(refused.setup_error, "");
    EXPECT_EQ(refused.exit_status, 1);
    // The refusal comes before any other output. "--quiet" hides the progress lines but would not
    // hide anything else printed here.
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string("fractal: GRIDKIT_FRACTAL_KERNEL=") + shown +
                               ": no such kernel path (scalar, sse2, avx2 or avx512)\n");
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{});
  }
  // Set but empty: the program's own choice.
  const gridkit::test::ScratchDir empty;
  // An empty value passes through setenv as a variable that exists with no text. It must be
  // neither an unknown name nor an error.
  EXPECT_EQ(run_with("", empty).exit_status, 0);
  EXPECT_TRUE(read_file(empty.file("fractal_ft.dat")) == want) << "other bytes";
}

}  // namespace
