#include "matrix_kinds.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "escape_time.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils.hpp"

namespace gridkit_bench {
namespace {

constexpr std::uint64_t seed = 0x5eed'0f'9a1d'c0deULL;
constexpr std::uint64_t golden = 0x9e37'79b9'7f4a'7c15ULL;

// The splitmix64 finaliser: a bijection of 64-bit words whose outputs for
// successive inputs pass the usual tests of randomness.
constexpr std::uint64_t mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
  return z ^ (z >> 31);
}

// Element k's random word depends on k alone (a counter-based generator), so
// that the matrix can be made in any number of pieces with the same values.
constexpr std::uint64_t word(std::size_t k) noexcept {
  return mix(seed + (static_cast<std::uint64_t>(k) + 1) * golden);
}

constexpr std::uint64_t exponent_mask = 0x7ff0'0000'0000'0000ULL;

void fill_random(MatrixKind kind, double* out, std::size_t begin, std::size_t end) noexcept {
  for (std::size_t k = begin; k < end; ++k) {
    std::uint64_t w = word(k);
    if (kind == MatrixKind::uniform) {
      out[k] = static_cast<double>(w >> 11) * 0x1p-53;
      continue;
    }
    // Infinities and NaNs (all exponent bits set, 1 word in 2048) are drawn
    // again, which keeps the finite patterns uniform.
    while ((w & exponent_mask) == exponent_mask) w = mix(w);
    out[k] = std::bit_cast<double>(w);
  }
}

void make_random(MatrixKind kind, gridkit::RealMatrix& m) {
  const std::size_t size = m.size();
  // Pieces of at least 64 Ki values: starting a thread costs about as much as
  // making that many.
  constexpr std::size_t least_piece = std::size_t{1} << 16;
  const std::size_t pieces = std::clamp<std::size_t>(
      size / least_piece, 1, static_cast<std::size_t>(gridkit::thread_count()));
  const std::size_t step = (size + pieces - 1) / pieces;
  std::vector<std::jthread> helpers;
  std::size_t begin = step;  // the calling thread makes the first piece
  try {
    for (; begin < size; begin += step) {
      helpers.emplace_back(fill_random, kind, m.data(), begin, std::min(size, begin + step));
    }
  } catch (const std::system_error&) {
    // No thread could be started: the calling thread makes the rest too.
    fill_random(kind, m.data(), begin, size);
  }
  fill_random(kind, m.data(), 0, std::min(size, step));
}

void make_fractal(gridkit::RealMatrix& m) {
  const int n = m.rows();
  gridkit::RealMatrix x(n, n);
  gridkit::RealMatrix y(n, n);
  gridkit::meshgrid(gridkit::linspace(fractal::x_min, fractal::x_max, n),
                    gridkit::linspace(fractal::y_min, fractal::y_max, n), x, y);
  fractal::escape_time_fast(x, y, fractal::max_iterations, fractal::escape_radius, nullptr, m);
}

}  // namespace

std::optional<MatrixKind> parse_kind(std::string_view name) noexcept {
  if (name == "random-bits") return MatrixKind::random_bits;
  if (name == "uniform") return MatrixKind::uniform;
  if (name == "fractal") return MatrixKind::fractal;
  return std::nullopt;
}

gridkit::RealMatrix make_matrix(MatrixKind kind, int n) {
  gridkit::RealMatrix m(n, n);
  if (kind == MatrixKind::fractal) {
    make_fractal(m);
  } else {
    make_random(kind, m);
  }
  return m;
}

std::uint64_t checksum(const gridkit::RealMatrix& m) noexcept {
  // Four independent multiply-add chains (element k feeds chain k mod 4), so
  // that the sum costs about a cycle per element next to a file's parsing.
  constexpr std::uint64_t odd = 0x100'0000'01b3ULL;
  std::uint64_t h[4] = {1, 2, 3, 4};
  const double* v = m.data();
  const std::size_t size = m.size();
  std::size_t k = 0;
  for (; k + 4 <= size; k += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      h[lane] = (h[lane] + std::bit_cast<std::uint64_t>(v[k + lane])) * odd;
    }
  }
  for (; k < size; ++k) h[k % 4] = (h[k % 4] + std::bit_cast<std::uint64_t>(v[k])) * odd;
  std::uint64_t sum =
      mix(static_cast<std::uint64_t>(m.rows()) << 32 | static_cast<std::uint32_t>(m.cols()));
  for (const std::uint64_t lane : h) sum = mix(sum ^ lane);
  return sum;
}

}  // namespace gridkit_bench
