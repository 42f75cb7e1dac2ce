// Reading the fractal's matrix in either of fractal's formats.
#pragma once

#include <string>

#include "gridkit/types.hpp"

namespace fractal_png {

// The matrix in the file `path`: a .npy file (one that begins with the
// magic bytes "\x93NUMPY") by gridkit::read_npy, any other by
// gridkit::read_matrix. Only a regular file is looked into before it is
// read; anything else (a FIFO, whose bytes a look would take) is read as
// text. Throws gridkit::text_file_error as those readers do.
gridkit::RealMatrix read_values(const std::string& path);

}  // namespace fractal_png
