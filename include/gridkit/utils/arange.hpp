// arange: the values of a stepped range, in a vector that it creates.
//
// Example:
//
//   gridkit::RealVector u;  // unset: arange creates it
//   gridkit::arange(1.0, 2.0, 0.25, u);  // 1, 1.25, 1.5, 1.75: 2 is excluded
#pragma once

#include "gridkit/export.hpp"
#include "gridkit/types.hpp"

namespace gridkit {

// Creates u with the values a, a + dx, a + 2 dx, ... stepping from a towards b,
// b itself excluded whenever b - a is a whole number of steps. The count is
// (b - a) / dx truncated toward zero; u(k) = a + dx * (k - 1) for k = 1 ...
// count. A count of 0 or below (b on the wrong side of a for the sign of dx)
// gives a set vector of 0 elements.
//
// Failures end the program in stop mode, checked in this order:
//  - (b - a) / dx not finite (a zero step, a NaN or infinite bound): stop_error
//    "arange: (b - a) / dx is not finite";
//  - its truncation outside the 32-bit integers: stop_error
//    "arange: (b - a) / dx does not fit in a 32-bit integer";
//  - u already set on entry: "At line 276 of file utils" and
//    "Attempting to allocate already allocated variable 'u'" on standard
//    error, exit status 2;
//  - the storage cannot be had: "In file 'utils', around line 277", the OS
//    reason and "Error allocating <count * 8> bytes" on standard error, exit
//    status 2.
// In throw mode (gridkit/utils/error.hpp) each throws gridkit::error
// instead: kind bad_argument with the stop_error message as what();
// already_set with "arange: Attempting to allocate already allocated
// variable 'u'"; no_memory with "arange: Error allocating <count * 8> bytes:
// <OS reason>". u is then as it was on entry.
// Allocates u, which the caller owns afterwards.
GRIDKIT_EXPORT void arange(double a, double b, double dx, RealVector& u);

}  // namespace gridkit
