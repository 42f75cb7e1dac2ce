// Internal: the failures of routines that create their output array (arange,
// loadtxt). In stop mode both end the process with exit status 2; in throw
// mode both throw gridkit::error, what() led by the routine's name and
// without the location line.
#pragma once

#include <cstdint>
#include <string_view>

namespace gridkit::detail {

// The output argument `variable` was already set on entry: `location`, then
// "Attempting to allocate already allocated variable '<variable>'" (kind
// already_set; what() "<routine>: Attempting ...").
[[noreturn]] void already_allocated(std::string_view routine, std::string_view location,
                                    std::string_view variable);

// The storage of `bytes` bytes could not be had: `location`, the OS reason
// for a lack of memory, then "Error allocating <bytes> bytes" (kind
// no_memory; what() "<routine>: Error allocating <bytes> bytes: <reason>").
// In stop mode builds its text without the heap, which is what just failed.
[[noreturn]] void allocation_failed(std::string_view routine, std::string_view location,
                                    std::uint64_t bytes);

}  // namespace gridkit::detail
