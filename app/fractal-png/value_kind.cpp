/*
 * Names the value kinds, infers a matrix's kind from its values and checks a matrix against a
 * kind. Inference is stricter about classic than the check: it looks for exact logarithms, while
 * refused turns away only NaN and +Infinity. A matrix that falls back to classic can therefore
 * still pass check_values.
 */
#include "value_kind.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "png_write.hpp"

namespace fractal_png {

namespace {

// In the order of ValueKind's enumerators: kind_name indexes by enumerator and parse_value_kind
// casts the index back.
constexpr std::array<std::string_view, 3> kind_names = {"classic", "count", "smooth"};

bool whole_from_zero(double v) noexcept {
  // NaN fails the first comparison; infinity needs its own test because it equals its floor.
  return v >= 0.0 && std::isfinite(v) && v == std::floor(v);
}

// A value fractal's classic run can write: ln of a colour 0 ... 255.
bool classic_value(double v) noexcept {
  if (v == -std::numeric_limits<double>::infinity()) return true;
  if (!(v >= 0.0 && v <= std::log(255.0))) return false;
  // Recovers the only candidate k, then compares exactly: 1.0 gives exp 2.718, k = 3, and ln 3 =
  // 1.0986 differs, so 1.0 is not classic.
  const double k = std::round(std::exp(v));
  return std::log(k) == v;
}

// Why `v` is no value of `kind`, or nullptr.
const char* refused(double v, ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::classic:
      // -Infinity is ln 0, the colour of a point that escapes at once.
      if (std::isnan(v) || v == std::numeric_limits<double>::infinity()) {
        return " is not a finite number";
      }
      return nullptr;
    case ValueKind::count:
      return whole_from_zero(v) ? nullptr : " is not an escape count (a whole number >= 0)";
    case ValueKind::smooth:
      return std::isinf(v) ? " is neither a finite number nor NaN" : nullptr;
  }
  return nullptr;
}

std::string shape(const gridkit::RealMatrix& m) {
  return std::to_string(m.rows()) + " x " + std::to_string(m.cols());
}

}  // namespace

std::string_view kind_name(ValueKind kind) noexcept {
  return kind_names[static_cast<std::size_t>(kind)];
}

std::optional<ValueKind> parse_value_kind(std::string_view name) noexcept {
  for (std::size_t k = 0; k < kind_names.size(); ++k) {
    if (kind_names[k] == name) return static_cast<ValueKind>(k);
  }
  return std::nullopt;
}

ValueKind infer_value_kind(const gridkit::RealMatrix& d) noexcept {
  const double* v = d.data();
  const std::size_t n = d.size();
  bool classic = true;
  bool count = true;
  bool zero = false;
  for (std::size_t k = 0; k < n; ++k) {
    if (std::isnan(v[k])) return ValueKind::smooth;
    classic = classic && classic_value(v[k]);
    count = count && whole_from_zero(v[k]);
    zero = zero || v[k] == 0.0;
  }
  // For 0, 5, 7 the 0 passes as ln 1 but 5 is no such logarithm, so the kind is count; 5, 7
  // without a 0 stays classic, as does a matrix of zeros alone.
  return !classic && count && zero ? ValueKind::count : ValueKind::classic;
}

std::string check_values(const gridkit::RealMatrix& d, ValueKind kind) {
  if (d.rows() < 1 || d.cols() < 1) {
    return "it holds no values (a " + shape(d) + " matrix); expected the fractal's matrix";
  }
  if (d.rows() > max_png_side || d.cols() > max_png_side) {
    return "a " + shape(d) + " matrix is too large for a picture: a PNG holds at most " +
           std::to_string(max_png_side) + " pixels each way";
  }
  // Goes down each column in turn, so a bad value in row 3, column 1 is reported before one in row
  // 1, column 2.
  for (int j = 1; j <= d.cols(); ++j) {
    for (int i = 1; i <= d.rows(); ++i) {
      if (const char* why = refused(d(i, j), kind); why != nullptr) {
        return "the value in row " + std::to_string(i) + ", column " + std::to_string(j) + why;
      }
    }
  }
  return {};
}

}  // namespace fractal_png
