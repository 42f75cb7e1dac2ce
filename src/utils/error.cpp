#include "gridkit/utils/error.hpp"

#include <atomic>

namespace gridkit {
namespace {

// Read on every failure, from whichever thread fails; nothing else is ordered
// by it, so relaxed order is enough.
std::atomic<failure_mode> mode{failure_mode::stop};

}  // namespace

error::error(error_kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}

// Out of line, so that the class's type information lives in the library and
// a shared gridkit's callers catch the one type.
error::~error() = default;

failure_mode set_failure_mode(failure_mode m) noexcept {
  return mode.exchange(m, std::memory_order_relaxed);
}

failure_mode get_failure_mode() noexcept { return mode.load(std::memory_order_relaxed); }

}  // namespace gridkit
