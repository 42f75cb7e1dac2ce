// Internal: the one body of every kernel path's passes (see PathPasses), a
// template over a lane type V that does the arithmetic of V::lanes points at
// once:
//   V::lanes                       points per vector, below 32
//   V::Doubles                     a vector of V::lanes doubles
//   V::load(const double*), V::store(double*, Doubles)   unaligned
//   V::broadcast(double)
//   V::add, V::sub, V::mul         lane by lane, each rounded as the scalar
//                                  operation (never fused)
//   V::Mask                        a truth value per lane
//   V::less(a, b)                  lane l true when lane l of a is below lane
//                                  l of b (never for NaN)
//   V::equal(a, b)                 lane l true when lane l of a equals lane
//                                  l of b (never for NaN)
//   V::both(m, n)                  lane by lane, m and n
//   V::all(m)                      whether every lane of m is true
//   V::bits(m)                     the lanes of m that are true, bit l for
//                                  lane l
//   V::select(m, a, b)             lane l of a where m is true, else of b
// and, for the step, over a number G of such vectors held at once (G *
// V::lanes at most 32).
//
// Each path's file includes this header once, inside the region of its
// instruction set when it has one (kernel_avx2.cpp), and everything here has
// internal linkage: no function compiled for one instruction set can stand in
// for another path's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "escape_time.hpp"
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

// Tile point k escaping at iteration n with iterate (p, q): its colour
// `mark`, and when Record its iteration and modulus.
template <bool Record>
inline void escape(const Pass& pass, std::uint8_t mark, int n, double p, double q,
                   std::uint32_t k) noexcept {
  pass.colour[k] = mark;
  if constexpr (Record) {
    pass.iteration[k] = static_cast<std::uint32_t>(n);
    pass.modulus[k] = std::hypot(p, q);
  }
}

// A point whose iterate at iteration n is (p, q): kept at position w when
// inside, escaping with `mark` when outside, dropped (and left unmarked) when
// neither.
template <bool Record>
inline void settle(const Pass& pass, std::uint8_t mark, int n, double p, double q, double u,
                   double v, std::uint32_t k, ActiveList& list, std::size_t& w) noexcept {
  switch (pass.test.classify(p, q)) {
    case Escape::inside:
      keep(list, w, p, q, u, v, k);
      break;
    case Escape::outside:
      escape<Record>(pass, mark, n, p, q, k);
      break;
    case Escape::neither:
      break;
  }
}

// PathPasses::fill, V::lanes points at a time. The vector code takes a
// point's class only from the escape test's proven bound on s = u*u + v*v; a
// vector with a point not proven inside goes point by point.
template <class V, bool Record>
std::size_t fill(Pass pass, const double* cr, const double* ci, std::size_t points,
                 ActiveList list) noexcept {
  constexpr int lanes = V::lanes;
  const typename V::Doubles below = V::broadcast(pass.test.inside_below());
  const typename V::Doubles julia_u = V::broadcast(pass.c_re);
  const typename V::Doubles julia_v = V::broadcast(pass.c_im);
  const auto mark = static_cast<std::uint8_t>(escape_colour(1, pass.iterations));
  std::memset(pass.colour, 255, points);
  std::size_t w = 0;
  const auto settle = [&](std::size_t k) {
    fractal::detail::settle<Record>(pass, mark, 1, cr[k], ci[k], pass.julia ? pass.c_re : cr[k],
                                    pass.julia ? pass.c_im : ci[k], static_cast<std::uint32_t>(k),
                                    list, w);
  };
  std::size_t k = 0;
  for (; k + lanes <= points; k += lanes) {
    const typename V::Doubles u = V::load(cr + k);
    const typename V::Doubles v = V::load(ci + k);
    const typename V::Doubles s = V::add(V::mul(u, u), V::mul(v, v));
    if (V::all(V::less(s, below))) [[likely]] {
      V::store(list.zr + w, u);
      V::store(list.zi + w, v);
      V::store(list.cr + w, pass.julia ? julia_u : u);
      V::store(list.ci + w, pass.julia ? julia_v : v);
      for (int l = 0; l < lanes; ++l) list.index[w + l] = static_cast<std::uint32_t>(k + l);
      w += lanes;
      continue;
    }
    for (std::size_t l = k; l < k + lanes; ++l) settle(l);
  }
  for (; k < points; ++k) settle(k);
  return w;
}

// One iteration for the whole list, V::lanes entries at a time, read from
// memory and written back to its front: the step's way through iterations in
// which many points leave, where holding points in registers would leave them
// after nearly every iteration. A vector with a lane not proven inside goes
// point by point.
template <class V, bool Record>
std::size_t pass_once(Pass pass, int n, ActiveList list) noexcept {
  constexpr int lanes = V::lanes;
  using D = typename V::Doubles;
  const D below = V::broadcast(pass.test.inside_below());
  const auto mark = static_cast<std::uint8_t>(escape_colour(n, pass.iterations));
  std::size_t w = 0;
  const auto settle = [&](double p, double q, double u, double v, std::uint32_t k) {
    fractal::detail::settle<Record>(pass, mark, n, p, q, u, v, k, list, w);
  };
  std::size_t r = 0;
  for (; r + lanes <= list.count; r += lanes) {
    const D zr = V::load(list.zr + r);
    const D zi = V::load(list.zi + r);
    const D u = V::load(list.cr + r);
    const D v = V::load(list.ci + r);
    const D pq = V::mul(zr, zi);
    const D p = V::add(u, V::sub(V::mul(zr, zr), V::mul(zi, zi)));
    const D q = V::add(v, V::add(pq, pq));
    // w <= r: every store lands on entries already read.
    if (V::all(V::less(V::add(V::mul(p, p), V::mul(q, q)), below))) [[likely]] {
      V::store(list.zr + w, p);
      V::store(list.zi + w, q);
      V::store(list.cr + w, u);
      V::store(list.ci + w, v);
      std::memmove(list.index + w, list.index + r, lanes * sizeof *list.index);
      w += lanes;
      continue;
    }
    double each[4][lanes];
    V::store(each[0], p);
    V::store(each[1], q);
    V::store(each[2], u);
    V::store(each[3], v);
    std::uint32_t k[lanes];
    std::memcpy(k, list.index + r, sizeof k);
    for (int l = 0; l < lanes; ++l) settle(each[0][l], each[1][l], each[2][l], each[3][l], k[l]);
  }
  for (; r < list.count; ++r) {
    const double p = list.zr[r];
    const double q = list.zi[r];
    const double u = list.cr[r];
    const double v = list.ci[r];
    settle(u + (p * p - q * q), v + (p * q + p * q), u, v, list.index[r]);
  }
  return w;
}

// Held in registers, the step works on a group of G vectors, G * V::lanes list
// entries: G independent chains of arithmetic keep the core's pipes busy where
// one vector alone waits on the latency of its own operations. A lane holds one
// point for as long as it stays inside, so lanes are at different iterations;
// the group iterates until an iteration in which some lane is not proven inside
// (s = p*p + q*q not below the test's bound), or until the lane furthest on
// reaches the round's last iteration. Only then does it leave the registers:
// the lanes not proven inside are classified point by point, as the escape test
// decides (hypot for the band about the radius, for NaN and for a radius the
// bounds cannot serve), a point escaping takes the colour of its own iteration,
// one finishing the round goes back to the list's front, and the lanes they
// free take the list's next entries. Each iteration's p*p and q*q serve both
// its test and, as their difference, the next iteration's update; every
// operation and its order are those of the plain kernel. Empty lanes hold zero,
// which stays at zero.
//
// Held points are also checked for cycles. The iteration is a fixed function
// of the iterate, so a point whose iterate equals one it had before repeats
// that stretch of its orbit for ever, inside the radius throughout: it never
// escapes, and it leaves the list at once, unmarked, as the plain kernel
// would leave it after its last iteration. Every check_every iterations of
// the group's clock each lane's iterate is compared with one it saved: the
// one it came with, replaced at the first check at least check_every
// iterations later and then at the first check once the lane's age has
// doubled since its last refresh (Brent's scheme: once the refreshes are as
// far apart as a cycle is long and one falls in it, the next checks find
// it). The comparison is ==, which is exact for iterates inside the radius
// (never NaN) but for the sign of a zero: two iterates that differ only there
// have the same squares, so the same next real part, and next imaginary parts
// v + 2pq that again differ at most in the sign of a zero; their orbits pass
// every test alike, and the equality still proves the point never escapes.
// Empty lanes save NaN, which equals nothing, and are never due. Where the
// checks fall changes only when a never-escaping point stops costing
// iterations, never a result.

template <class V, int G>
struct Group {
  static constexpr int size = G * V::lanes;
  double p[size];
  double q[size];
  double u[size];
  double v[size];
  double sp[size];  // the saved iterate
  double sq[size];
  double due[size];         // the clock from which the next check refreshes it
  std::int64_t born[size];  // the group's clock when the lane took its point; empty: the most
  double since[size];       // the same, for the refreshes' arithmetic
  std::uint32_t index[size];
};

// Iterations of the group's clock between cycle checks.
inline constexpr int check_every = 16;

// Runs at most `most` iterations of every lane of g in registers, from the
// group's clock `clock`, stopping after the first one that leaves some lane
// not proven inside, or at a cycle check (at each clock divisible by
// check_every) that finds a lane's iterate equal to its saved one; those
// lanes, bit l for lane l, go to `repeated`. The checks refresh the saved
// iterates that are due. Returns the number run. Inlined into each of its
// callers (the step with and without recording), whose loop it is: called
// out of line it costs a tenth of the step's speed where points leave often.
template <class V, int G>
[[gnu::always_inline]] inline int iterate(Group<V, G>& g, int most, std::int64_t clock,
                                          typename V::Doubles below, unsigned& repeated) noexcept {
  using D = typename V::Doubles;
  constexpr int lanes = V::lanes;
  D p[G];
  D q[G];
  D u[G];
  D v[G];
  D d[G];  // p*p - q*q, the next update's first term
  for (int k = 0; k < G; ++k) {
    p[k] = V::load(g.p + k * lanes);
    q[k] = V::load(g.q + k * lanes);
    u[k] = V::load(g.u + k * lanes);
    v[k] = V::load(g.v + k * lanes);
    d[k] = V::sub(V::mul(p[k], p[k]), V::mul(q[k], q[k]));
  }
  // The next iteration of vector k; true in the lanes proven inside after it.
  const auto advance = [&](int k) {
    const D pq = V::mul(p[k], q[k]);
    p[k] = V::add(u[k], d[k]);
    q[k] = V::add(v[k], V::add(pq, pq));
    const D pp = V::mul(p[k], p[k]);
    const D qq = V::mul(q[k], q[k]);
    d[k] = V::sub(pp, qq);
    return V::less(V::add(pp, qq), below);
  };
  // The saved iterates stay in memory: read once per check_every iterations,
  // they would only take registers from the loop.
  const auto check = [&](std::int64_t now) {
    const D at = V::broadcast(static_cast<double>(now));
    const D after = V::broadcast(static_cast<double>(now + 1));
    unsigned due = 0;
    for (int k = 0; k < G; ++k) {
      const int o = k * lanes;
      repeated |=
          V::bits(V::both(V::equal(p[k], V::load(g.sp + o)), V::equal(q[k], V::load(g.sq + o))))
          << o;
      due |= V::bits(V::less(V::load(g.due + o), after));
    }
    if (due == 0) return;
    for (int k = 0; k < G; ++k) {
      const int o = k * lanes;
      const D when = V::load(g.due + o);
      const typename V::Mask now_due = V::less(when, after);
      V::store(g.sp + o, V::select(now_due, p[k], V::load(g.sp + o)));
      V::store(g.sq + o, V::select(now_due, q[k], V::load(g.sq + o)));
      // The age doubles: due again at now + (now - born).
      V::store(g.due + o, V::select(now_due, V::sub(V::add(at, at), V::load(g.since + o)), when));
    }
  };
  repeated = 0;
  int check_in = static_cast<int>(check_every - clock % check_every);
  int done = 0;
  while (done < most) {
    ++done;
    typename V::Mask inside = advance(0);
    for (int k = 1; k < G; ++k) inside = V::both(inside, advance(k));
    if (!V::all(inside)) [[unlikely]] {
      break;
    }
    if (--check_in == 0) [[unlikely]] {
      check_in = check_every;
      check(clock + done);
      if (repeated != 0) break;
    }
  }
  for (int k = 0; k < G; ++k) {
    V::store(g.p + k * lanes, p[k]);
    V::store(g.q + k * lanes, q[k]);
  }
  return done;
}

// The lanes of g not proven inside, bit l for lane l: s computed again from
// the stored iterates, as iterate computed it. Out of line, so that the
// compiler keeps none of the loop's squares alive for it (they would not fit
// in the registers).
template <class V, int G>
[[gnu::noinline]] unsigned not_inside(const Group<V, G>& g, typename V::Doubles below) noexcept {
  constexpr int lanes = V::lanes;
  constexpr unsigned full = (1U << lanes) - 1;
  unsigned out = 0;
  for (int k = 0; k < G; ++k) {
    const typename V::Doubles p = V::load(g.p + k * lanes);
    const typename V::Doubles q = V::load(g.q + k * lanes);
    out |= (V::bits(V::less(V::add(V::mul(p, p), V::mul(q, q)), below)) ^ full) << (k * lanes);
  }
  return out;
}

// Held in registers, G vectors of V::lanes entries at a time.
template <class V, int G, bool Record>
std::size_t hold(Pass pass, int first, int last, ActiveList list) noexcept {
  using Lanes = Group<V, G>;
  static_assert(Lanes::size >= 1 && Lanes::size <= 32, "lanes are the bits of an unsigned");
  constexpr unsigned every = Lanes::size == 32 ? ~0U : (1U << Lanes::size) - 1;
  constexpr double never = std::numeric_limits<double>::infinity();
  constexpr double nothing = std::numeric_limits<double>::quiet_NaN();
  const typename V::Doubles below = V::broadcast(pass.test.inside_below());
  const std::int64_t span = std::int64_t{last} - first + 1;
  Lanes g;
  std::memset(static_cast<void*>(&g), 0, sizeof g);
  std::fill(g.sp, g.sp + Lanes::size, nothing);
  std::fill(g.sq, g.sq + Lanes::size, nothing);
  std::fill(g.due, g.due + Lanes::size, never);
  std::fill(g.born, g.born + Lanes::size, std::numeric_limits<std::int64_t>::max());
  std::int64_t clock = 0;   // iterations the group has run
  unsigned used = 0;        // lanes holding a point
  std::int64_t oldest = 0;  // the earliest birth of a lane in use
  bool stale = true;        // oldest is to be found again
  std::size_t r = 0;
  std::size_t w = 0;
  // w + (lanes in use) <= r: every entry kept lands on one already read.
  for (;;) {
    for (unsigned free = ~used & every; free != 0 && r < list.count; free &= free - 1) {
      const int l = __builtin_ctz(free);
      g.p[l] = g.sp[l] = list.zr[r];
      g.q[l] = g.sq[l] = list.zi[r];
      g.u[l] = list.cr[r];
      g.v[l] = list.ci[r];
      g.index[l] = list.index[r];
      g.born[l] = clock;
      g.since[l] = static_cast<double>(clock);
      g.due[l] = static_cast<double>(clock + check_every);
      used |= 1U << l;
      ++r;
    }
    if (used == 0) return w;
    // Lanes taken since are younger: only the oldest one's leaving moves it.
    if (stale) {
      oldest = *std::min_element(g.born, g.born + Lanes::size);
      stale = false;
    }
    unsigned repeated = 0;
    clock += iterate<V, G>(g, static_cast<int>(span - (clock - oldest)), clock, below, repeated);
    unsigned visit = (not_inside<V, G>(g, below) | repeated) & used;
    if (clock - oldest == span) {
      for (int l = 0; l < Lanes::size; ++l) {
        if (g.born[l] == oldest) visit |= 1U << l;
      }
      visit &= used;
    }
    for (; visit != 0; visit &= visit - 1) {
      const int l = __builtin_ctz(visit);
      // Iterations run on lane l's point.
      const std::int64_t age = clock - g.born[l];
      if ((repeated >> l & 1U) == 0) {
        const Escape e = pass.test.classify(g.p[l], g.q[l]);
        if (e == Escape::inside && age < span) continue;
        if (e == Escape::inside) {
          keep(list, w, g.p[l], g.q[l], g.u[l], g.v[l], g.index[l]);
        } else if (e == Escape::outside) {
          const auto n = static_cast<int>(first - 1 + age);
          escape<Record>(pass, static_cast<std::uint8_t>(escape_colour(n, pass.iterations)), n,
                         g.p[l], g.q[l], g.index[l]);
        }
      }
      g.p[l] = g.q[l] = g.u[l] = g.v[l] = 0.0;
      g.sp[l] = g.sq[l] = nothing;
      g.due[l] = never;
      stale |= g.born[l] == oldest;
      g.born[l] = std::numeric_limits<std::int64_t>::max();
      used &= ~(1U << l);
    }
  }
}

// PathPasses::step: whole-list passes while fewer than hold_from iterations
// of the round are left or more than one entry in stream_below left the list
// in one of the last `window` passes, then the rest of the round in
// registers. (Holding pays once a point's refill and return are shared by
// tens of iterations and a group of 16 lanes runs several iterations between
// departures; with these figures a 100-iteration run costs what whole-list
// passes alone cost, and deep runs gain the held speed.)
template <class V, int G, bool Record>
std::size_t step(Pass pass, int first, int last, ActiveList list) noexcept {
  constexpr std::size_t stream_below = 32;
  constexpr int hold_from = 32;
  constexpr int window = 4;
  // Where the bounds prove nothing (a radius outside their range) every
  // iteration of every point asks hypot, and holding would not pay.
  const bool holds = pass.test.inside_below() > 0.0;
  int n = first;  // the next iteration
  int quiet = 0;  // passes in a row that lost few entries
  for (; list.count > 0 && (!holds || last - n < hold_from || quiet < window); ++n) {
    const std::size_t before = list.count;
    list.count = pass_once<V, Record>(pass, n, list);
    quiet = (before - list.count) * stream_below < before ? quiet + 1 : 0;
    if (n == last) return list.count;
  }
  if (list.count == 0) return 0;
  return hold<V, G, Record>(pass, n, last, list);
}

// The passes of the path of V, G vectors held at once.
template <class V, int G>
constexpr PathPasses passes_of() noexcept {
  return {fill<V, false>, step<V, G, false>, fill<V, true>, step<V, G, true>};
}

}  // namespace
}  // namespace fractal::detail
