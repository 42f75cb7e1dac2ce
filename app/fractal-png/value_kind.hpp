// What the values of a fractal matrix are: the kinds fractal writes, telling
// them apart, and the checks that a matrix holds values of its kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gridkit/types.hpp"

namespace fractal_png {

// classic: the natural logarithm of each point's colour (n - 1) * 254 / N,
//   -Infinity for colour 0, ln 255 for a point that never escapes.
// count: the iteration n (1 ... N) at which the point escaped, 0 for a point
//   that never escapes.
// smooth: the continuous escape time n - log2(log |z_n| / log R), NaN for a
//   point that never escapes.
enum class ValueKind { classic, count, smooth };

// "classic", "count" or "smooth".
std::string_view kind_name(ValueKind kind) noexcept;

// The kind named `name` (exact match), or std::nullopt.
std::optional<ValueKind> parse_value_kind(std::string_view name) noexcept;

// The kind of d as far as its values make it certain, else classic:
//   smooth when some value is NaN (the other kinds never hold one);
//   classic when every value is -Infinity or the logarithm ln k of a whole
//     number k from 1 to 255 (bit for bit the C library's log);
//   count when, failing that, every value is a whole number >= 0 and one of
//     them is 0 (a point that never escapes);
//   classic otherwise, as every file was drawn before the kinds existed.
// Allocates nothing.
ValueKind infer_value_kind(const gridkit::RealMatrix& d) noexcept;

// Checks that d can be drawn as values of `kind`: 1 to max_png_side rows and
// columns, and every value one that kind holds: for classic any value but NaN
// and +Infinity; for count a whole number >= 0; for smooth a finite number or
// NaN. Returns an empty text when it can, else a sentence saying what is wrong
// (without the file name), naming the first bad value's row and column.
// Allocates only the message.
std::string check_values(const gridkit::RealMatrix& d, ValueKind kind);

}  // namespace fractal_png
