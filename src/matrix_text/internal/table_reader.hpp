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

// Why a table could not be read.
struct TableError {
  enum class Kind {
    bad_value,    // field `column` is not a number: `text`
    empty_field,  // field `column` is empty
    field_count,  // the row has `fields` fields, the first row (`first_line`) `first_fields`
    no_column,    // usecols names `column`, beyond the first row's `first_fields`
  };
  Kind kind = Kind::bad_value;
  std::int64_t line = 0;    // line (from 1) of the faulty row
  std::int64_t column = 0;  // field number (from 1)
  std::int64_t fields = 0;
  std::int64_t first_fields = 0;
  std::int64_t first_line = 0;
  std::string text;               // the field, cut to max_error_text bytes
  std::uint64_t text_length = 0;  // the field's whole length
};

// What a table read gave. `status` is one of MatrixTextRead's, bad_text
// meaning `error`; rows and cols are the shape, when it came that far.
struct TableRead {
  MatrixTextRead::Status status = MatrixTextRead::Status::ok;
  int os_error = 0;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  TableError error;
};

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
// row is reported when it is read, before the shape checks. d is left as it
// was unless the status is ok.
TableRead read_table(int fd, RealMatrix& d, const LoadOptions& o,
                     const MatrixTextTuning& tuning = {});

// The same for an input described already (a text in memory, say).
TableRead read_table(const Input& in, RealMatrix& d, const LoadOptions& o,
                     const MatrixTextTuning& tuning = {});

}  // namespace gridkit::detail
