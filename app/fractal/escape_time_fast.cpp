// The fast kernel. The first iterations (1 ... grid_depth) run over the grid
// itself and recompute their few earlier iterates from c (the same operations
// give the same bits), so nothing is stored for the many points that escape
// early; this is why logfractal must not be x or y, which they read again.
// Iteration grid_depth fills a compacted list of the points still inside, 36
// bytes per point (iterate, parameter, grid position), and every later
// iteration visits only that list, writing the survivors back to its front.
// The list block is left uninitialised, so only the pages it reaches are
// touched. Every pass asks the escape test, whose cheap form is proven exact
// (escape_bound.cpp). The passes themselves are one generic body
// (kernel_body.hpp) built once per instruction set (kernel_*.cpp).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

#include "escape_time.hpp"
#include "fast_kernel.hpp"

namespace fractal {

namespace {

const detail::PathPasses& passes_for(KernelPath path) noexcept {
  switch (path) {
    case KernelPath::scalar:
      return detail::scalar_passes;
    case KernelPath::sse2:
      return detail::sse2_passes;
    case KernelPath::avx2:
      return detail::avx2_passes;
  }
  return detail::scalar_passes;
}

}  // namespace

void escape_time_fast(KernelPath path, const gridkit::RealMatrix& x, const gridkit::RealMatrix& y,
                      int iterations, double radius, std::FILE* progress,
                      gridkit::RealMatrix& logfractal) {
  const std::size_t points = x.size();
  // List entries hold grid positions as 32-bit numbers.
  if (points > UINT32_MAX) throw std::length_error("escape_time_fast: 2^32 grid points or more");

  // One block with room for every point (the program places blocks this large
  // on huge pages, see huge_page_new.cpp).
  constexpr std::size_t entry_bytes = 4 * sizeof(double) + sizeof(std::uint32_t);
  const std::unique_ptr<std::byte[]> block(new std::byte[points * entry_bytes]);
  auto* const zr = reinterpret_cast<double*>(block.get());
  double* const zi = zr + points;
  double* const cr = zi + points;
  double* const ci = cr + points;
  auto* const index = reinterpret_cast<std::uint32_t*>(ci + points);
  detail::ActiveList list{zr, zi, cr, ci, index, 0};
  const detail::PathPasses& passes = passes_for(path);
  detail::Pass pass{EscapeTest(radius), 0.0, std::log(static_cast<double>(never_escaped)),
                    logfractal.data()};

  for (int n = 1; n <= iterations; ++n) {
    if (progress != nullptr) {
      std::fprintf(progress, "Iteration %d\n", n);
      std::fflush(progress);
    }
    pass.mark = std::log(static_cast<double>(escape_colour(n, iterations)));
    const bool on_grid = n <= detail::grid_depth;
    const bool fill = n == detail::grid_depth;
    list.count = on_grid ? passes.grid(pass, n, fill, x.data(), y.data(), points, list)
                         : passes.step(pass, list);
  }
  if (iterations < 1) {
    for (std::size_t k = 0; k < points; ++k) logfractal.data()[k] = pass.unmarked;
  }
}

void escape_time_fast(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                      double radius, std::FILE* progress, gridkit::RealMatrix& logfractal) {
  // SSE2 is part of every x86-64 CPU.
  const KernelPath widest = __builtin_cpu_supports("avx2") ? KernelPath::avx2 : KernelPath::sse2;
  escape_time_fast(widest, x, y, iterations, radius, progress, logfractal);
}

}  // namespace fractal
