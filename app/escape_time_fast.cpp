/*
 * Computes the same picture as escape_time_plain, but iterates a shrinking list of points instead
 * of sweeping the whole grid every time. Iterations up to grid_depth read x and y directly, and
 * the last of these is told to fill the list; later ones only step through it. Each pass returns
 * the new list length, which the next pass takes as its input. Kernels receive the pass and the
 * list by value, so the driver alone carries state between iterations.
 */
#include <sys/mman.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "escape_time.hpp"
#include "fast_kernel.hpp"

namespace fractal {

bool kernel_path_available(KernelPath path) noexcept {
  switch (path) {
    case KernelPath::scalar:
    case KernelPath::sse2:  // part of every x86-64 CPU
      return true;
    case KernelPath::avx2:
      return __builtin_cpu_supports("avx2");
    case KernelPath::avx512:
      // The AVX-512 path still does its grid passes with the AVX2 kernel, so the CPU must have
      // both.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f");
  }
  return false;
}

// Tries the widest set first and falls back to SSE2, which needs no check; scalar runs only when a
// caller names it.
KernelPath best_kernel_path() noexcept {
  if (kernel_path_available(KernelPath::avx512)) return KernelPath::avx512;
  return kernel_path_available(KernelPath::avx2) ? KernelPath::avx2 : KernelPath::sse2;
}

namespace detail {

std::size_t grid_pass_scalar(Pass pass, int n, bool fill, const double* x, const double* y,
                             std::size_t points, ActiveList list) noexcept {
  std::size_t w = 0;
  for (std::size_t k = 0; k < points; ++k) {
    grid_point(pass, n, fill, x[k], y[k], static_cast<std::uint32_t>(k), list, w);
  }
  return w;
}

// Compacts in place: w grows by at most one per entry read, so w <= r and no unread entry is
// overwritten. If entry 1 of 3 escapes, entry 2 moves to slot 1 and the result is 2.
std::size_t step_scalar(Pass pass, ActiveList list) noexcept {
  std::size_t w = 0;
  for (std::size_t r = 0; r < list.count; ++r) next_point(pass, r, list, w);
  return w;
}

}  // namespace detail

void escape_time_fast(KernelPath path, const gridkit::RealMatrix& x, const gridkit::RealMatrix& y,
                      int iterations, double radius, std::FILE* progress,
                      gridkit::RealMatrix& logfractal) {
  const std::size_t points = x.size();
  // List entries hold 32-bit grid positions, so a larger grid takes the plain computation,
  // whatever the path.
  if (points > UINT32_MAX) {
    escape_time_plain(x, y, iterations, radius, progress, logfractal);
    return;
  }

  // One block with room for every point, left uninitialised so that only the
  // pages the list reaches are touched, and on huge pages where the system
  // allows it: the list is filled in one pass, and faulting it in 4 KiB pages
  // costs more than the pass itself.
  constexpr std::size_t huge_page = std::size_t{1} << 21;
  constexpr std::size_t entry_bytes = 4 * sizeof(double) + sizeof(std::uint32_t);
  // Rounded up to whole huge pages, as aligned_alloc wants a multiple of the alignment: 1,000,000
  // points at 36 bytes take 18 pages of 2 MiB.
  const std::size_t bytes = (points * entry_bytes + huge_page - 1) / huge_page * huge_page;
  const std::unique_ptr<void, decltype(&std::free)> block(
      bytes == 0 ? nullptr : std::aligned_alloc(huge_page, bytes), &std::free);
  if (bytes != 0 && block == nullptr) throw std::bad_alloc();
  ::madvise(block.get(), bytes, MADV_HUGEPAGE);  // advice only: failure changes nothing
  double* const zr = static_cast<double*>(block.get());
  double* const zi = zr + points;
  double* const cr = zi + points;
  double* const ci = cr + points;
  // The 32-bit array comes last so that the four double arrays before it stay aligned.
  auto* const index = reinterpret_cast<std::uint32_t*>(ci + points);
  detail::ActiveList list{zr, zi, cr, ci, index, 0};
  detail::Pass pass{EscapeTest(radius), 0.0, std::log(static_cast<double>(never_escaped)),
                    logfractal.data()};

  for (int n = 1; n <= iterations; ++n) {
    if (progress != nullptr) {
      std::fprintf(progress, "Iteration %d\n", n);
      std::fflush(progress);
    }
    // Colour 0 at n = 1 makes this minus infinity; n = 2 gives ln 2.
    pass.mark = std::log(static_cast<double>(escape_colour(n)));
    const bool on_grid = n <= detail::grid_depth;
    const bool fill = n == detail::grid_depth;
    switch (path) {
      case KernelPath::scalar:
        list.count = on_grid
                         ? detail::grid_pass_scalar(pass, n, fill, x.data(), y.data(), points, list)
                         : detail::step_scalar(pass, list);
        break;
      case KernelPath::sse2:
        list.count = on_grid
                         ? detail::grid_pass_sse2(pass, n, fill, x.data(), y.data(), points, list)
                         : detail::step_sse2(pass, list);
        break;
      case KernelPath::avx2:
        list.count = on_grid
                         ? detail::grid_pass_avx2(pass, n, fill, x.data(), y.data(), points, list)
                         : detail::step_avx2(pass, list);
        break;
      case KernelPath::avx512:
        list.count = on_grid
                         ? detail::grid_pass_avx2(pass, n, fill, x.data(), y.data(), points, list)
                         : detail::step_avx512(pass, list);
        break;
    }
  }
  // No pass has run to write the output, so every point gets ln 255 here.
  if (iterations < 1) {
    for (std::size_t k = 0; k < points; ++k) logfractal.data()[k] = pass.unmarked;
  }
}

void escape_time_fast(const gridkit::RealMatrix& x, const gridkit::RealMatrix& y, int iterations,
                      double radius, std::FILE* progress, gridkit::RealMatrix& logfractal) {
  escape_time_fast(best_kernel_path(), x, y, iterations, radius, progress, logfractal);
}

}  // namespace fractal
