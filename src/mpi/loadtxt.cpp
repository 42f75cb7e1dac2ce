// A rank owns the lines that start in its byte range: it reads the byte
// before the range (does a line start at the range's first byte?), the range,
// and on past its end to the line-feed that ends its last line. The lines
// before it, for the line numbers of messages, and the rows before it come
// from prefix sums.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gridkit/mpi/collective_error.hpp"
#include "gridkit/mpi/matrix_text.hpp"
#include "gridkit/mpi/shared_output_file.hpp"
#include "gridkit/utils/whitechar.hpp"
#include "internal/mpi_reason.hpp"

namespace gridkit::mpi {

namespace {

constexpr MPI_Offset chunk = MPI_Offset{1} << 20;

using detail::mpi_reason;

// The open file and the first failure in reading it.
struct Source {
  MPI_File file = MPI_FILE_NULL;
  MPI_Offset size = 0;
  std::string error;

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

// The words of one line, each a value: their number, and the values into
// `values` when it is not null. Empty `why` on success.
std::size_t parse_line(const char* p, const char* end, std::vector<double>* values,
                       std::string& why) {
  std::size_t n = 0;
  char word[128];
  while (p < end) {
    while (p < end && whitechar(*p)) ++p;
    if (p == end) break;
    const char* const start = p;
    while (p < end && !whitechar(*p)) ++p;
    ++n;
    if (values == nullptr) continue;
    const auto length = static_cast<std::size_t>(p - start);
    bool ok = length < sizeof word;
    double v = 0;
    if (ok) {
      std::memcpy(word, start, length);
      word[length] = '\0';
      for (std::size_t k = 0; k < length; ++k) {
        if (word[k] == 'd' || word[k] == 'D') word[k] = 'E';
      }
      char* stop = nullptr;
      v = std::strtod(word, &stop);
      ok = stop == word + length;
    }
    if (!ok) {
      why = "'" + std::string(start, std::min<std::size_t>(length, 40)) + "' is not a number";
      return n;
    }
    values->push_back(v);
  }
  return n;
}

}  // namespace

RowBlock loadtxt(MPI_Comm comm, std::string_view filename) {
  const std::string name(filename);
  int rank = 0;
  int ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  Source src;
  const int rc = MPI_File_open(comm, name.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &src.file);
  if (rc != MPI_SUCCESS) {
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
  agree(comm, src.error);

  // The columns, from the first line.
  long long columns = 0;
  if (rank == 0) {
    std::string first;
    src.to_line_end(0, first, name);
    if (!first.empty() && first.back() == '\n') first.pop_back();
    std::string why;
    columns =
        static_cast<long long>(parse_line(first.data(), first.data() + first.size(), nullptr, why));
  }
  MPI_Bcast(&columns, 1, MPI_LONG_LONG, 0, comm);

  // This rank's lines: those starting in [lo, hi).
  const MPI_Offset lo = src.size / ranks * rank + std::min<MPI_Offset>(rank, src.size % ranks);
  const MPI_Offset hi = lo + src.size / ranks + (rank < src.size % ranks ? 1 : 0);
  std::string text;
  MPI_Offset begin = lo;  // the first line start at or after lo
  if (src.error.empty() && lo > 0 && lo < hi) {
    std::string before;
    src.read(lo - 1, lo, before, name);
    if (src.error.empty() && before[0] != '\n') {
      std::string skipped;
      begin = src.to_line_end(lo, skipped, name);
    }
  }
  if (src.error.empty() && begin < hi) {
    src.read(begin, hi, text, name);
    if (src.error.empty() && text.back() != '\n') src.to_line_end(hi, text, name);
  }
  if (lo >= hi || begin >= hi) text.clear();

  // Lines and rows before this rank's.
  long long lines = static_cast<long long>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;  // the file's last line, unended
  long long lines_before = 0;
  MPI_Exscan(&lines, &lines_before, 1, MPI_LONG_LONG, MPI_SUM, comm);
  if (rank == 0) lines_before = 0;

  std::vector<double> values;
  long long rows = 0;
  std::string why;
  if (columns > 0) {
    const char* p = text.data();
    const char* const end = p + text.size();
    for (long long line = 1; p < end && src.error.empty(); ++line) {
      const char* const nl = std::find(p, end, '\n');
      const std::size_t before = values.size();
      const std::size_t n = parse_line(p, nl, &values, why);
      if (why.empty() && n != 0 && static_cast<long long>(n) != columns) {
        why = std::to_string(columns) + " values expected, " + std::to_string(n) + " found";
      }
      if (!why.empty()) {
        src.error = "loadtxt: '" + name + "' line " + std::to_string(lines_before + line) + ": ";
        src.error += why;
        break;
      }
      rows += values.size() > before ? 1 : 0;
      p = nl == end ? end : nl + 1;
    }
  }
  agree(comm, src.error);

  RowBlock block;
  MPI_Exscan(&rows, &block.first_row, 1, MPI_LONG_LONG, MPI_SUM, comm);
  if (rank == 0) block.first_row = 0;
  MPI_Allreduce(&rows, &block.total_rows, 1, MPI_LONG_LONG, MPI_SUM, comm);
  if (columns == 0) {
    block.rows = RealMatrix(0, 0);
    block.total_rows = 0;
    block.first_row = 0;
    return block;
  }
  block.rows = RealMatrix(static_cast<int>(rows), static_cast<int>(columns));
  double* const d = block.rows.data();
  for (long long i = 0; i < rows; ++i) {
    for (long long j = 0; j < columns; ++j) {
      d[j * rows + i] = values[static_cast<std::size_t>(i * columns + j)];
    }
  }
  return block;
}

}  // namespace gridkit::mpi
