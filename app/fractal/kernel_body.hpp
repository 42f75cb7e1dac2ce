// Internal: the one body of every kernel path's passes (see PathPasses), a
// template over a lane type V that does the arithmetic of V::lanes points at
// once:
//   V::lanes                       points per vector, below 32
//   V::Doubles                     a vector of V::lanes doubles
//   V::load(const double*), V::store(double*, Doubles)   unaligned
//   V::broadcast(double)
//   V::add, V::sub, V::mul         lane by lane, each rounded as the scalar
//                                  operation (never fused)
//   V::less(a, b), V::greater(a, b)  a bit mask, bit l set when lane l of a
//                                  compares true against lane l of b (never
//                                  for NaN)
//
// Each path's file includes this header once, inside the region of its
// instruction set when it has one (kernel_avx2.cpp), and everything here has
// internal linkage: no function compiled for one instruction set can stand in
// for another path's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fast_kernel.hpp"

namespace fractal::detail {
namespace {

// Stores tile point k, iterate (p, q) and parameter (u, v), at list position w
// and moves w on.
inline void keep(ActiveList& list, std::size_t& w, double p, double q, double u, double v,
                 std::uint32_t k) noexcept {
  list.zr[w] = p;
  list.zi[w] = q;
  list.cr[w] = u;
  list.ci[w] = v;
  list.index[w] = k;
  ++w;
}

// A point whose iterate is (p, q): kept at position w when inside, marked
// when outside, dropped (and left unmarked) when neither.
inline void settle(const Pass& pass, double p, double q, double u, double v, std::uint32_t k,
                   ActiveList& list, std::size_t& w) noexcept {
  switch (pass.test.classify(p, q)) {
    case Escape::inside:
      keep(list, w, p, q, u, v, k);
      break;
    case Escape::outside:
      pass.colour[k] = pass.mark;
      break;
    case Escape::neither:
      break;
  }
}

// The next iteration for list entry r (r >= w), one point alone.
inline void next_point(const Pass& pass, std::size_t r, ActiveList& list, std::size_t& w) noexcept {
  const double p = list.zr[r];
  const double q = list.zi[r];
  const double u = list.cr[r];
  const double v = list.ci[r];
  settle(pass, u + (p * p - q * q), v + (p * q + p * q), u, v, list.index[r], list, w);
}

// One vector's iterates and parameters, stored from its registers.
template <int n>
struct Lanes {
  double p[n];
  double q[n];
  double u[n];
  double v[n];
};

// The vector code takes a lane's class only from the escape test's two proven
// bounds on s = p*p + q*q (inside below one, outside above the other); a
// vector with a lane in between, or NaN, is done point by point, where the
// test asks hypot. The step also goes point by point for a vector with an
// escaping lane, which happens at most once per point. The operations and
// their order are those of the plain kernel.

// PathPasses::fill, V::lanes points at a time.
template <class V>
std::size_t fill(Pass pass, const double* cr, const double* ci, std::size_t points,
                 ActiveList list) noexcept {
  constexpr int lanes = V::lanes;
  static_assert(lanes >= 1 && lanes < 32, "lane masks are the bits of an unsigned");
  constexpr unsigned all = (1U << lanes) - 1;
  const typename V::Doubles below = V::broadcast(pass.test.inside_below());
  std::memset(pass.colour, 255, points);
  std::size_t w = 0;
  std::size_t k = 0;
  for (; k + lanes <= points; k += lanes) {
    const typename V::Doubles u = V::load(cr + k);
    const typename V::Doubles v = V::load(ci + k);
    const typename V::Doubles s = V::add(V::mul(u, u), V::mul(v, v));
    if (V::less(s, below) == all) [[likely]] {
      V::store(list.zr + w, u);
      V::store(list.zi + w, v);
      V::store(list.cr + w, u);
      V::store(list.ci + w, v);
      for (int l = 0; l < lanes; ++l) list.index[w + l] = static_cast<std::uint32_t>(k + l);
      w += lanes;
      continue;
    }
    for (std::size_t l = k; l < k + lanes; ++l) {
      settle(pass, cr[l], ci[l], cr[l], ci[l], static_cast<std::uint32_t>(l), list, w);
    }
  }
  for (; k < points; ++k) {
    settle(pass, cr[k], ci[k], cr[k], ci[k], static_cast<std::uint32_t>(k), list, w);
  }
  return w;
}

// PathPasses::step, V::lanes list entries at a time.
template <class V>
std::size_t step(Pass pass, ActiveList list) noexcept {
  constexpr int lanes = V::lanes;
  static_assert(lanes >= 1 && lanes < 32, "lane masks are the bits of an unsigned");
  constexpr unsigned all = (1U << lanes) - 1;
  const typename V::Doubles below = V::broadcast(pass.test.inside_below());
  const std::size_t count = list.count;
  std::size_t w = 0;
  std::size_t r = 0;
  for (; r + lanes <= count; r += lanes) {
    const typename V::Doubles zr = V::load(list.zr + r);
    const typename V::Doubles zi = V::load(list.zi + r);
    const typename V::Doubles u = V::load(list.cr + r);
    const typename V::Doubles v = V::load(list.ci + r);
    const typename V::Doubles pq = V::mul(zr, zi);
    const typename V::Doubles p = V::add(u, V::sub(V::mul(zr, zr), V::mul(zi, zi)));
    const typename V::Doubles q = V::add(v, V::add(pq, pq));
    const typename V::Doubles s = V::add(V::mul(p, p), V::mul(q, q));
    const unsigned kept = V::less(s, below);
    // w <= r: every store below lands on entries already read.
    if (kept == all) [[likely]] {
      V::store(list.zr + w, p);
      V::store(list.zi + w, q);
      V::store(list.cr + w, u);
      V::store(list.ci + w, v);
      std::memmove(list.index + w, list.index + r, lanes * sizeof *list.index);
      w += lanes;
      continue;
    }
    // Some lane escapes or needs hypot: the vector point by point.
    Lanes<lanes> each;
    V::store(each.p, p);
    V::store(each.q, q);
    V::store(each.u, u);
    V::store(each.v, v);
    std::uint32_t k[lanes];
    std::memcpy(k, list.index + r, sizeof k);
    for (int l = 0; l < lanes; ++l) {
      settle(pass, each.p[l], each.q[l], each.u[l], each.v[l], k[l], list, w);
    }
  }
  for (; r < count; ++r) next_point(pass, r, list, w);
  return w;
}

}  // namespace
}  // namespace fractal::detail
