// Internal: the fixed-point conversion behind str_real_len, str_real and
// str_real_n.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace gridkit::detail {

// The digit count d of a format text "(f0.d)" (one or more decimal digits,
// value fitting in an int); nullopt for any other text.
std::optional<int> parse_fixed_format(std::string_view fmt) noexcept;

// The length of r written with d >= 0 digits after the point (the format of
// number_text.hpp); may exceed INT_MAX. Allocates nothing.
std::int64_t fixed_length(double r, int d) noexcept;

// Writes r with d >= 0 digits after the point into out[0 .. fixed_length(r, d)),
// no terminator. Allocates nothing.
void write_fixed(double r, int d, char* out) noexcept;

}  // namespace gridkit::detail
