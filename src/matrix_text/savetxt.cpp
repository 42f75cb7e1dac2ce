#include "gridkit/matrix_text/savetxt.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gridkit/utils/output_file.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "matrix_text/internal/field_cache.hpp"
#include "matrix_text/internal/save_options.hpp"
#include "matrix_text/internal/savetxt.hpp"
#include "utils/internal/stop_error.hpp"
#include "utils/internal/file_name.hpp"
#include "utils/internal/parallel.hpp"

// How the text is made: it is cut into blocks of whole fields in file order.
// Threads format blocks into a ring of buffers (two per thread and a few
// more), each block's values first gathered column by column from the
// column-major matrix, and the calling thread writes the blocks in order with
// write(2), formatting one itself whenever the next is not ready yet; more
// threads are started only while formatting lags behind the writing
// (ordered_pipeline). One thread writing keeps the file system's per-file
// lock uncontended (several threads writing into one file at once were
// measured slower than one), the stream is the same for a regular file, a
// pipe or a device, and memory stays at a few blocks per thread, whatever the
// matrix. A matrix of one block is written on the calling thread alone.
//
// The file is an OutputFile: complete or untouched for a regular file,
// written in order for a FIFO or a device.

namespace gridkit {
namespace {

// The rows as a sequence of units in file order: a field with what comes
// before it (the line's blank or the delimiter) and the line-feed after it
// when it ends its row, or for a matrix without columns an empty line.
// Blocks are runs of whole units.
class Blocks {
 public:
  Blocks(const RealMatrix& d, std::size_t block, const SaveOptions& options)
      : rows_(static_cast<std::size_t>(d.rows())),
        cols_(static_cast<std::size_t>(d.cols())),
        data_(d.data()),
        units_(cols_ > 0 ? rows_ * cols_ : rows_),
        // A short text is one block of its own length.
        block_(std::clamp<std::size_t>(block, 1, std::max<std::size_t>(units_, 1))),
        delimiter_(options.delimiter),
        shortest_(options.shortest) {}

  [[nodiscard]] std::size_t count() const noexcept { return (units_ + block_ - 1) / block_; }
  [[nodiscard]] std::size_t block_fields() const noexcept { return block_; }

  // Room one block needs: every unit at most a blank or the delimiter, a
  // field and a line-feed, and what the cache may write past the last field.
  [[nodiscard]] std::size_t buffer_size() const noexcept {
    return block_ * (field_width + std::max<std::size_t>(delimiter_.size(), 1) + 1) +
           detail::FieldCache::entry_text;
  }

  // Writes block k into out, its values gathered into vals (room for a
  // block's fields) on the way; returns its length.
  std::size_t format(std::size_t k, detail::FieldCache& cache, double* vals,
                     char* out) const noexcept {
    const std::size_t first = k * block_;
    const std::size_t end = std::min(units_, first + block_);
    if (cols_ == 0) {
      std::memset(out, '\n', end - first);
      return end - first;
    }
    gather(first, end, vals);
    std::size_t j = first % cols_;
    char* p = out;
    for (std::size_t u = 0; u < end - first; ++u) {
      if (j == 0) {
        if (!shortest_) *p++ = ' ';
      } else if (delimiter_.size() == 1) {
        *p++ = delimiter_[0];
      } else {
        std::memcpy(p, delimiter_.data(), delimiter_.size());
        p += delimiter_.size();
      }
      if (shortest_) {
        p += detail::shortest_field(vals[u], p);
      } else {
        cache.put(vals[u], p);
        p += field_width;
      }
      if (++j == cols_) {
        *p++ = '\n';
        j = 0;
      }
    }
    return static_cast<std::size_t>(p - out);
  }

 private:
  // The values of units [first, end) in file order. Rows that the range
  // holds whole are read column by column, each column's run of rows in one
  // sweep of the column-major storage, instead of one element per column and
  // row with a stride of a whole column between them.
  void gather(std::size_t first, std::size_t end, double* v) const noexcept {
    std::size_t i = first / cols_;
    std::size_t j = first % cols_;
    const std::size_t last_row = end / cols_;  // the row holding `end`, if any
    const std::size_t last_cols = end % cols_;
    if (j != 0 || i == last_row) {
      // The range starts inside a row, or lies within one.
      const std::size_t stop = i == last_row ? last_cols : cols_;
      for (; j < stop; ++j) *v++ = data_[j * rows_ + i];
      if (i == last_row) return;
      ++i;
    }
    const std::size_t whole = last_row - i;
    for (std::size_t c = 0; c < cols_; ++c) {
      const double* column = data_ + c * rows_ + i;
      for (std::size_t r = 0; r < whole; ++r) v[r * cols_ + c] = column[r];
    }
    v += whole * cols_;
    for (std::size_t c = 0; c < last_cols; ++c) *v++ = data_[c * rows_ + last_row];
  }

  std::size_t rows_;
  std::size_t cols_;
  const double* data_;
  std::size_t units_;
  std::size_t block_;
  std::string_view delimiter_;
  bool shortest_;
};

}  // namespace

namespace detail {

void savetxt_blocks(std::string_view filename, const RealMatrix& d, std::size_t block_fields,
                    int threads, const SaveOptions& options, std::string_view who) {
  const std::string name(filename);
  try {
    const Blocks blocks(d, block_fields, options);
    const std::string header = comment_block(options.header, options.comments);
    const std::string footer = comment_block(options.footer, options.comments);
    const std::size_t workers =
        std::clamp<std::size_t>(blocks.count(), 1, static_cast<std::size_t>(std::max(threads, 1)));
    const std::size_t slots = std::min(blocks.count(), 2 * workers + 4);
    // All memory is taken before any file is touched.
    std::vector<std::unique_ptr<char[]>> text(slots);
    for (auto& t : text) t = std::make_unique_for_overwrite<char[]>(blocks.buffer_size());
    std::vector<std::size_t> length(slots);
    std::vector<detail::FieldCache> caches(workers);
    std::vector<std::unique_ptr<double[]>> values(workers);
    for (auto& v : values) v = std::make_unique_for_overwrite<double[]>(blocks.block_fields());
    // The object throws the file's failures as text_file_error under the
    // call's name, and removes its temporary when an error leaves this block.
    OutputFile out(who, name, OutputOptions{.sync = options.sync});
    auto write = [&](const char* p, std::size_t n) {
      if (const int err = out.write(p, n)) out.fail(err);
    };
    write(header.data(), header.size());
    detail::ordered_pipeline(
        blocks.count(), static_cast<int>(workers), slots,
        [&](int w, std::size_t slot, std::size_t k) {
          const auto worker = static_cast<std::size_t>(w);
          length[slot] = blocks.format(k, caches[worker], values[worker].get(), text[slot].get());
        },
        [&](std::size_t slot, std::size_t) { write(text[slot].get(), length[slot]); });
    write(footer.data(), footer.size());
    out.commit();
  } catch (const std::bad_alloc&) {
    throw text_file_error(
        error_kind::no_memory, who,
        "cannot allocate an output buffer for '" + escaped(name) + "': " + std::strerror(ENOMEM),
        name, 0, 0, {}, std::error_code(ENOMEM, std::system_category()));
  }
}

}  // namespace detail

void savetxt(std::string_view filename, const RealMatrix& d) {
  try {
    detail::savetxt_blocks(detail::file_name(filename), d, detail::savetxt_block_fields,
                           thread_count(), {}, "savetxt");
  } catch (const text_file_error& e) {
    detail::rethrow_or_exit(e);
  }
}

void savetxt(std::string_view filename, const RealMatrix& d, const SaveOptions& options) {
  try {
    detail::savetxt_blocks(detail::file_name(filename), d, detail::savetxt_block_fields,
                           thread_count(), options, "savetxt");
  } catch (const text_file_error& e) {
    detail::rethrow_or_exit(e);
  }
}

}  // namespace gridkit
