// Shared array types of gridkit.
//
// RealVector and RealMatrix own their storage. Both may be "unset" (holding no
// storage), which is distinct from being set with zero elements: routines that
// create an output array (arange, loadtxt) require it to be unset on entry.
// Indices are 1-based, as in the mathematics they carry; element access is not
// bounds-checked.
//
// Example:
//
//   gridkit::RealMatrix m(2, 3);  // zeros
//   m(2, 3) = 1.5;                // row 2, column 3
//   std::printf("%g\n", m.data()[5]);  // 1.5: stored column by column
//   gridkit::RealVector u;  // unset: arange may create it
//   gridkit::arange(0.0, 1.0, 0.5, u);  // u(1) == 0, u(2) == 0.5
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gridkit/export.hpp"

namespace gridkit {

// One-dimensional array of doubles, elements numbered 1 ... size().
class GRIDKIT_EXPORT RealVector {
 public:
  // An unset vector: is_set() is false and size() is 0.
  RealVector() = default;

  // A set vector of n zero-initialised elements (n = 0 gives a set, empty
  // vector). When n < 0, stop_error("RealVector: n >= 0 required") (kind
  // bad_argument: gridkit::error in throw mode); throws std::bad_alloc, in
  // either mode, when the storage cannot be had.
  explicit RealVector(int n);

  [[nodiscard]] bool is_set() const noexcept { return set_; }
  [[nodiscard]] int size() const noexcept { return static_cast<int>(v_.size()); }

  // Element i, 1 <= i <= size().
  double& operator()(int i) noexcept { return v_[static_cast<std::size_t>(i - 1)]; }
  const double& operator()(int i) const noexcept { return v_[static_cast<std::size_t>(i - 1)]; }

  // Contiguous storage of the size() elements; nullptr when there are none.
  double* data() noexcept { return v_.empty() ? nullptr : v_.data(); }
  [[nodiscard]] const double* data() const noexcept { return v_.empty() ? nullptr : v_.data(); }

 private:
  std::vector<double> v_;
  bool set_ = false;
};

// Two-dimensional array of doubles, element (i, j) for row i = 1 ... rows()
// and column j = 1 ... cols(), stored column by column (the row index varies
// fastest).
class GRIDKIT_EXPORT RealMatrix {
 public:
  // An unset matrix: is_set() is false and rows() = cols() = 0.
  RealMatrix() = default;

  // A set rows x cols matrix of zeros (either may be 0). When either is
  // negative, stop_error("RealMatrix: rows >= 0 and cols >= 0 required")
  // (kind bad_argument: gridkit::error in throw mode); throws std::bad_alloc,
  // in either mode, when the storage cannot be had.
  RealMatrix(int rows, int cols);

  [[nodiscard]] bool is_set() const noexcept { return set_; }
  [[nodiscard]] int rows() const noexcept { return rows_; }
  [[nodiscard]] int cols() const noexcept { return cols_; }
  // Number of elements, rows() * cols().
  [[nodiscard]] std::size_t size() const noexcept { return v_.size(); }

  // Element (i, j), 1 <= i <= rows(), 1 <= j <= cols().
  double& operator()(int i, int j) noexcept { return v_[index(i, j)]; }
  const double& operator()(int i, int j) const noexcept { return v_[index(i, j)]; }

  // Column-major storage of the size() elements; nullptr when there are none.
  double* data() noexcept { return v_.empty() ? nullptr : v_.data(); }
  [[nodiscard]] const double* data() const noexcept { return v_.empty() ? nullptr : v_.data(); }

 private:
  [[nodiscard]] std::size_t index(int i, int j) const noexcept {
    return static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(rows_) +
           static_cast<std::size_t>(i - 1);
  }

  std::vector<double> v_;
  int rows_ = 0;
  int cols_ = 0;
  bool set_ = false;
};

// Where a one-dimensional array lies and the index bounds its elements carry:
// element i, lower <= i <= upper, is data[i - lower]. The default refers to no
// array: a null data pointer and no bounds (upper < lower). It owns nothing.
template <class T>
struct array_ref {
  T* data = nullptr;
  int lower = 1;
  int upper = 0;
};

// The vector records: each holds only a reference to an array of its element
// type (D double, I 32-bit integer, Z complex double). A new record refers to
// no array; copying one shares the array and never duplicates elements;
// destroying or overwriting one releases nothing, since whoever created the
// array owns it. They have no operations of their own.
struct Dvector {
  array_ref<double> array;
};

struct Ivector {
  array_ref<std::int32_t> array;
};

struct Zvector {
  array_ref<std::complex<double>> array;
};

}  // namespace gridkit
