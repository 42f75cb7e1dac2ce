// Internal: the diagnostics of routines that create their output array
// (arange, loadtxt). Both end the program with exit status 2.
#pragma once

#include <cstdint>
#include <string_view>

namespace gridkit::detail {

// The output argument `variable` was already set on entry: `location`, then
// "Attempting to allocate already allocated variable '<variable>'".
[[noreturn]] void already_allocated(std::string_view location, std::string_view variable);

// The storage of `bytes` bytes could not be had: `location`, the OS reason
// for a lack of memory, then "Error allocating <bytes> bytes". Builds its text
// without the heap, which is what just failed.
[[noreturn]] void allocation_failed(std::string_view location, std::uint64_t bytes);

}  // namespace gridkit::detail
