/*
 * Turns the two ways of failing to create an output array into a diagnostic and does not return.
 * Both entry points hand fail_as two renderings of one failure: the pieces of the exception text
 * and the lines for stop mode. The failure mode, read at that moment, picks which is used.
 */
#include "utils/internal/allocation_diagnostics.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "gridkit/utils/error.hpp"
#include "gridkit/utils/stop_error.hpp"

// The texts are made in fixed buffers: in stop mode nothing is taken from the
// heap, which may be what just failed.

namespace gridkit::detail {
namespace {

[[noreturn]] void fail_as(error_kind kind, std::string_view routine, std::string_view message,
                          std::string_view reason, std::initializer_list<std::string_view> lines) {
  if (get_failure_mode() == failure_mode::throw_error) {
    std::string what(routine);
    what += ": ";
    what += message;
    if (!reason.empty()) {
      what += ": ";
      what += reason;
    }
    throw error(kind, what);
  }
  fatal_diagnostic(lines, kind);
}

}  // namespace

void already_allocated(std::string_view routine, std::string_view location,
                       std::string_view variable) {
  char message[128];
  // The fixed text takes 52 bytes, so snprintf cuts a name longer than 75 bytes, closing quote
  // included, instead of overrunning. The precision bounds the read, as a string_view need not end
  // in NUL.
  std::snprintf(message, sizeof message, "Attempting to allocate already allocated variable '%.*s'",
                static_cast<int>(variable.size()), variable.data());
  fail_as(error_kind::already_set, routine, message, {}, {location, message});
}

void allocation_failed(std::string_view routine, std::string_view location, std::uint64_t bytes) {
  char reason[96];
  std::snprintf(reason, sizeof reason, "Operating system error: %s", std::strerror(ENOMEM));
  char message[64];
  std::snprintf(message, sizeof message, "Error allocating %" PRIu64 " bytes", bytes);
  fail_as(error_kind::no_memory, routine, message, std::strerror(ENOMEM),
          {location, reason, message});
}

}  // namespace gridkit::detail
