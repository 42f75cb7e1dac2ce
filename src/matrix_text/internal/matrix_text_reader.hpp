// Internal to gridkit's matrix text reader: the parsing core of loadtxt. Not
// part of the public interface. It never stops the program: a text that is
// not a matrix, or a read that fails, is reported to the caller, which decides
// how to end (loadtxt) or what to check (tests, fuzzers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gridkit/types.hpp"
#include "gridkit/utils/error.hpp"

namespace gridkit::detail {

// Why a text is no matrix, under either rule set. The fields that do not
// apply to a kind are 0 (or empty). The kinds a read gives:
//   not_a_number     `text` is not a number (classic rules: also an empty value
//                    between commas); table rules: an empty field, `text` empty
//   ends_inside_row  classic rules: the text ended before row `row` had all its
//                    values
//   field_count      table rules: the row has `fields` fields, the first row
//                    (`first_line`) `first_fields`
//   bad_option       table rules: usecols names `column` (negative: from the
//                    end), beyond the first row's `first_fields`
//   nul_byte         classic rules: the text holds a NUL byte (the first one on
//                    `line`)
//   truncated        classic rules: the text is the writer's, cut inside its
//                    last line `line`
struct ReadError {
  error_kind kind = error_kind::not_a_number;
  std::int64_t line = 0;    // line (from 1) where the read failed
  std::int64_t row = 0;     // classic rules: the matrix row being read (from 1)
  std::int64_t column = 0;  // the matrix column (classic) or field (table) at fault, from 1
  std::int64_t fields = 0;
  std::int64_t first_fields = 0;
  std::int64_t first_line = 0;
  std::string text;               // the offending word, cut to max_error_text bytes
  std::uint64_t text_length = 0;  // the word's whole length
};

// Bytes of one line of the writer's layout for `cols` columns, line-feed
// included: a blank before each 25-character field, and the line-feed.
inline constexpr std::int64_t layout_line_bytes(std::int64_t cols) noexcept {
  return 26 * cols + 1;
}

inline constexpr std::size_t max_error_text = 40;

// What a read gave.
struct MatrixTextRead {
  enum class Status {
    ok,              // d holds the matrix
    read_failed,     // the input could not be read: os_error
    changed,         // the file changed while it was read (its size or time)
    already_set,     // d was set on entry
    count_overflow,  // rows x cols x 8 bytes beyond a signed 64-bit count
    beyond_int,      // rows or cols beyond the int range of RealMatrix
    no_memory,       // d's storage could not be had
    bad_text,        // a row could not be read: error
  };
  Status status = Status::ok;
  int os_error = 0;
  std::int64_t rows = 0;  // the shape the text gives (for every status but read_failed)
  std::int64_t cols = 0;
  ReadError error;
};

// Sizes the core works with, zero meaning its default. Tests and fuzzers make
// them small so that chunk and buffer boundaries fall everywhere; results do
// not depend on them.
struct MatrixTextTuning {
  std::size_t chunk_bytes = 0;   // a regular file is split into chunks of this size
  std::size_t buffer_bytes = 0;  // read buffer of each thread, at least min_buffer_bytes
};

inline constexpr std::size_t min_buffer_bytes = 256;

// Reads the matrix text at fd into d as loadtxt documents it: columns from the
// words of the first line, rows from successive one-value reads, then each row
// read from the next line on. Two kinds of damage fail the read as well:
//   nul_byte   the text holds a NUL byte anywhere: the line of the first one;
//   truncated  the text has at least two lines, every line but the last is
//              layout_line_bytes(cols) long with its line-feed (cols >= 1),
//              and the last one is shorter than that, without the line-feed:
//              a file of the writer's cut inside its last line.
// Of the read's own failure and these, the one on the earliest line is
// reported; on one line a NUL byte comes first, then the cut, then the read's
// own. A regular file is read from its start to the
// size it has on entry, in chunks on up to gridkit::thread_count() threads;
// any other input (pipe, device) once, sequentially, from where it stands to
// its end. Results, diagnostics included, are the same for every thread
// count and tuning.
//
// The checks come in this order: d set, count overflow, beyond int; then a
// shape that asks for more values than the input's bytes can hold (each value
// takes a character and a separator, the last one's separator may be the end)
// gives the bad_text of the first row that cannot be read, without creating
// d; then no_memory; then bad_text. d is left as it was unless the status is
// ok.
//
// Allocates d's storage and, per thread, a read buffer and a small block of
// rows. A non-seekable input can be read only once, so its rows are held
// until its shape is known and then copied into d: about twice d at the end.
// Its first line is not held whole while its words are counted: its values
// are, unless it has more values than words (commas between them).
MatrixTextRead read_matrix_text(int fd, RealMatrix& d, const MatrixTextTuning& tuning = {});

struct Input;
// The same for an input described already (a text in memory, say).
MatrixTextRead read_matrix_text(const Input& in, RealMatrix& d,
                                const MatrixTextTuning& tuning = {});

// The checks made before a rows x cols result is created, in the order above:
// ok when none applies.
MatrixTextRead::Status shape_status(const RealMatrix& d, std::int64_t rows,
                                    std::int64_t cols) noexcept;

// Creates m, unset on entry, with a shape that passed shape_status: ok, or
// no_memory when the storage cannot be had (m then stays unset).
MatrixTextRead::Status create_matrix(RealMatrix& m, std::int64_t rows, std::int64_t cols) noexcept;

}  // namespace gridkit::detail
