#include "gridkit/matrix_text/savetxt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gridkit/utils/stop_error.hpp"
#include "gridkit/utils/thread_count.hpp"
#include "matrix_text/internal/field_cache.hpp"
#include "matrix_text/internal/save_layout.hpp"
#include "matrix_text/internal/savetxt_blocks.hpp"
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
// A regular file, or a name that does not exist yet, is written to a new
// temporary file in the same directory, which is renamed over the name once
// it is complete and closed. Any failure removes the temporary, so the name
// keeps its earlier file (or none); only a writable file in a directory that
// may not be written is written in place. A symbolic link is followed to the file it
// names, so the link itself stays. Anything else (a FIFO, a device) is opened
// under the given name and written directly.

namespace gridkit {
namespace {

[[noreturn]] void fail(const char* what, const std::string& name, int err) {
  const std::string line =
      std::string("savetxt: ") + what + " '" + name + "': " + std::strerror(err);
  fatal_diagnostic({line});
}

// A failed system call while writing, reported once every thread has stopped.
struct Failure {
  const char* what;
  int err;
};

// The path that `name` finally names once symbolic links are followed. A link
// loop or an unreadable link is left for open() to report.
std::string follow_links(const std::string& name) {
  std::string path = name;
  std::string target(PATH_MAX, '\0');
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) == target.size()) return path;
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next.front() != '/') next.insert(0, path.substr(0, path.rfind('/') + 1));
    path = std::move(next);
  }
  return path;
}

// A name for a temporary beside `path` that is unlikely to exist; creation
// with O_EXCL settles it.
std::string temporary_name(const std::string& path) {
  static std::atomic<std::uint64_t> calls{0};
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::uint64_t h =
      static_cast<std::uint64_t>(::getpid()) << 32 ^ calls.fetch_add(1, std::memory_order_relaxed) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  h *= 0x9E3779B97F4A7C15u;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(h >> 16));
  // Short enough for any NAME_MAX of 255 bytes.
  return path.substr(0, base) + "." + path.substr(base, 200) + suffix;
}

// The file being written: a temporary that replaces the target when
// finished, or the target itself when it is no regular file.
class Output {
 public:
  explicit Output(const std::string& name) : name_(name) {}

  void open() {
    // An empty name names nothing; a temporary beside it would be created.
    if (name_.empty()) throw Failure{"cannot open", ENOENT};
    path_ = follow_links(name_);
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) throw Failure{"cannot open", errno};
    if (exists && !S_ISREG(st.st_mode)) {
      fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd_ < 0) throw Failure{"cannot open", errno};
      return;
    }
    if (exists) {
      // The same refusal a read-only file gives when written in place.
      const int probe = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (probe < 0) throw Failure{"cannot open", errno};
      ::close(probe);
    }
    for (int attempt = 0; fd_ < 0; ++attempt) {
      temp_ = temporary_name(path_);
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
        const int err = errno;
        temp_.clear();
        // A file that may be written in a directory that may not: it is
        // still replaced, in place, as any writer would (without the
        // complete-or-untouched guarantee, which needs the directory).
        if (exists && (err == EACCES || err == EPERM)) {
          fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
          if (fd_ < 0) throw Failure{"cannot open", errno};
          return;
        }
        throw Failure{"cannot open", err};
      }
    }
    // A replaced file keeps its permissions (best effort: some file systems
    // have none to set).
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
  }

  void write(const char* p, std::size_t n) const {
    while (n > 0) {
      const ssize_t done = ::write(fd_, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) throw Failure{"cannot write", done < 0 ? errno : EIO};
      p += done;
      n -= static_cast<std::size_t>(done);
    }
  }

  void finish() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw Failure{"cannot close", errno};
    if (!temp_.empty()) {
      if (::rename(temp_.c_str(), path_.c_str()) != 0) throw Failure{"cannot replace", errno};
      temp_.clear();
    }
  }

  // After a failure: closes the file and removes the temporary, if any.
  void abandon() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  const std::string& name_;
  std::string path_;  // the target, links followed
  std::string temp_;  // the temporary while it exists
  int fd_ = -1;
};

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
                    int threads, const SaveOptions& options) {
  const std::string name = detail::file_name(filename);
  Output out(name);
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
    out.open();
    out.write(header.data(), header.size());
    detail::ordered_pipeline(
        blocks.count(), static_cast<int>(workers), slots,
        [&](int w, std::size_t slot, std::size_t k) {
          const auto worker = static_cast<std::size_t>(w);
          length[slot] = blocks.format(k, caches[worker], values[worker].get(), text[slot].get());
        },
        [&](std::size_t slot, std::size_t) { out.write(text[slot].get(), length[slot]); });
    out.write(footer.data(), footer.size());
    out.finish();
  } catch (const Failure& f) {
    out.abandon();
    fail(f.what, name, f.err);
  } catch (const std::bad_alloc&) {
    out.abandon();
    fail("cannot allocate an output buffer for", name, ENOMEM);
  }
}

}  // namespace detail

void savetxt(std::string_view filename, const RealMatrix& d) {
  detail::savetxt_blocks(filename, d, detail::savetxt_block_fields, thread_count());
}

}  // namespace gridkit
