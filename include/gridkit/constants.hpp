// Compile-time constants shared by the gridkit modules. Holds no code.
//
// Example:
//
//   char field[gridkit::field_width];
//   gridkit::format_field(0.1, field);  // "0." and field_digits digits, in 25 characters
#pragma once

namespace gridkit {

// The smallest positive normal double. A mesh ratio a counts as 1 when
// |a - 1| is below it.
inline constexpr double tiny_normal = 2.2250738585072014e-308;

// Width of one free-format real field of the matrix text format.
inline constexpr int field_width = 25;

// Significant decimal digits written per value; enough to read back any
// double exactly.
inline constexpr int field_digits = 17;

}  // namespace gridkit
