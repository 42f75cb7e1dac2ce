// Internal: the steps of loadtxt that end the program on failure, exposed so
// that tests and benchmarks can drive them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gridkit/types.hpp"

namespace gridkit::detail {

struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// The whole content of the file `name` in one buffer. Stops the program with a
// diagnostic naming the file and the OS reason when it cannot be opened or
// read (a directory included).
FileBytes read_file_bytes(const std::string& name);

// Creates d as a rows x cols matrix for loadtxt, making the checks and giving
// the diagnostics that loadtxt documents (d already set, byte count overflow,
// counts beyond int, no memory). `name` is the file, for the diagnostics.
void create_loaded_matrix(std::int64_t rows, std::int64_t cols, RealMatrix& d,
                          const std::string& name);

// The fast path of loadtxt for a text wholly in the writer's layout: when d
// is unset, the text's size and first line give a shape (see
// matrix_text_layout_shape), and d can be had in that shape and filled by
// matrix_text_fill_layout, sets d to exactly what the general path would give
// and returns true. Otherwise returns false with d untouched and nothing kept,
// so that the general path runs and gives its own diagnostics.
bool read_in_layout(std::string_view text, RealMatrix& d);

}  // namespace gridkit::detail
