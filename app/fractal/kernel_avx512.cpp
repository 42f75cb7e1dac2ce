// The AVX-512 path: the kernel's body eight points at a time, its comparisons
// into mask registers. Its code is compiled for AVX-512 (F, DQ and VL)
// without contraction into fused multiply-adds (every product and sum rounded
// as in the plain kernel) and runs only on CPUs and systems that have it.
#include <immintrin.h>

// Every header kernel_body.hpp includes comes first, outside the region
// below: their inline functions stay compiled for the baseline, so the copy
// the linker keeps is safe for every path.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "escape_time.hpp"
#include "fast_kernel.hpp"

// From here to the end of the file every function is compiled for AVX-512.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx512vl"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
#endif

#include "kernel_body.hpp"

namespace fractal::detail {
namespace {

struct Avx512Lanes {
  static constexpr int lanes = 8;
  using Doubles = __m512d;
  static Doubles load(const double* a) noexcept { return _mm512_loadu_pd(a); }
  static void store(double* a, Doubles v) noexcept { _mm512_storeu_pd(a, v); }
  static Doubles broadcast(double v) noexcept { return _mm512_set1_pd(v); }
  static Doubles add(Doubles a, Doubles b) noexcept { return _mm512_add_pd(a, b); }
  static Doubles sub(Doubles a, Doubles b) noexcept { return _mm512_sub_pd(a, b); }
  static Doubles mul(Doubles a, Doubles b) noexcept { return _mm512_mul_pd(a, b); }
  using Mask = __mmask8;
  static Mask less(Doubles a, Doubles b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static Mask equal(Doubles a, Doubles b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static Mask both(Mask m, Mask n) noexcept { return _kand_mask8(m, n); }
  static bool all(Mask m) noexcept { return m == 0xFF; }
  static unsigned bits(Mask m) noexcept { return m; }
  static Doubles select(Mask m, Doubles a, Doubles b) noexcept {
    return _mm512_mask_blend_pd(m, b, a);
  }
  static Mask lanes_of(unsigned bits) noexcept { return static_cast<__mmask8>(bits); }
  static Doubles expand(unsigned bits, const double* from, Doubles a) noexcept {
    return _mm512_mask_expandloadu_pd(a, static_cast<__mmask8>(bits), from);
  }
};

}  // namespace

const PathPasses avx512_passes = passes_of<Avx512Lanes, 4>();

}  // namespace fractal::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
