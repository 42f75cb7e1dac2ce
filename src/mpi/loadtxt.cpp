// A rank owns the lines that start in its byte range: it reads the byte
// before the range (does a line start at the range's first byte?), the range,
// and on past its end to the line-feed that ends its last line. parse_matrix
// reads those lines, after a line of zeros that holds every row to the file's
// column count; the lines before the rank, for the line numbers of messages,
// and the rows before it come from prefix sums.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "gridkit/matrix_text/read_matrix.hpp"
#include "gridkit/mpi/collective_error.hpp"
#include "gridkit/mpi/matrix_text.hpp"
#include "gridkit/mpi/shared_output_file.hpp"
#include "internal/mpi_reason.hpp"
#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/row_fields.hpp"
#include "utils/internal/stop_error.hpp"

namespace gridkit::mpi {

namespace {

constexpr MPI_Offset chunk = MPI_Offset{1} << 20;

using detail::mpi_reason;
using gridkit::detail::byte_order_mark;

// The open file and the first failure in reading it.
struct Source {
  MPI_File file = MPI_FILE_NULL;
  MPI_Offset size = 0;
  std::string error;
  error_kind kind = error_kind::cannot_read;  // of the failure in `error`

  // Appends the bytes [from, to) to `out`; false after a failure.
  bool read(MPI_Offset from, MPI_Offset to, std::string& out, const std::string& name) {
    while (from < to) {
      const int piece = static_cast<int>(std::min(to - from, chunk));
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(piece));
      MPI_Status status;
      const int rc = MPI_File_read_at(file, from, out.data() + at, piece, MPI_BYTE, &status);
      int count = 0;
      if (rc == MPI_SUCCESS) MPI_Get_count(&status, MPI_BYTE, &count);
      if (rc != MPI_SUCCESS || count != piece) {
        error = "loadtxt: cannot read '" + name +
                "': " + (rc != MPI_SUCCESS ? mpi_reason(rc) : std::string(std::strerror(EIO)));
        kind = error_kind::cannot_read;
        return false;
      }
      from += piece;
    }
    return true;
  }

  // Reads on from `from` to the end of the line there (its line-feed
  // included) or of the file; returns the offset after it.
  MPI_Offset to_line_end(MPI_Offset from, std::string& out, const std::string& name) {
    while (from < size) {
      const std::size_t at = out.size();
      const MPI_Offset to = std::min(size, from + chunk / 16);
      if (!read(from, to, out, name)) return size;
      const std::size_t nl = out.find('\n', at);
      if (nl != std::string::npos) {
        const MPI_Offset end = from + static_cast<MPI_Offset>(nl - at) + 1;
        out.resize(nl + 1);
        return end;
      }
      from = to;
    }
    return size;
  }
};

// text_file_error::text() keeps at most this many bytes of a value.
constexpr std::size_t shown_bytes = 40;

std::string no_memory(const std::string& name) {
  return "loadtxt: cannot read '" + name + "': " + std::strerror(ENOMEM);
}

// What the file is on a rank: its size and modification time. A file that
// changes as the ranks read it, or differs between them, changes these.
struct Stamp {
  long long size = -1;
  long long time_ns = -1;
};

// The file's stamp on this rank; its error when it cannot be had or is no
// regular file (a FIFO would block the open, a device has no end).
std::string stamp_of(const std::string& path, const std::string& name, Stamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return "loadtxt: cannot open '" + name + "': " + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "loadtxt: cannot read '" + name + "': " + std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return "loadtxt: cannot read '" + name +
           "': no regular file (the ranks read their parts of it at offsets)";
  }
  stamp.size = st.st_size;
  stamp.time_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return {};
}

std::string changed(const std::string& name) {
  return "loadtxt: cannot read '" + name + "': the file changed while it was read";
}

// Collective: true on every rank when any rank's stamp of the file now is not
// rank 0's `first` (taken before the read, and sent to every rank).
bool changed_on_any_rank(MPI_Comm comm, const std::string& path, const Stamp& first) {
  Stamp now;
  const std::string problem = stamp_of(path, {}, now);
  int differs = !problem.empty() || now.size != first.size || now.time_ns != first.time_ns ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &differs, 1, MPI_INT, MPI_MAX, comm);
  return differs != 0;
}

// Runs `step`, one rank's own work between collective calls, turning a lack
// of memory into the rank's failure: a rank that threw would leave the others
// waiting.
template <class Step>
void guarded(Source& src, const std::string& name, Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    if (src.error.empty()) {
      src.error = no_memory(name);
      src.kind = error_kind::no_memory;
    }
  }
}

// The values of `line` (no line-feed) as parse_matrix splits a row: runs of
// characters other than blank and tab, a final carriage return dropped.
long long field_count(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return gridkit::detail::count_fields(line.data(), line.data() + line.size(), '\0');
}

// Line `number` (from 1) of `text`, without its line-feed.
std::string_view line_of(std::string_view text, std::int64_t number) {
  std::size_t at = 0;
  for (std::int64_t k = 1; k < number && at < text.size(); ++k) {
    const std::size_t nl = text.find('\n', at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return text.substr(at, std::min(text.find('\n', at), text.size()) - at);
}

// The number of values on the file's first line (rank 0).
long long first_line_columns(Source& src, const std::string& name) {
  std::string first;
  src.to_line_end(0, first, name);
  std::string_view line(first);
  if (line.substr(0, byte_order_mark.size()) == byte_order_mark) {
    line.remove_prefix(byte_order_mark.size());
  }
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return field_count(line);
}

// The rank's text: a line of `columns` zeros, then the file's lines that
// start in the rank's byte range (a byte-order mark that starts the file
// dropped). The zeros make the file's column count the one parse_matrix
// holds every row to, so that the rank's first faulty line is found as in
// the whole file.
std::string rank_text(Source& src, int rank, int ranks, long long columns,
                      const std::string& name) {
  const MPI_Offset lo = src.size / ranks * rank + std::min<MPI_Offset>(rank, src.size % ranks);
  const MPI_Offset hi = lo + src.size / ranks + (rank < src.size % ranks ? 1 : 0);
  std::string text(static_cast<std::size_t>(2 * columns), '0');
  for (std::size_t k = 1; k < text.size(); k += 2) text[k] = ' ';
  text.back() = '\n';
  const std::size_t head = text.size();
  MPI_Offset begin = lo;  // the first line start at or after lo
  if (lo > 0 && lo < hi) {
    std::string before;
    if (src.read(lo - 1, lo, before, name) && before[0] != '\n') {
      std::string skipped;
      begin = src.to_line_end(lo, skipped, name);
    }
  }
  if (src.error.empty() && begin < hi && src.read(begin, hi, text, name) && text.back() != '\n') {
    src.to_line_end(hi, text, name);
  }
  if (rank == 0 && text.compare(head, byte_order_mark.size(), byte_order_mark) == 0) {
    text.erase(head, byte_order_mark.size());
  }
  return text;
}

// The message of parse_matrix's failure `e` on the rank's text, whose first
// line is the zeros before the file's lines after `lines_before`.
std::string failure(const text_file_error& e, std::string_view text, long long columns,
                    long long lines_before, int rank, const std::string& name) {
  using Kind = text_file_error::Kind;
  const std::string at =
      "loadtxt: '" + name + "' line " + std::to_string(lines_before + e.line() - 1) + ": ";
  switch (e.kind()) {
    case Kind::not_a_number: {
      std::string m = at + "cannot read '" + e.text() + "'";
      if (e.text_length() > shown_bytes) m += "... (" + std::to_string(e.text_length()) + " bytes)";
      return m + " as a number (value " + std::to_string(e.column()) + ")";
    }
    case Kind::field_count:
      return at + std::to_string(columns) + " values expected, " +
             std::to_string(field_count(line_of(text, e.line()))) + " found";
    case Kind::no_memory:
      return no_memory(name);
    case Kind::shape_too_large:
      return "loadtxt: '" + name + "': the rows of rank " + std::to_string(rank) +
             " do not fit a matrix";
    default:  // no other failure comes from parse_matrix with default options
      return "loadtxt: '" + name + "': " + e.message();
  }
}

}  // namespace

RowBlock loadtxt(MPI_Comm comm, std::string_view filename) {
  const std::string path(filename);
  const std::string name = gridkit::detail::escaped(path);  // as the messages show it
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  Source src;
  Stamp first;  // rank 0's, before the read
  if (path.find('\0') != std::string::npos) {
    // The C library would see the name cut, naming another file.
    src.error = "loadtxt: cannot open '" + name + "': the file name holds a NUL byte";
  } else {
    src.error = stamp_of(path, name, first);
  }
  agree(comm, src.error, src.kind);
  // Every rank must see the file rank 0 sees, as it is now.
  long long sent[2] = {first.size, first.time_ns};
  MPI_Bcast(sent, 2, MPI_LONG_LONG, 0, comm);
  if (sent[0] != first.size || sent[1] != first.time_ns) src.error = changed(name);
  first = {sent[0], sent[1]};
  agree(comm, src.error, src.kind);
  if (const int rc =
          MPI_File_open(comm, path.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &src.file);
      rc != MPI_SUCCESS) {
    src.file = MPI_FILE_NULL;
    src.error = "loadtxt: cannot open '" + name + "': " + mpi_reason(rc);
  } else if (MPI_File_get_size(src.file, &src.size) != MPI_SUCCESS) {
    src.error = "loadtxt: cannot read '" + name + "': " + std::strerror(EIO);
  }
  struct Closer {
    Source& s;
    ~Closer() {
      if (s.file != MPI_FILE_NULL) MPI_File_close(&s.file);
    }
  } closer{src};
  agree(comm, src.error, src.kind);
  // After the reads, the file must still be what it was: whatever the read
  // found, a change is the failure reported.
  const auto unchanged = [&] {
    if (changed_on_any_rank(comm, path, first)) {
      src.error = changed(name);
      src.kind = error_kind::cannot_read;
    }
  };

  long long columns = 0;
  if (rank == 0) {
    guarded(src, name, [&] { columns = first_line_columns(src, name); });
    if (columns > INT_MAX) {
      src.error = "loadtxt: '" + name + "' line 1: " + std::to_string(columns) +
                  " values, more columns than a matrix holds";
      src.kind = error_kind::shape_too_large;
      columns = 0;
    }
  }
  MPI_Bcast(&columns, 1, MPI_LONG_LONG, 0, comm);
  if (columns == 0) {
    unchanged();
    agree(comm, src.error, src.kind);
    RowBlock none;
    none.rows = RealMatrix(0, 0);
    return none;
  }

  std::string text;
  long long lines = 0;  // the file's lines in text
  guarded(src, name, [&] {
    text = rank_text(src, rank, ranks, columns, name);
    const std::string_view own =
        std::string_view(text).substr(static_cast<std::size_t>(2 * columns));
    lines = static_cast<long long>(std::count(own.begin(), own.end(), '\n'));
    if (!own.empty() && own.back() != '\n') ++lines;  // the file's last line, unended
  });
  long long lines_before = 0;
  MPI_Exscan(&lines, &lines_before, 1, MPI_LONG_LONG, MPI_SUM, comm);
  if (rank == 0) lines_before = 0;

  RealMatrix parsed;
  if (src.error.empty() && lines > 0) {
    guarded(src, name, [&] {
      try {
        parsed = parse_matrix(text, LoadOptions{});
      } catch (const text_file_error& e) {
        src.error = failure(e, text, columns, lines_before, rank, name);
        src.kind = e.kind();
      }
    });
  }
  text = std::string();
  unchanged();

  // parsed holds the line of zeros, then the rank's rows.
  long long rows = parsed.rows() > 0 ? parsed.rows() - 1 : 0;
  RowBlock block;
  guarded(src, name,
          [&] { block.rows = RealMatrix(static_cast<int>(rows), static_cast<int>(columns)); });
  agree(comm, src.error, src.kind);
  for (long long j = 0; j < columns && rows > 0; ++j) {
    std::copy_n(parsed.data() + j * (rows + 1) + 1, rows, block.rows.data() + j * rows);
  }
  MPI_Exscan(&rows, &block.first_row, 1, MPI_LONG_LONG, MPI_SUM, comm);
  if (rank == 0) block.first_row = 0;
  MPI_Allreduce(&rows, &block.total_rows, 1, MPI_LONG_LONG, MPI_SUM, comm);
  return block;
}

}  // namespace gridkit::mpi
