// Internal: the parsing core of loadtxt, working on the whole file held in
// memory. It never stops the program: a bad file is reported to the caller,
// which decides how to end (loadtxt) or what to check (the fuzzers, the tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gridkit/types.hpp"

namespace gridkit::detail {

// Shape a matrix text gives: columns from the words of its first line (blanks
// and tabs separate words), rows from successive one-value reads from the
// start. 64-bit because a text can hold more rows or columns than an int.
struct MatrixTextShape {
  std::int64_t rows = 0;
  std::int64_t cols = 0;
};

// Why a row could not be read.
struct MatrixTextError {
  enum class Kind {
    bad_value,    // `text` is not a number (or is an empty value between commas)
    end_of_text,  // the text ended before row `row` had all its values
  };
  Kind kind = Kind::bad_value;
  std::int64_t line = 0;    // line (from 1) where the read failed
  std::int64_t row = 0;     // matrix row being read (from 1)
  std::int64_t column = 0;  // matrix column whose value was wanted (from 1)
  std::string text;         // the offending word, cut to max_error_text characters
};

inline constexpr std::size_t max_error_text = 40;

// Counts columns and rows of `text` as loadtxt does. Never fails: a text that
// stops being numbers simply ends the row count there. Allocates nothing.
MatrixTextShape matrix_text_shape(std::string_view text) noexcept;

// Reads d.rows() rows of d.cols() values each from the start of `text` into d
// (each row read starts on a new line, skips blank lines, may continue over
// several lines, and ignores the rest of its last line). d must already have
// the shape matrix_text_shape gave. Returns the first failure, or nothing when
// every row was read; on failure d holds the values read so far.
std::optional<MatrixTextError> matrix_text_fill(std::string_view text, RealMatrix& d);

// Shape of `text` if it is entirely in the writer's layout, guessed from its
// size and its first line alone: every line a blank, then fields of 25
// characters each followed by a blank, the last by a line-feed, and the text
// ending right after a line-feed. Nothing when the sizes cannot fit that
// layout. Only a guess: matrix_text_fill_layout confirms it. Allocates nothing.
std::optional<MatrixTextShape> matrix_text_layout_shape(std::string_view text) noexcept;

// Fills d, shaped as matrix_text_layout_shape gave, when every line of `text`
// is in the writer's layout with d.cols() fields, each holding one value
// between blanks and tabs, and the text is exactly d.rows() such lines: the
// shape is then the one matrix_text_shape gives, and d holds what
// matrix_text_fill reads; returns true. Otherwise returns false, leaving d's
// elements unspecified (the caller then takes the general path). Allocates a
// small block and cache, and gives false when they cannot be had.
bool matrix_text_fill_layout(std::string_view text, RealMatrix& d);

// Parses one free-format value occupying exactly [first, last): optional sign,
// digits with an optional point (at least one digit), optional exponent
// introduced by E, e, D or d; or Infinity, Inf or NaN in any letter case, with
// an optional sign. Correctly rounded and locale-free; magnitudes beyond the
// double range give a signed infinity or zero. Returns false when the text is
// not such a value.
bool parse_real(const char* first, const char* last, double& x) noexcept;

// The double nearest to w * 10^q (ties to even), negated when `negative`, when
// it can be settled quickly: exactly in double arithmetic for w <= 2^53 and
// |q| <= 22, otherwise from a 128-bit product with a truncated power of five.
// Returns false, leaving x alone, when the result is subnormal or beyond the
// double range, or lies too near a halfway point between two doubles for that
// product to decide; the caller then needs a full conversion. When it returns
// true, x is the correctly rounded value. Allocates nothing.
bool decimal_to_double(std::uint64_t w, std::int64_t q, bool negative, double& x) noexcept;

}  // namespace gridkit::detail
