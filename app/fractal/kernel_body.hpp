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
//   V::lanes_of(bits)              the mask true in lane l when bit l of
//                                  bits is set
//   V::expand(bits, from, a)       a, but for the lanes whose bit is set in
//                                  bits, which take from[0], from[1], ... in
//                                  order of lane (reading only those)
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
#include <iterator>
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
// point for as long as it stays inside, so lanes are at different iterations,
// and the group never leaves its registers while it has points: after each
// iteration in which a vector has lanes not proven inside (s = p*p + q*q not
// below the test's bound), only that vector's lanes concerned are classified
// point by point, as the escape test decides (hypot for the band about the
// radius, for NaN and for a radius the bounds cannot serve); a point escaping
// takes the colour of its own iteration, and each lane freed takes the list's
// next entry in place (V::expand), the vector's other lanes going on as they
// were. A lane whose point reaches the round's last iteration inside hands it
// back to the list's front and takes the next one the same way. Only the
// iterates are carried in registers (the parameters are read from memory,
// and each iteration computes p*p and q*q again for its test rather than
// carry them to the next update), so that the loop's values fit in the 16
// AVX2 registers: carried, they were spilled to memory, each iteration
// waiting on its reload. Every operation and its order are those of the
// plain kernel. Empty lanes hold zero, which stays at zero and inside.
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

// What the held loop reads of its lanes only at events (an escape, a refill,
// a check, a round's end), kept in memory so that the loop's registers hold
// the arithmetic alone.
template <class V, int G, bool Record>
struct Held {
  static constexpr int size = G * V::lanes;
  static constexpr unsigned every = size == 32 ? ~0U : (1U << size) - 1;  // all lanes
  static constexpr double never = std::numeric_limits<double>::infinity();
  static constexpr double nothing = std::numeric_limits<double>::quiet_NaN();
  static constexpr std::int64_t unborn = std::numeric_limits<std::int64_t>::max();

  Held(const Pass& pass_, int first_, int last_, const ActiveList& list_) noexcept
      : pass(pass_), list(list_), first(first_), span(std::int64_t{last_} - first_ + 1) {
    std::fill(sp, sp + size, nothing);
    std::fill(sq, sq + size, nothing);
    std::fill(due, due + size, never);
    std::fill(since, since + size, never);
    std::fill(index, index + size, 0U);
    std::fill(u, u + size, 0.0);
    std::fill(v, v + size, 0.0);
  }

  // The point of lane j escaping at the clock with iterate (p, q).
  void escape(std::int64_t clock, int j, double p, double q) noexcept {
    const auto n = static_cast<int>(first - 1 + (clock - static_cast<std::int64_t>(since[j])));
    const std::uint32_t k = index[j];
    pass.colour[k] = static_cast<std::uint8_t>(escape_colour_quick(n, iterations));
    if constexpr (Record) {
      pass.iteration[k] = static_cast<std::uint32_t>(n);
      pending[waiting] = {p, q, k};
      if (++waiting == std::size(pending)) settle_moduli();
    }
  }

  // The lanes `unsure` from lane o on, iterates (p[l], q[l]), classified one
  // by one; returns those that leave (escaping or NaN).
  [[gnu::noinline]] unsigned classify(std::int64_t clock, int o, unsigned unsure, const double* p,
                                      const double* q) noexcept {
    unsigned leave = 0;
    for (; unsure != 0; unsure &= unsure - 1) {
      const int l = __builtin_ctz(unsure);
      const Escape e = pass.test.classify(p[l], q[l]);
      if (e == Escape::inside) continue;
      leave |= 1U << l;
      if (e == Escape::outside) escape(clock, o + l, p[l], q[l]);
    }
    return leave;
  }

  // The moduli of the escapes waiting.
  [[gnu::noinline]] void settle_moduli() noexcept {
    if constexpr (Record) {
      for (std::size_t e = 0; e < waiting; ++e) {
        pass.modulus[pending[e].k] = std::hypot(pending[e].p, pending[e].q);
      }
      waiting = 0;
    }
  }

  Pass pass;
  ActiveList list;
  int first;
  double iterations = pass.iterations;
  std::int64_t span;            // the round's iterations
  std::size_t r = 0;            // the list's next entry to take
  std::size_t w = 0;            // the list's next position to keep an entry at
  unsigned used = 0;            // lanes holding a point
  std::int64_t limit = unborn;  // no later than the clock at which a point ends the round
  // w + (lanes in use) <= r: every entry kept lands on one already read.
  double u[size];  // the parameter
  double v[size];
  double sp[size];  // the saved iterate
  double sq[size];
  double due[size];    // the clock from which the next check refreshes it
  double since[size];  // the clock when the lane took its point; empty: never
  std::uint32_t index[size];
  struct Escaped {
    double p, q;
    std::uint32_t k;
  };
  Escaped pending[Record ? 64 : 1];  // recorded escapes whose modulus is still to be found
  std::size_t waiting = 0;
};

// Iterations of the group's clock between cycle checks.
inline constexpr int check_every = 16;

// x, which the compiler may not take for any value it computed before.
template <class T>
[[gnu::always_inline]] inline T opaque(T x) noexcept {
  asm("" : "+v"(x));
  return x;
}

// The lowest `n` set bits of `bits`.
inline unsigned lowest_bits(unsigned bits, std::size_t n) noexcept {
  if (static_cast<std::size_t>(__builtin_popcount(bits)) <= n) [[likely]] {
    return bits;
  }
  unsigned kept = 0;
  for (; bits != 0 && n > 0; bits &= bits - 1, --n) kept |= bits & (0U - bits);
  return kept;
}

// The lanes `freed` of vector k (bit l for its lane l), iterates in (p, q),
// whose points have left at the clock: they take the list's next entries, or
// turn empty once it has none.
template <class V, int G, bool Record>
[[gnu::always_inline]] inline void refill(Held<V, G, Record>& h, std::int64_t clock, int k,
                                          unsigned freed, typename V::Doubles& p,
                                          typename V::Doubles& q) noexcept {
  using H = Held<V, G, Record>;
  const int o = k * V::lanes;
  const unsigned take = lowest_bits(freed, h.list.count - h.r);
  if (take != 0) {
    p = V::expand(take, h.list.zr + h.r, p);
    q = V::expand(take, h.list.zi + h.r, q);
    V::store(h.u + o, V::expand(take, h.list.cr + h.r, V::load(h.u + o)));
    V::store(h.v + o, V::expand(take, h.list.ci + h.r, V::load(h.v + o)));
    const typename V::Mask taken = V::lanes_of(take);
    const auto now = static_cast<double>(clock);
    V::store(h.sp + o, V::select(taken, p, V::load(h.sp + o)));
    V::store(h.sq + o, V::select(taken, q, V::load(h.sq + o)));
    V::store(h.since + o, V::select(taken, V::broadcast(now), V::load(h.since + o)));
    V::store(h.due + o, V::select(taken, V::broadcast(now + check_every), V::load(h.due + o)));
    for (unsigned t = take; t != 0; t &= t - 1) h.index[o + __builtin_ctz(t)] = h.list.index[h.r++];
    h.limit = std::min(h.limit, clock + h.span);
  }
  if (const unsigned empty = freed & ~take; empty != 0) [[unlikely]] {
    const typename V::Mask none = V::lanes_of(empty);
    const typename V::Doubles zero = V::broadcast(0.0);
    p = V::select(none, zero, p);
    q = V::select(none, zero, q);
    V::store(h.u + o, V::select(none, zero, V::load(h.u + o)));
    V::store(h.v + o, V::select(none, zero, V::load(h.v + o)));
    V::store(h.sp + o, V::select(none, V::broadcast(H::nothing), V::load(h.sp + o)));
    V::store(h.sq + o, V::select(none, V::broadcast(H::nothing), V::load(h.sq + o)));
    V::store(h.since + o, V::select(none, V::broadcast(H::never), V::load(h.since + o)));
    V::store(h.due + o, V::select(none, V::broadcast(H::never), V::load(h.due + o)));
  }
  h.used = (h.used & ~(freed << o)) | (take << o);
}

// The lanes `out` of vector k, not proven inside after the iteration that
// brought the group to the clock: each escaping with the colour of its own
// iteration, or dropped as NaN, and its lane refilled; one the band's hypot
// finds inside goes on. Those proven outside (s above the test's bound) take
// no call, so that the group's registers stay where they are; the moduli of
// recorded escapes wait in h.pending.
template <class V, int G, bool Record>
[[gnu::always_inline]] inline void settle_out(Held<V, G, Record>& h, std::int64_t clock, int k,
                                              unsigned out, typename V::Doubles& p,
                                              typename V::Doubles& q) noexcept {
  constexpr int lanes = V::lanes;
  const int o = k * lanes;
  const unsigned outside = V::bits(V::less(V::broadcast(h.pass.test.outside_above()),
                                           V::add(V::mul(p, p), V::mul(q, q)))) &
                           out;
  double pk[lanes];
  double qk[lanes];
  V::store(pk, p);
  V::store(qk, q);
  unsigned freed = outside;
  if (const unsigned unsure = out & ~outside; unsure != 0) [[unlikely]] {
    freed |= h.classify(clock, o, unsure, pk, qk);
  }
  for (unsigned t = outside; t != 0; t &= t - 1) {
    const int l = __builtin_ctz(t);
    h.escape(clock, o + l, pk[l], qk[l]);
  }
  if (freed != 0) refill(h, clock, k, freed, p, q);
}

// The lanes of vector k whose points have run the round's last iteration
// at the clock, inside, go back to the list's front.
template <class V, int G, bool Record>
[[gnu::always_inline]] inline void hand_back(Held<V, G, Record>& h, std::int64_t clock, int k,
                                             typename V::Doubles& p,
                                             typename V::Doubles& q) noexcept {
  constexpr int lanes = V::lanes;
  const int o = k * lanes;
  unsigned ended = 0;
  for (int l = 0; l < lanes; ++l) {
    if (h.since[o + l] + static_cast<double>(h.span) == static_cast<double>(clock)) {
      ended |= 1U << l;
    }
  }
  if (ended == 0) return;
  double each[2][lanes];
  V::store(each[0], p);
  V::store(each[1], q);
  for (unsigned t = ended; t != 0; t &= t - 1) {
    const int l = __builtin_ctz(t);
    keep(h.list, h.w, each[0][l], each[1][l], h.u[o + l], h.v[o + l], h.index[o + l]);
  }
  refill(h, clock, k, ended, p, q);
}

// The cycle check at the clock: the lanes whose iterate equals the saved
// one, bit l of vector k's lanes for its lane l, returned; the saved iterates
// that are due are refreshed.
template <class V, int G, bool Record>
[[gnu::always_inline]] inline unsigned check_cycles(Held<V, G, Record>& h, std::int64_t clock,
                                                    const typename V::Doubles (&p)[G],
                                                    const typename V::Doubles (&q)[G]) noexcept {
  using D = typename V::Doubles;
  constexpr int lanes = V::lanes;
  const D at = V::broadcast(static_cast<double>(clock));
  const D after = V::broadcast(static_cast<double>(clock + 1));
  unsigned repeated = 0;
  unsigned due = 0;
#pragma GCC unroll 8
  for (int k = 0; k < G; ++k) {
    const int o = k * lanes;
    // A lane that took its point at this clock holds its saved iterate.
    repeated |=
        (V::bits(V::both(V::equal(p[k], V::load(h.sp + o)), V::equal(q[k], V::load(h.sq + o)))) &
         ~V::bits(V::equal(V::load(h.since + o), at)))
        << o;
    due |= V::bits(V::less(V::load(h.due + o), after)) << o;
  }
  if (due != 0) {
#pragma GCC unroll 8
    for (int k = 0; k < G; ++k) {
      const int o = k * lanes;
      const D when = V::load(h.due + o);
      const typename V::Mask now_due = V::less(when, after);
      V::store(h.sp + o, V::select(now_due, p[k], V::load(h.sp + o)));
      V::store(h.sq + o, V::select(now_due, q[k], V::load(h.sq + o)));
      // The age doubles: due again at clock + (clock - since).
      V::store(h.due + o, V::select(now_due, V::sub(V::add(at, at), V::load(h.since + o)), when));
    }
  }
  return repeated;
}

// Held in registers, G vectors of V::lanes entries at a time.
template <class V, int G, bool Record>
std::size_t hold(Pass pass, int first, int last, ActiveList list) noexcept {
  using D = typename V::Doubles;
  using H = Held<V, G, Record>;
  static_assert(H::size >= 1 && H::size <= 32, "lanes are the bits of an unsigned");
  constexpr unsigned full = (1U << V::lanes) - 1;
  const D below = V::broadcast(pass.test.inside_below());
  H h(pass, first, last, list);
  D p[G];
  D q[G];
  std::int64_t clock = 0;            // iterations the group has run
  std::int64_t check = check_every;  // the clock of the next cycle check
#pragma GCC unroll 8
  for (int k = 0; k < G; ++k) {
    p[k] = q[k] = V::broadcast(0.0);
    refill(h, clock, k, full, p[k], q[k]);
  }
  std::int64_t next = std::min(h.limit, check);  // the clock of the next event but an escape
  for (;;) {
    // The group in registers until a lane is not proven inside or an event
    // is due: an inner loop of its own, so that the code of the events
    // around it takes none of its registers.
    unsigned inside;  // bit k * V::lanes + l for lane l of vector k, proven inside
    do {
      inside = 0;
#pragma GCC unroll 8
      for (int k = 0; k < G; ++k) {
        const D pq = V::mul(p[k], q[k]);
        const D pk = opaque(p[k]);
        const D qk = opaque(q[k]);
        p[k] = V::add(V::load(h.u + k * V::lanes), V::sub(V::mul(pk, pk), V::mul(qk, qk)));
        q[k] = V::add(V::load(h.v + k * V::lanes), V::add(pq, pq));
        inside |= V::bits(V::less(V::add(V::mul(p[k], p[k]), V::mul(q[k], q[k])), below))
                  << (k * V::lanes);
      }
      ++clock;
    } while (inside == H::every && clock < next);
    if (inside != H::every) {
#pragma GCC unroll 8
      for (int k = 0; k < G; ++k) {
        if (const unsigned out = ~inside >> (k * V::lanes) & full; out != 0) {
          settle_out(h, clock, k, out, p[k], q[k]);
        }
      }
      if (h.used == 0) break;
    }
    if (clock >= std::min(h.limit, check)) {
      if (clock >= h.limit) {
        h.limit = H::unborn;
#pragma GCC unroll 8
        for (int k = 0; k < G; ++k) hand_back(h, clock, k, p[k], q[k]);
        const double oldest = *std::min_element(h.since, h.since + H::size);
        if (oldest != H::never) h.limit = static_cast<std::int64_t>(oldest) + h.span;
      }
      if (clock == check) {
        check += check_every;
        if (const unsigned repeated = check_cycles(h, clock, p, q); repeated != 0) {
#pragma GCC unroll 8
          for (int k = 0; k < G; ++k) {
            if (const unsigned r = repeated >> (k * V::lanes) & full; r != 0) {
              refill(h, clock, k, r, p[k], q[k]);
            }
          }
        }
      }
      if (h.used == 0) break;
    }
    next = std::min(h.limit, check);
  }
  h.settle_moduli();
  return h.w;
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
