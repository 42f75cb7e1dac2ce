// The AVX2 path: the kernel's body four points at a time. Its code is compiled
// for AVX2 without FMA (every product and sum rounded as in the plain kernel)
// and runs only on CPUs that have AVX2.
#include <immintrin.h>

// Every header kernel_body.hpp includes comes first, outside the region
// below: their inline functions stay compiled for the baseline, so the copy
// the linker keeps is safe for every path.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "escape_time.hpp"
#include "fast_kernel.hpp"

// From here to the end of the file every function is compiled for AVX2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "kernel_body.hpp"

namespace fractal::detail {
namespace {

struct Avx2Lanes {
  static constexpr int lanes = 4;
  using Doubles = __m256d;
  static Doubles load(const double* a) noexcept { return _mm256_loadu_pd(a); }
  static void store(double* a, Doubles v) noexcept { _mm256_storeu_pd(a, v); }
  static Doubles broadcast(double v) noexcept { return _mm256_set1_pd(v); }
  static Doubles add(Doubles a, Doubles b) noexcept { return _mm256_add_pd(a, b); }
  static Doubles sub(Doubles a, Doubles b) noexcept { return _mm256_sub_pd(a, b); }
  static Doubles mul(Doubles a, Doubles b) noexcept { return _mm256_mul_pd(a, b); }
  using Mask = __m256d;
  static Mask less(Doubles a, Doubles b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static Mask equal(Doubles a, Doubles b) noexcept { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static Mask both(Mask m, Mask n) noexcept { return _mm256_and_pd(m, n); }
  static bool all(Mask m) noexcept { return _mm256_movemask_pd(m) == 0xF; }
  static unsigned bits(Mask m) noexcept { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  static Doubles select(Mask m, Doubles a, Doubles b) noexcept { return _mm256_blendv_pd(b, a, m); }
  static Mask lanes_of(unsigned bits) noexcept {
    const __m256i lane = _mm256_setr_epi64x(1, 2, 4, 8);
    return _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(bits), lane), lane));
  }
  // The first popcount(bits) doubles from `from`, each moved to its lane by
  // a permutation of 32-bit halves from a table of the 16 masks.
  static Doubles expand(unsigned bits, const double* from, Doubles a) noexcept {
    static constexpr auto places = [] {
      std::array<std::array<int, 8>, 16> t{};
      for (unsigned m = 0; m < 16; ++m) {
        int rank = 0;
        for (int l = 0; l < lanes; ++l) {
          const int at = (m >> l & 1U) != 0 ? rank++ : 0;
          const std::size_t half = 2 * static_cast<std::size_t>(l);
          t[m][half] = 2 * at;
          t[m][half + 1] = 2 * at + 1;
        }
      }
      return t;
    }();
    const __m256i first = _mm256_cmpgt_epi64(_mm256_set1_epi64x(__builtin_popcount(bits)),
                                             _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256 taken = _mm256_castpd_ps(_mm256_maskload_pd(from, first));
    const __m256i order =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(places[bits & 15U].data()));
    return _mm256_blendv_pd(a, _mm256_castps_pd(_mm256_permutevar8x32_ps(taken, order)),
                            lanes_of(bits));
  }
};

}  // namespace

const PathPasses avx2_passes = passes_of<Avx2Lanes, 4>();

}  // namespace fractal::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
