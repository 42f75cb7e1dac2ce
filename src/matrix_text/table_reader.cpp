/*
 * Checks the options of a table read and runs the read, pairing a TableFormat with the read_text
 * driver; neither read_table overload calls check_load_options itself.
 */
#include "matrix_text/internal/table_reader.hpp"

#include <string>

#include "matrix_text/internal/chunked_reader.hpp"
#include "matrix_text/internal/table_format.hpp"

namespace gridkit::detail {

// Returns the message for the first rule broken, or an empty string when the options pass.
std::string check_load_options(const LoadOptions& o) {
  if (o.delimiter == '\n' || o.delimiter == '\r') return "the delimiter cannot be a line end";
  if (o.comments.find_first_of("\r\n") != std::string::npos) {
    return "the comments marker cannot hold a line end";
  }
  if (o.skiprows < 0) return "skiprows is " + std::to_string(o.skiprows) + "; it must be 0 or more";
  if (o.max_rows < -1) {
    return "max_rows is " + std::to_string(o.max_rows) + "; it must be -1 (all) or 0 or more";
  }
  for (const int u : o.usecols) {
    // read_stream indexes by u - 1, so 0 would wrap to a huge index.
    if (u == 0) {
      return "usecols holds 0; columns are numbered from 1, or from -1 at the end";
    }
  }
  return {};
}

MatrixTextRead read_table(int fd, RealMatrix& d, const LoadOptions& o,
                          const MatrixTextTuning& tuning) {
  return read_descriptor(fd, [&](const Input& in) { return read_table(in, d, o, tuning); });
}

MatrixTextRead read_table(const Input& in, RealMatrix& d, const LoadOptions& o,
                          const MatrixTextTuning& tuning) {
  // Made afresh for each read, since begin stores the field count and picked columns in it for
  // count and fill.
  TableFormat format(o);
  return read_text(in, d, format, tuning);
}

}  // namespace gridkit::detail
