// Integers and doubles as the shortest decimal text that shows them, each
// with a length function that tells the size of the text beforehand.
//
// Example:
//
//   const std::string i = gridkit::str_int(-42);        // "-42", str_int_len(-42) == 3
//   const std::string r = gridkit::str_real(2.5);       // "2.500000"
//   const std::string q = gridkit::str_real_n(0.125, 2);  // "0.12": a tie goes to even
//   std::string third(static_cast<std::size_t>(gridkit::str_real_len(1.0 / 3, "(f0.4)")), ' ');
//   // third.size() == 6, the length of "0.3333"
#pragma once

#include <string>
#include <string_view>

#include "gridkit/export.hpp"

namespace gridkit {

// The number of characters of str_int(i): its digits plus one for a minus
// sign (11 for the most negative int). Allocates nothing.
GRIDKIT_EXPORT int str_int_len(int i) noexcept;

// i in decimal: a minus sign for negative values, no blanks, no leading
// zeros ("0", "-42", "-2147483648"). Exactly str_int_len(i) characters.
// Allocates the result.
GRIDKIT_EXPORT std::string str_int(int i);

// Fixed-point texts of doubles, the format shared by the three functions below
// (d digits after the point):
//   finite r   the exact binary value of r rounded to d digits after the
//              point, to nearest; a tie (a value exactly halfway, such as 2.5
//              at 0 digits or 0.125 at 2) goes to the even last digit (round
//              half to even): "2.", "0.12", while 3.5 and 0.375 give "4." and
//              "0.38". The integer part
//              is written in full, with "0" when it is zero ("0.500000"), and
//              the point is always written, also for d = 0 ("2."). A minus
//              sign precedes every value with the sign bit set, also when the
//              digits round to zero: -0.0 and -1e-7 give "-0.000000" at 6
//              digits. There is no length limit: DBL_MAX gives 309 digits
//              before the point, the smallest subnormal needs d = 1074 to show
//              all of its digits.
//   +-inf      "Infinity", "-Infinity" (d plays no part)
//   NaN        "NaN", whatever its sign or payload
// No blanks anywhere.

// The number of characters of r written in the fixed-point format given by
// the format text fmt, which must be "(f0.d)" with d one or more decimal
// digits (leading zeros allowed) for a count that fits in an int. Fails
// through stop_error with a message starting "str_real_len:" when fmt is not
// of that form (kind bad_argument), and when the text would be longer than
// 2147483647 characters, d close to INT_MAX (kind text_overflow); in throw
// mode (gridkit/utils/error.hpp) that is a gridkit::error with the message as
// what(). Allocates nothing however large d is (only the message of a
// failure).
GRIDKIT_EXPORT int str_real_len(double r, std::string_view fmt);

// r with 6 digits after the point: str_real_n(r, 6) (2.5 gives "2.500000").
// Exactly str_real_len(r, "(f0.6)") characters. Allocates the result.
GRIDKIT_EXPORT std::string str_real(double r);

// r with n digits after the point, exactly str_real_len(r, "(f0.n)")
// characters. Fails through stop_error ("str_real_n: n >= 0 required",
// kind bad_argument) when n < 0, and as str_real_len does when the text
// would be longer than 2147483647 characters. Allocates the result; when
// that memory cannot be had (n in the hundreds of millions and more), ends
// the process with a diagnostic on standard error naming str_real_n and the
// size ("str_real_n: cannot obtain memory for a text of N characters"), exit
// status 2, or in throw mode throws gridkit::error of kind no_memory with
// that line as what().
GRIDKIT_EXPORT std::string str_real_n(double r, int n);

}  // namespace gridkit
