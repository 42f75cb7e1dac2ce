// The vector paths of escape_time_fast. Vector registers decide a lane only by
// the escape test's two proven bounds on s (inside below one, outside above
// the other); a lane in between, or NaN, goes to the scalar test and hypot.
// No fused multiply-add: avx2 is enabled without fma.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "fast_kernel.hpp"

namespace fractal::detail {
namespace {

// For an avx2 keep-mask m (bit l set: lane l stays), 32-bit permutation
// indices that move the kept lanes to the front, in order: for doubles
// (two 32-bit halves per lane) and for the 32-bit grid positions.
struct PackTables {
  // Entries after the kept lanes stay 0 and fetch meaningless halves of lane 0. The write position
  // moves on by the number of kept lanes only, so that tail never counts as list entries.
  std::array<std::array<std::int32_t, 8>, 16> doubles{};
  std::array<std::array<std::int32_t, 8>, 16> positions{};
};

// With m = 10 (binary 1010) lanes 1 and 3 stay: doubles[10] becomes 2,3,6,7,0,0,0,0 and
// positions[10] becomes 1,3,0,0,0,0,0,0. Row 15 leaves the four lanes in place.
constexpr PackTables make_pack_tables() {
  PackTables t;
  for (int m = 0; m < 16; ++m) {
    std::size_t out = 0;
    for (int lane = 0; lane < 4; ++lane) {
      if ((m >> lane & 1) == 0) continue;
      t.doubles[m][2 * out] = 2 * lane;
      t.doubles[m][(2 * out) + 1] = (2 * lane) + 1;
      t.positions[m][out] = lane;
      ++out;
    }
  }
  return t;
}

constexpr PackTables pack_tables = make_pack_tables();

// AVX2 permutes doubles across the whole register only by an index fixed at compile time, so the
// lanes move as pairs of 32-bit halves, whose indices may come from a table. The casts change the
// type, not the bits.
__attribute__((target("avx2"))) inline __m256d pack(__m256d a, __m256i perm) noexcept {
  return _mm256_castps_pd(_mm256_permutevar8x32_ps(_mm256_castpd_ps(a), perm));
}

// One vector's lanes, stored from its registers.
template <int n>
struct alignas(64) Lanes {
  // With n = 4 the arrays start at bytes 0, 32, 64, 96 and 128, so the aligned vector stores into
  // them rely on the doubles coming before k and on the struct's alignment.
  double p[n];
  double q[n];
  double u[n];
  double v[n];
  std::uint32_t k[n];
};

// The lanes of a list step that the cheap bound did not keep (clear in
// `keep`): when every one of them is surely outside (set in `out`) they are
// only marked, the common case of points escaping this iteration; otherwise
// each is settled by the scalar test.
template <int n>
inline void settle_rest(const Pass& pass, const Lanes<n>& rest, unsigned keep, unsigned out,
                        ActiveList& list, std::size_t& w) noexcept {
  constexpr unsigned all = (1u << n) - 1;
  // With n = 4, keep = 0101 and out = 1010 together cover 1111 and take the short way. A lane
  // whose s is NaN fails both comparisons, sets neither bit and sends the vector to the loop
  // below.
  if ((keep | out) == all) {
    for (unsigned o = out & ~keep; o != 0; o &= o - 1) {
      pass.logfractal[rest.k[__builtin_ctz(o)]] = pass.mark;
    }
    return;
  }
  for (int lane = 0; lane < n; ++lane) {
    // Kept lanes are already in the list; settling them too could enter them twice.
    if ((keep >> lane & 1) == 0) {
      settle(pass, rest.p[lane], rest.q[lane], rest.u[lane], rest.v[lane], rest.k[lane], list, w);
    }
  }
}

}  // namespace

// Runs n iterations from z = c for each grid point, two at a time, and returns the length of the
// list it wrote. With fill set, points still inside after iteration n are listed with their z, c
// and grid position. A vector decided by the bounds marks only points that escape exactly at
// iteration n; for n = 1 that includes points already outside at the start.
std::size_t grid_pass_sse2(Pass pass, int n, bool fill, const double* x, const double* y,
                           std::size_t points, ActiveList list) noexcept {
  const __m128d below = _mm_set1_pd(pass.test.inside_below());
  const __m128d above = _mm_set1_pd(pass.test.outside_above());
  const __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
  std::size_t w = 0;
  std::size_t k = 0;
  for (; k + 2 <= points; k += 2) {
    const __m128d u = _mm_loadu_pd(x + k);
    const __m128d v = _mm_loadu_pd(y + k);
    __m128d p = u;
    __m128d q = v;
    __m128d s = _mm_add_pd(_mm_mul_pd(p, p), _mm_mul_pd(q, q));
    __m128d in = _mm_cmplt_pd(s, below);
    __m128d out = _mm_cmpgt_pd(s, above);
    __m128d unsure = _mm_andnot_pd(_mm_or_pd(in, out), all);
    __m128d marked = n == 1 ? out : _mm_setzero_pd();
    __m128d alive = in;
    for (int m = 1; m <= n; ++m) {
      // The product is taken before p is overwritten, as the new q = v + 2pq needs the old p.
      const __m128d pq = _mm_mul_pd(p, q);
      p = _mm_add_pd(u, _mm_sub_pd(_mm_mul_pd(p, p), _mm_mul_pd(q, q)));
      q = _mm_add_pd(v, _mm_add_pd(pq, pq));
      s = _mm_add_pd(_mm_mul_pd(p, p), _mm_mul_pd(q, q));
      in = _mm_cmplt_pd(s, below);
      out = _mm_cmpgt_pd(s, above);
      // Only lanes still alive can be unsure. One that has escaped keeps being iterated and may
      // reach infinity or NaN, which must not force the scalar way.
      unsure = _mm_or_pd(unsure, _mm_andnot_pd(_mm_or_pd(in, out), alive));
      // The last test stays out of alive, so that after the loop alive & out means escaped at
      // iteration n and alive & in means survived it. With n = 3, alive covers the tests at m = 0,
      // 1 and 2.
      if (m < n) alive = _mm_and_pd(alive, in);
    }
    if (_mm_movemask_pd(unsure) != 0) {
      // Some lane needs hypot: the whole vector the scalar way.
      for (std::size_t l = k; l < k + 2; ++l) {
        // Nothing has been stored for this vector yet, so its points can start again from x and y
        // with nothing to undo.
        grid_point(pass, n, fill, x[l], y[l], static_cast<std::uint32_t>(l), list, w);
      }
      continue;
    }
    // The first pass gives each point its unmarked value before any mark goes on top; with a
    // larger n the values already there stay unless marked.
    if (n == 1) _mm_storeu_pd(pass.logfractal + k, _mm_set1_pd(pass.unmarked));
    const int marks = _mm_movemask_pd(_mm_or_pd(marked, _mm_and_pd(alive, out)));
    if ((marks & 1) != 0) pass.logfractal[k] = pass.mark;
    if ((marks & 2) != 0) pass.logfractal[k + 1] = pass.mark;
    if (!fill) continue;
    const int keep = _mm_movemask_pd(_mm_and_pd(alive, in));
    alignas(16) double ps[2];
    alignas(16) double qs[2];
    alignas(16) double us[2];
    alignas(16) double vs[2];
    _mm_store_pd(ps, p);
    _mm_store_pd(qs, q);
    _mm_store_pd(us, u);
    _mm_store_pd(vs, v);
    for (int lane = 0; lane < 2; ++lane) {
      if ((keep >> lane & 1) == 0) continue;
      // The qualified name is needed because the local mask hides the function.
      detail::keep(list, w, ps[lane], qs[lane], us[lane], vs[lane],
                   static_cast<std::uint32_t>(k + lane));
    }
  }
  for (; k < points; ++k) {
    grid_point(pass, n, fill, x[k], y[k], static_cast<std::uint32_t>(k), list, w);
  }
  return w;
}

// Advances each listed point by one iteration and compacts the list in place, reading at r and
// writing at w. The list is taken by value, so its count is not updated for the caller: the
// returned length is the new one.
std::size_t step_sse2(Pass pass, ActiveList list) noexcept {
  const __m128d below = _mm_set1_pd(pass.test.inside_below());
  const std::size_t count = list.count;
  std::size_t w = 0;
  std::size_t r = 0;
  for (; r + 2 <= count; r += 2) {
    const __m128d zr = _mm_loadu_pd(list.zr + r);
    const __m128d zi = _mm_loadu_pd(list.zi + r);
    const __m128d u = _mm_loadu_pd(list.cr + r);
    const __m128d v = _mm_loadu_pd(list.ci + r);
    const __m128d pq = _mm_mul_pd(zr, zi);
    const __m128d p = _mm_add_pd(u, _mm_sub_pd(_mm_mul_pd(zr, zr), _mm_mul_pd(zi, zi)));
    const __m128d q = _mm_add_pd(v, _mm_add_pd(pq, pq));
    const __m128d s = _mm_add_pd(_mm_mul_pd(p, p), _mm_mul_pd(q, q));
    const int keep = _mm_movemask_pd(_mm_cmplt_pd(s, below));
    if (keep == 3) [[likely]] {
      // w <= r: the stores land on entries already read.
      const __m128i k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(list.index + r));
      _mm_storeu_pd(list.zr + w, p);
      _mm_storeu_pd(list.zi + w, q);
      _mm_storeu_pd(list.cr + w, u);
      _mm_storeu_pd(list.ci + w, v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(list.index + w), k);
      w += 2;
    } else {
      alignas(16) double ps[2];
      alignas(16) double qs[2];
      alignas(16) double us[2];
      alignas(16) double vs[2];
      _mm_store_pd(ps, p);
      _mm_store_pd(qs, q);
      _mm_store_pd(us, u);
      _mm_store_pd(vs, v);
      const std::uint32_t k0 = list.index[r];
      const std::uint32_t k1 = list.index[r + 1];
      settle(pass, ps[0], qs[0], us[0], vs[0], k0, list, w);
      settle(pass, ps[1], qs[1], us[1], vs[1], k1, list, w);
    }
  }
  for (; r < count; ++r) next_point(pass, r, list, w);
  return w;
}

// Works as grid_pass_sse2 does, four points at a time, but packs the survivors by a permutation
// instead of a loop. Each packed store writes four entries at w, however few are kept; as long as
// w <= k, the loop's k + 4 <= points keeps that within `points` entries.
__attribute__((target("avx2"))) std::size_t grid_pass_avx2(Pass pass, int n, bool fill,
                                                           const double* x, const double* y,
                                                           std::size_t points,
                                                           ActiveList list) noexcept {
  const __m256d below = _mm256_set1_pd(pass.test.inside_below());
  const __m256d above = _mm256_set1_pd(pass.test.outside_above());
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  std::size_t w = 0;
  std::size_t k = 0;
  for (; k + 4 <= points; k += 4) {
    const __m256d u = _mm256_loadu_pd(x + k);
    const __m256d v = _mm256_loadu_pd(y + k);
    __m256d p = u;
    __m256d q = v;
    __m256d s = _mm256_add_pd(_mm256_mul_pd(p, p), _mm256_mul_pd(q, q));
    __m256d in = _mm256_cmp_pd(s, below, _CMP_LT_OQ);
    __m256d out = _mm256_cmp_pd(s, above, _CMP_GT_OQ);
    __m256d unsure = _mm256_andnot_pd(_mm256_or_pd(in, out), all);
    __m256d marked = n == 1 ? out : _mm256_setzero_pd();
    __m256d alive = in;
    for (int m = 1; m <= n; ++m) {
      const __m256d pq = _mm256_mul_pd(p, q);
      p = _mm256_add_pd(u, _mm256_sub_pd(_mm256_mul_pd(p, p), _mm256_mul_pd(q, q)));
      q = _mm256_add_pd(v, _mm256_add_pd(pq, pq));
      s = _mm256_add_pd(_mm256_mul_pd(p, p), _mm256_mul_pd(q, q));
      in = _mm256_cmp_pd(s, below, _CMP_LT_OQ);
      out = _mm256_cmp_pd(s, above, _CMP_GT_OQ);
      unsure = _mm256_or_pd(unsure, _mm256_andnot_pd(_mm256_or_pd(in, out), alive));
      if (m < n) alive = _mm256_and_pd(alive, in);
    }
    if (_mm256_movemask_pd(unsure) != 0) {
      // Some lane needs hypot: the whole vector the scalar way.
      for (std::size_t l = k; l < k + 4; ++l) {
        grid_point(pass, n, fill, x[l], y[l], static_cast<std::uint32_t>(l), list, w);
      }
      continue;
    }
    if (n == 1) _mm256_storeu_pd(pass.logfractal + k, _mm256_set1_pd(pass.unmarked));
    marked = _mm256_or_pd(marked, _mm256_and_pd(alive, out));
    // The masked store writes only lanes whose mask has its sign bit set and leaves the others'
    // values in memory untouched.
    _mm256_maskstore_pd(pass.logfractal + k, _mm256_castpd_si256(marked),
                        _mm256_set1_pd(pass.mark));
    if (!fill) continue;
    const int keep = _mm256_movemask_pd(_mm256_and_pd(alive, in));
    const __m256i dperm =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pack_tables.doubles[keep].data()));
    const __m256i kperm =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pack_tables.positions[keep].data()));
    const __m128i index = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(k)), lanes);
    _mm256_storeu_pd(list.zr + w, pack(p, dperm));
    _mm256_storeu_pd(list.zi + w, pack(q, dperm));
    _mm256_storeu_pd(list.cr + w, pack(u, dperm));
    _mm256_storeu_pd(list.ci + w, pack(v, dperm));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(list.index + w),
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castsi128_si256(index), kperm)));
    // With w = 5 and keep = 1010, entries 5 to 8 were written but w becomes 7, so later entries
    // overwrite 7 and 8.
    w += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(keep)));
  }
  for (; k < points; ++k) {
    grid_point(pass, n, fill, x[k], y[k], static_cast<std::uint32_t>(k), list, w);
  }
  return w;
}

// Compacts as step_sse2 does, but a mixed vector can change the order: with keep = 1010 and lane 0
// settled as inside, the entries follow as lanes 1, 3, 0. Each entry carries its grid position in
// index, so its mark still reaches the right point.
__attribute__((target("avx2"))) std::size_t step_avx2(Pass pass, ActiveList list) noexcept {
  const __m256d below = _mm256_set1_pd(pass.test.inside_below());
  const __m256d above = _mm256_set1_pd(pass.test.outside_above());
  const std::size_t count = list.count;
  std::size_t w = 0;
  std::size_t r = 0;
  for (; r + 4 <= count; r += 4) {
    const __m256d zr = _mm256_loadu_pd(list.zr + r);
    const __m256d zi = _mm256_loadu_pd(list.zi + r);
    const __m256d u = _mm256_loadu_pd(list.cr + r);
    const __m256d v = _mm256_loadu_pd(list.ci + r);
    // Loaded before any store, because with w == r the stores below overwrite these same index
    // entries.
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.index + r));
    const __m256d pq = _mm256_mul_pd(zr, zi);
    const __m256d p = _mm256_add_pd(u, _mm256_sub_pd(_mm256_mul_pd(zr, zr), _mm256_mul_pd(zi, zi)));
    const __m256d q = _mm256_add_pd(v, _mm256_add_pd(pq, pq));
    const __m256d s = _mm256_add_pd(_mm256_mul_pd(p, p), _mm256_mul_pd(q, q));
    const int keep = _mm256_movemask_pd(_mm256_cmp_pd(s, below, _CMP_LT_OQ));
    // w <= r: every store below lands on entries already read.
    if (keep == 15) [[likely]] {
      _mm256_storeu_pd(list.zr + w, p);
      _mm256_storeu_pd(list.zi + w, q);
      _mm256_storeu_pd(list.cr + w, u);
      _mm256_storeu_pd(list.ci + w, v);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(list.index + w), k);
      w += 4;
      continue;
    }
    // Kept lanes packed to the front, then the others settled one by one.
    const __m256i dperm =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pack_tables.doubles[keep].data()));
    const __m256i kperm =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pack_tables.positions[keep].data()));
    _mm256_storeu_pd(list.zr + w, pack(p, dperm));
    _mm256_storeu_pd(list.zi + w, pack(q, dperm));
    _mm256_storeu_pd(list.cr + w, pack(u, dperm));
    _mm256_storeu_pd(list.ci + w, pack(v, dperm));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(list.index + w),
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castsi128_si256(k), kperm)));
    // w moves past the kept lanes first, so that whatever settle_rest appends follows them instead
    // of overwriting them.
    w += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(keep)));

    // Filled from the registers, since the packed stores may already have overwritten the list
    // entries at r.
    Lanes<4> rest;
    _mm_store_si128(reinterpret_cast<__m128i*>(rest.k), k);
    _mm256_store_pd(rest.p, p);
    _mm256_store_pd(rest.q, q);
    _mm256_store_pd(rest.u, u);
    _mm256_store_pd(rest.v, v);
    const auto out = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(s, above, _CMP_GT_OQ)));
    settle_rest(pass, rest, static_cast<unsigned>(keep), out, list, w);
  }
  for (; r < count; ++r) next_point(pass, r, list, w);
  return w;
}

}  // namespace fractal::detail
