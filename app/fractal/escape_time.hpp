// The escape-time picture of the Mandelbrot set on a grid of parameters.
#pragma once

#include <complex>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "escape_values.hpp"
#include "gridkit/types.hpp"
#include "window.hpp"

namespace fractal {

// Colour of a point whose iterate first exceeds the radius at iteration n of
// `iterations`, 1 <= n <= iterations: (n - 1) * 254 / iterations in 64-bit
// integers, truncating (0 ... 253). Points that never escape keep
// never_escaped.
constexpr int escape_colour(int n, int iterations = max_iterations) noexcept {
  return static_cast<int>(std::int64_t{n - 1} * 254 / iterations);
}
inline constexpr int never_escaped = 255;

// escape_colour(n, iterations) from a division of doubles, which costs less
// than one of 64-bit integers: (n - 1) * 254 is below 2^40, so exact, and a
// quotient that is a whole number comes out exact; any other lies at least
// 1 / iterations, over 2^-39 of itself, below the next whole number, far more
// than the division's rounding error of 2^-53 of itself, so truncating the
// rounded quotient gives the integer division's.
constexpr int escape_colour_quick(int n, double iterations) noexcept {
  return static_cast<int>(static_cast<double>(std::int64_t{n - 1} * 254) / iterations);
}

// The reference computation, exactly as the algorithm reads: c = x + i*y,
// z = c, then for n = 1 ... iterations an update pass (z <- z*z + c where
// hypot(z) <= radius, each operation rounded separately) and a marking pass
// (colour n where hypot(z) > radius and the point is still unmarked), every
// pass column by column. Before iteration n's passes, writes "Iteration n" and
// a newline to `progress` and flushes it (nothing when progress is nullptr).
// On return logfractal(i, j) = ln(colour of point (i, j)).
//
// x, y and logfractal must be set and of one shape. Allocates its work grids before the first
// iteration and nothing inside the loop; throws std::bad_alloc when they cannot be had.
void escape_time_plain(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                       double radius, std::FILE* progress, gridkit::RealMatrix& logfractal);

// What is iterated and what each point holds: with julia, z <- z*z + c with
// that c for every point and z = x + i*y at first (the Julia set of c);
// without, the Mandelbrot set as above.
struct EscapeRule {
  ValueKind values = ValueKind::classic;
  std::optional<std::complex<double>> julia;
};

// The same reference under `rule`: out(i, j) is the value (ValueKind) of point
// (i, j), n being the iteration of its marking and |z_n| = hypot(z) then. The
// default rule gives the logfractal above. Same preconditions and allocation,
// with radius > 0.
void escape_values_plain(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                         double radius, const EscapeRule& rule, std::FILE* progress,
                         gridkit::RealMatrix& out);

// Instruction sets escape_time_fast can run on: scalar and sse2 on every
// x86-64 CPU, avx2 on those with AVX2, avx512 on those with AVX-512 (F, DQ
// and VL), each only where the operating system saves the registers.
enum class KernelPath { scalar, sse2, avx2, avx512 };

// The same progress lines and the same logfractal, bit for bit, as
// escape_time_plain, much faster: the tile engine (escape_tiles.hpp) on the
// points in storage order, on the calling thread. Same preconditions, and
// `path` runs on this CPU. Allocates work storage of its own, about 53 bytes
// per point of a tile of a few thousand and up to 20 bytes per point still
// inside the radius after the first iterations; throws std::bad_alloc when it
// cannot be had.
void escape_time_fast(KernelPath path, const gridkit::RealMatrix& x, const gridkit::RealMatrix& y,
                      int iterations, double radius, std::FILE* progress,
                      gridkit::RealMatrix& logfractal);

// The same under `rule`, bit for bit as escape_values_plain under it.
void escape_values_fast(KernelPath path, const gridkit::RealMatrix& x, const gridkit::RealMatrix& y,
                        int iterations, double radius, const EscapeRule& rule, std::FILE* progress,
                        gridkit::RealMatrix& out);

// escape_time_fast on widest_path().
void escape_time_fast(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                      double radius, std::FILE* progress, gridkit::RealMatrix& logfractal);

// Whether this CPU and its operating system run `path` (CPUID and XGETBV).
[[nodiscard]] bool path_runs(KernelPath path) noexcept;

// The widest path this CPU runs: avx512, else avx2, else sse2.
[[nodiscard]] KernelPath widest_path() noexcept;

// The path's name: scalar, sse2, avx2 or avx512.
[[nodiscard]] const char* path_name(KernelPath path) noexcept;

// The path the programs run: the one GRIDKIT_FRACTAL_KERNEL names (scalar,
// sse2, avx2 or avx512) when it is set and not empty, else widest_path().
// `problem` is left empty, or says in one line why the variable cannot be
// followed (no such path, or one this CPU does not run); widest_path() is
// returned then. Reads the environment at each call.
[[nodiscard]] KernelPath chosen_path(std::string& problem);

}  // namespace fractal
