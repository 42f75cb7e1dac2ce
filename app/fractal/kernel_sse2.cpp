// The SSE2 path: the kernel's body two points at a time. SSE2 is part of
// every x86-64 CPU, so this file needs no instruction-set region.
#include <emmintrin.h>

#include "kernel_body.hpp"

namespace fractal::detail {
namespace {

struct Sse2Lanes {
  static constexpr int lanes = 2;
  using Doubles = __m128d;
  // The unaligned form, so `a` needs no 16-byte alignment.
  static Doubles load(const double* a) noexcept { return _mm_loadu_pd(a); }
  static void store(double* a, Doubles v) noexcept { _mm_storeu_pd(a, v); }
  static Doubles broadcast(double v) noexcept { return _mm_set1_pd(v); }
  static Doubles add(Doubles a, Doubles b) noexcept { return _mm_add_pd(a, b); }
  static Doubles sub(Doubles a, Doubles b) noexcept { return _mm_sub_pd(a, b); }
  static Doubles mul(Doubles a, Doubles b) noexcept { return _mm_mul_pd(a, b); }
  using Mask = __m128d;
  static Mask less(Doubles a, Doubles b) noexcept { return _mm_cmplt_pd(a, b); }
  static Mask equal(Doubles a, Doubles b) noexcept { return _mm_cmpeq_pd(a, b); }
  static Mask both(Mask m, Mask n) noexcept { return _mm_and_pd(m, n); }
  static bool all(Mask m) noexcept { return _mm_movemask_pd(m) == 0x3; }
  static unsigned bits(Mask m) noexcept { return static_cast<unsigned>(_mm_movemask_pd(m)); }
  // SSE2 has no blend instruction, so the two halves are masked and joined. This picks whole lanes
  // only because a mask's lanes are all ones or all zeros, as the comparisons leave them.
  static Doubles select(Mask m, Doubles a, Doubles b) noexcept {
    return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
  }
  static Mask lanes_of(unsigned bits) noexcept {
    // The high lane comes first in the argument list, so bit 1 goes before bit 0. Negating a 1
    // gives all ones: bits = 2 sets the high lane and clears the low one.
    return _mm_castsi128_pd(_mm_set_epi64x(-static_cast<long long>(bits >> 1 & 1U),
                                           -static_cast<long long>(bits & 1U)));
  }
  // Values are read packed, not by lane: with bits = 2 the high lane gets from[0], not from[1].
  // Only bits = 3 reads two doubles.
  static Doubles expand(unsigned bits, const double* from, Doubles a) noexcept {
    switch (bits) {
      case 1:
        return _mm_loadl_pd(a, from);
      case 2:
        return _mm_loadh_pd(a, from);
      case 3:
        return _mm_loadu_pd(from);
      default:
        return a;
    }
  }
};

}  // namespace

const PathPasses sse2_passes = passes_of<Sse2Lanes, 4>();

}  // namespace fractal::detail
