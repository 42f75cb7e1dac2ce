// The matrices the matrix text benchmarks write and read, made the same way
// whatever the thread count, and a checksum that ties a matrix read back to
// the one written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gridkit/types.hpp"

namespace gridkit_bench {

enum class MatrixKind {
  random_bits,  // uniformly random 64-bit patterns among the finite doubles
  uniform,      // uniformly random doubles in [0, 1), multiples of 2^-53
  fractal,      // the escape-time result on an n x n sampling of the program's window
};

// The kind named "random-bits", "uniform" or "fractal"; nullopt for any other text.
std::optional<MatrixKind> parse_kind(std::string_view name) noexcept;

// An n x n matrix of `kind` (n >= 1). The random kinds use a fixed seed and
// give the same values for every thread count; they are made on
// gridkit::thread_count() threads. The fractal kind runs the program's
// kernel (one thread) and, for n = 1000, is the program's own result.
// Throws std::bad_alloc when the storage cannot be had.
gridkit::RealMatrix make_matrix(MatrixKind kind, int n);

// A 64-bit checksum of the shape and of every element's bit pattern in
// storage order: matrices that differ in one bit or in the order of their
// elements almost surely differ here.
std::uint64_t checksum(const gridkit::RealMatrix& m) noexcept;

}  // namespace gridkit_bench
