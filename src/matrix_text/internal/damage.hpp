// Internal to gridkit's matrix text reader: the damage that makes a text no
// matrix whatever its values (a NUL byte, a cut last line of the writer's
// layout), found in a regular file, and which fault a read reports. Not part
// of the public interface.
#pragma once

#include <cstdint>
#include <optional>

#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/window.hpp"

namespace gridkit::detail {

// The error of a NUL byte on `line`.
ReadError nul_error(std::int64_t line);

// The fault a read of a whole text reports, from the read's own failure
// (`read`, none when it went through), the line of a NUL byte beyond what the
// read examined (`nul_line`, 0 for none; looked for only when the read went
// through) and the last line when it is cut (`cut_line`, 0 for none):
//   - a read that went through: the NUL byte, else the cut, else none;
//   - a failed read: the cut when it is on the failure's line or before it
//     (only the last line is cut, so: on the failure's line) and the failure
//     is no NUL byte, else the read's own failure.
// The read examines its text in order, so a failure it found comes before
// any NUL byte beyond it; on one line a NUL byte comes first, then the cut,
// then the read's own failure. Pure.
std::optional<ReadError> first_fault(std::optional<ReadError> read, std::int64_t nul_line,
                                     std::int64_t cut_line);

// The line of a regular file that holds offset `at` (from 1).
std::int64_t line_at(Window& w, std::uint64_t at);

// The line of the first NUL byte of a regular file at or after `from`; 0 for
// none. Reads up to that byte, nothing when `from` is the end.
std::int64_t nul_line_from(Window& w, std::uint64_t from);

// The last line of a regular file when the file is one of the writer's for
// `cols` columns cut inside its last line: at least two lines, every line
// but the last layout_line_bytes(cols) long with its line-feed, the last one
// shorter without it. Else 0. Reads one byte of a file that ends in a
// line-feed, nothing of most others.
std::int64_t cut_line(Window& w, const Input& in, std::int64_t cols);

}  // namespace gridkit::detail
