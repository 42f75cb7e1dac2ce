// The scalar path: the kernel's body one point at a time.
#include "kernel_body.hpp"

namespace fractal::detail {
namespace {

// The operations the shared body is written in, each reduced to plain double arithmetic. A mask is
// a bool here, so select is an ordinary conditional on the one lane.
struct ScalarLanes {
  static constexpr int lanes = 1;
  using Doubles = double;
  static Doubles load(const double* a) noexcept { return *a; }
  static void store(double* a, Doubles v) noexcept { *a = v; }
  static Doubles broadcast(double v) noexcept { return v; }
  static Doubles add(Doubles a, Doubles b) noexcept { return a + b; }
  static Doubles sub(Doubles a, Doubles b) noexcept { return a - b; }
  static Doubles mul(Doubles a, Doubles b) noexcept { return a * b; }
  using Mask = bool;
  static Mask less(Doubles a, Doubles b) noexcept { return a < b; }
  static Mask equal(Doubles a, Doubles b) noexcept { return a == b; }
  static Mask both(Mask m, Mask n) noexcept { return m && n; }
  static bool all(Mask m) noexcept { return m; }
  static unsigned bits(Mask m) noexcept { return m ? 1U : 0U; }
  static Doubles select(Mask m, Doubles a, Doubles b) noexcept { return m ? a : b; }
  // Only bit 0 counts, since there is just one lane.
  static Mask lanes_of(unsigned bits) noexcept { return (bits & 1U) != 0; }
  // A set bit takes the next value from `from`; with no bit set the lane keeps `a` and `from` is
  // not dereferenced.
  static Doubles expand(unsigned bits, const double* from, Doubles a) noexcept {
    return bits != 0 ? *from : a;
  }
};

}  // namespace

const PathPasses scalar_passes = passes_of<ScalarLanes, 4>();

}  // namespace fractal::detail
