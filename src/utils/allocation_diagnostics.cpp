/*
 * Formats allocation failures in fixed stack buffers and passes them to fatal_diagnostic, so that
 * composing the text needs no heap.
 */
#include "utils/internal/allocation_diagnostics.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "gridkit/utils/stop_error.hpp"

namespace gridkit::detail {

void already_allocated(std::string_view location, std::string_view variable) {
  // The fixed wording takes 52 characters, so snprintf cuts a message whose variable name exceeds
  // 75.
  char message[128];
  // The precision bounds the read, as a string_view need not end in NUL.
  std::snprintf(message, sizeof message, "Attempting to allocate already allocated variable '%.*s'",
                static_cast<int>(variable.size()), variable.data());
  fatal_diagnostic({location, message});
}

void allocation_failed(std::string_view location, std::uint64_t bytes) {
  char reason[96];
  std::snprintf(reason, sizeof reason, "Operating system error: %s", std::strerror(ENOMEM));
  char message[64];
  std::snprintf(message, sizeof message, "Error allocating %" PRIu64 " bytes", bytes);
  fatal_diagnostic({location, reason, message});
}

}  // namespace gridkit::detail
