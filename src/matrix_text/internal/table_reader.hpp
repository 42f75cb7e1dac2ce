// Internal to gridkit's matrix text reader: the parsing core of the loadtxt
// overload that takes LoadOptions. Not part of the public interface. It never
// stops the program: a faulty table is reported to the caller.
#pragma once

#include <cstdint>
#include <string>

#include "gridkit/matrix_text/loadtxt.hpp"
#include "gridkit/types.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"

namespace gridkit::detail {

// Empty when `o` is in range; otherwise what is wrong with it, as a phrase
// naming the option ("skiprows is -1; it must be 0 or more").
std::string check_load_options(const LoadOptions& o);

// Reads the table at fd into d as the LoadOptions overload of loadtxt
// documents it, `o` having passed check_load_options. A regular file is read
// from its start to the size it has on entry, in chunks on up to
// gridkit::thread_count() threads; any other input once, sequentially.
// Results, diagnostics included, are the same for every thread count and
// tuning. The checks come in this order: d set; the input cannot be read; a
// usecols number beyond the first row; count overflow and beyond int;
// no_memory; the first faulty row. On a non-seekable input the first faulty
// row is reported when it is read, before the shape checks. A regular file
// that changed while it was read gives status changed. d is left as it was
// unless the status is ok.
MatrixTextRead read_table(int fd, RealMatrix& d, const LoadOptions& o,
                          const MatrixTextTuning& tuning = {});

// The same for an input described already (a text in memory, say).
MatrixTextRead read_table(const Input& in, RealMatrix& d, const LoadOptions& o,
                          const MatrixTextTuning& tuning = {});

}  // namespace gridkit::detail
