// Internal to gridkit's matrix text reader: how loadtxt ends on a failed
// read. Not part of the public interface.
#pragma once

#include <string>

#include "matrix_text/internal/matrix_text_reader.hpp"

namespace gridkit::detail {

// The file `name` opened for reading: its descriptor. A name that holds a NUL
// byte, or a file that cannot be opened, stops the program with loadtxt's
// "cannot open" diagnostic. Never returns a failure.
int open_for_loadtxt(const std::string& name);

// Stops the program with the diagnostic that loadtxt documents for `r`, whose
// status is not ok; `name` is the file. Never returns.
[[noreturn]] void stop_on_failed_read(const MatrixTextRead& r, const std::string& name);

}  // namespace gridkit::detail
