// A grid asked for by value: the run it makes, and every argument refused
// with its sentence.
#include "grid_request.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace {

using fractal::GridRequest;
using fractal::RunConfig;

// Compares false with every number, so a range test written as "refuse if value <= 0" would let it
// through; the cases using it need a refusal that catches it explicitly.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Settles an untouched request and compares the result with a default RunConfig, so the two sets
// of defaults, kept in separate types, cannot drift apart unnoticed.
TEST(GridRequest, DefaultsAreTheProgramsRun) {
  RunConfig config;
  // A width that differs from the default, so the comparison below passes only if settle_request
  // writes the field rather than leaving what the caller had there.
  config.width = 7;
  // Empty text means the request was accepted; any other text is the sentence of refusal.
  ASSERT_EQ(fractal::settle_request({}, config), "");
  const RunConfig program;
  EXPECT_EQ(config.width, program.width);
  EXPECT_EQ(config.height, program.height);
  EXPECT_EQ(config.x_min, program.x_min);
  EXPECT_EQ(config.x_max, program.x_max);
  EXPECT_EQ(config.y_min, program.y_min);
  EXPECT_EQ(config.y_max, program.y_max);
  EXPECT_EQ(config.iterations, program.iterations);
  EXPECT_EQ(config.radius, program.radius);
  EXPECT_EQ(config.values, fractal::ValueKind::classic);
  EXPECT_FALSE(config.julia);
}

// Sets a request's arguments.
using Arguments = std::function<void(GridRequest&)>;

// Applies the setter to a default request, which the test above shows is accepted. A case
// therefore states just the fields it changes, and a refusal comes from those fields alone.
GridRequest request_of(const Arguments& set) {
  GridRequest r;
  set(r);
  return r;
}

// The window is ordered x_min, x_max, y_min, y_max, as in GridRequest's own window. The name also
// becomes part of the GoogleTest name, so it must be unique in its suite and made of letters,
// digits and underscores.
struct Placed {
  const char* name;
  Arguments set;
  std::array<double, 4> window;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter; without it the
// struct would be printed as raw bytes.
void PrintTo(const Placed& c, std::ostream* os) { *os << c.name; }

class Windows : public testing::TestWithParam<Placed> {};

// Compares doubles exactly, without a tolerance, so a new case needs bounds that the placement
// arithmetic reaches without rounding error.
TEST_P(Windows, ArePlacedAsTheOptionsPlaceThem) {
  const Placed& c = GetParam();
  const GridRequest request = request_of(c.set);
  RunConfig config;
  ASSERT_EQ(fractal::settle_request(request, config), "");
  EXPECT_EQ(config.width, request.width);
  EXPECT_EQ(config.height, request.height);
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // macro arguments.
  EXPECT_EQ((std::array{config.x_min, config.x_max, config.y_min, config.y_max}), c.window);
}

INSTANTIATE_TEST_SUITE_P(Cases, Windows,
                         testing::Values(Placed{"bounds",
                                                [](GridRequest& r) {
                                                  r.width = 3;
                                                  r.height = 2;
                                                  // Spans 3 by 0.25 on a 3 by 2 grid, so its pixels
                                                  // are not square: explicit bounds are kept as given
                                                  // and not fitted to the grid's shape.
                                                  r.window = std::array{-1.0, 2.0, 0.5, 0.75};
                                                },
                                                {-1.0, 2.0, 0.5, 0.75}},
                                         // Square pixels: the height is 3 * 200 / 300.
                                         Placed{"centre_and_width",
                                                [](GridRequest& r) {
                                                  r.width = 300;
                                                  r.height = 200;
                                                  // Half the width lies on each side of the centre: x
                                                  // runs from -0.5 - 1.5 = -2 to -0.5 + 1.5 = 1, and
                                                  // the height of 2 gives y from -1 to 1.
                                                  r.center = std::complex{-0.5, 0.0};
                                                  r.view_width = 3.0;
                                                },
                                                {-2.0, 1.0, -1.0, 1.0}},
                                         Placed{"julia_wide",
                                                [](GridRequest& r) {
                                                  r.width = 4;
                                                  r.height = 2;
                                                  // With no window given, the shorter side spans -2 to
                                                  // 2 and the longer one grows with the grid's shape:
                                                  // 4 / 2 = 2 times as far, hence x from -4 to 4.
                                                  r.julia = std::complex{0.0, 0.5};
                                                },
                                                {-4.0, 4.0, -2.0, 2.0}},
                                         Placed{"julia_tall",
                                                [](GridRequest& r) {
                                                  r.width = 2;
                                                  r.height = 4;
                                                  r.julia = std::complex{0.0, 0.5};
                                                },
                                                {-2.0, 2.0, -4.0, 4.0}},
                                         Placed{"julia_in_bounds",
                                                [](GridRequest& r) {
                                                  // Explicit bounds take precedence over the window a
                                                  // Julia request would otherwise get.
                                                  r.window = std::array{0.0, 1.0, 0.0, 1.0};
                                                  r.julia = std::complex{0.0, 0.5};
                                                },
                                                {0.0, 1.0, 0.0, 1.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The message is the whole sentence, compared exactly, so a change of wording or number format in
// settle_request must be repeated here.
struct Refused {
  const char* name;
  Arguments set;
  const char* message;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class Refusals : public testing::TestWithParam<Refused> {};

TEST_P(Refusals, SayWhichArgumentAndWhy) {
  RunConfig config;
  EXPECT_EQ(fractal::settle_request(request_of(GetParam().set), config), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        Refused{"no_points",
                [](GridRequest& r) {
                  r.width = 0;
                  r.height = 5;
                },
                "argument 'size' needs (points per line, lines), whole numbers from 1 to "
                "2147483647, not (0, 5)"},
        Refused{"lines_past_int",
                [](GridRequest& r) {
                  r.width = 5;
                  // 2^31 is one more than the largest 32-bit int. The shift is done in 64 bits
                  // because the value would not fit an int, and the message must show it
                  // unwrapped.
                  r.height = std::int64_t{1} << 31;
                },
                "argument 'size' needs (points per line, lines), whole numbers from 1 to "
                "2147483647, not (5, 2147483648)"},
        Refused{"negative_threads", [](GridRequest& r) { r.threads = -1; },
                "argument 'threads' needs a whole number from 0 to 2147483647, not -1"},
        Refused{"no_iterations", [](GridRequest& r) { r.iterations = 0; },
                "argument 'iterations' needs a whole number from 1 to 2147483647, not 0"},
        Refused{"zero_radius", [](GridRequest& r) { r.radius = 0.0; },
                "argument 'radius' needs a finite number > 0, not 0"},
        Refused{"nan_radius", [](GridRequest& r) { r.radius = nan; },
                "argument 'radius' needs a finite number > 0, not nan"},
        Refused{"unknown_values", [](GridRequest& r) { r.values = "fancy"; },
                "argument 'values' needs 'classic', 'count' or 'smooth', not 'fancy'"},
        Refused{"smooth_in_unit_radius",
                [](GridRequest& r) {
                  // Valid as a radius by itself; it is the combination with smooth that is
                  // refused, and 1 is the boundary, which is still excluded.
                  r.radius = 1.0;
                  r.values = "smooth";
                },
                "argument 'values': smooth needs a radius above 1, not 1"},
        Refused{"julia_infinite",
                [](GridRequest& r) {
                  // The real part is finite, so the sentence must single out the imaginary one.
                  r.julia = std::complex{0.0, inf};
                },
                "argument 'julia': IM inf is not finite"},
        Refused{"bound_nan",
                [](GridRequest& r) {
                  r.window = std::array{0.0, nan, 0.0, 1.0};
                },
                "argument 'window': x_max nan is not finite"},
        Refused{"bounds_reversed",
                [](GridRequest& r) {
                  // The x pair is in order, so the refusal has to come from the y pair and name
                  // its two values.
                  r.window = std::array{0.0, 1.0, 2.0, -2.5};
                },
                "argument 'window': y_min 2 must be less than y_max -2.5"},
        Refused{"width_past_double",
                [](GridRequest& r) {
                  // Both bounds are finite and in order, but their difference, 2e308, exceeds the
                  // largest double, about 1.8e308, and would become infinite.
                  r.window = std::array{-1e308, 1e308, 0.0, 1.0};
                },
                "argument 'window': the width XMAX - XMIN is beyond the largest double"},
        Refused{"centre_infinite",
                [](GridRequest& r) {
                  r.center = std::complex{-inf, 0.0};
                  r.view_width = 1.0;
                },
                "argument 'center': X -inf is not finite"},
        Refused{"negative_width",
                [](GridRequest& r) {
                  r.center = std::complex{0.0, 0.0};
                  r.view_width = -1.0;
                },
                "argument 'width' needs a finite number > 0, not -1"},
        Refused{"centre_alone",
                [](GridRequest& r) {
                  // The 'width' that the message asks for is view_width, the extent in the plane;
                  // the points per line belong to 'size'.
                  r.center = std::complex{0.0, 0.0};
                },
                "argument 'center' needs 'width' too"},
        Refused{"width_alone", [](GridRequest& r) { r.view_width = 1.0; },
                "argument 'width' needs 'center' too"},
        Refused{"centre_and_bounds",
                [](GridRequest& r) {
                  // Each of the two ways to place the window is complete and valid here, so only
                  // their being given together can be refused.
                  r.window = std::array{0.0, 1.0, 0.0, 1.0};
                  r.center = std::complex{0.0, 0.0};
                  r.view_width = 1.0;
                },
                "arguments 'center' and 'window' exclude each other"},
        Refused{"too_narrow",
                [](GridRequest& r) {
                  r.center = std::complex{1.0, 1.0};
                  // Doubles near 1 lie about 1e-16 apart, so adding or subtracting 5e-301 gives 1
                  // again and both edges would fall on the centre.
                  r.view_width = 1e-300;
                },
                "arguments 'center' and 'width': the window is too narrow for the doubles about "
                "its centre"},
        Refused{"beyond_doubles",
                [](GridRequest& r) {
                  r.center = std::complex{1e308, 0.0};
                  r.view_width = 1.5e308;
                },
                "arguments 'center' and 'width': the window reaches beyond the largest double"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
