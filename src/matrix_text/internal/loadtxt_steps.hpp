// Internal to gridkit's matrix text reader: how loadtxt ends on a failed
// read. Not part of the public interface.
#pragma once

#include <string>

#include "matrix_text/internal/matrix_text_reader.hpp"

namespace gridkit::detail {

// Stops the program with the diagnostic that loadtxt documents for `r`, whose
// status is not ok; `name` is the file. Never returns.
[[noreturn]] void stop_on_failed_read(const MatrixTextRead& r, const std::string& name);

}  // namespace gridkit::detail
