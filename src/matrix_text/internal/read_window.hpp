// Internal to gridkit's matrix text readers: reading a file through a
// bounded buffer, in chunks of whole lines, and storing rows of values into a
// column-major matrix. Not part of the public interface.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "gridkit/types.hpp"
#include "gridkit/utils/whitechar.hpp"
#include "matrix_text/internal/layout_field_cache.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/token.hpp"

namespace gridkit::detail {

// Buffers and tiles stay below the allocator's mmap threshold, so that each
// call takes them from the heap without a system call or a page-table change.
inline constexpr std::size_t default_buffer_bytes = std::size_t{64} * 1024;
// A file up to this size is one chunk, read on the calling thread.
inline constexpr std::uint64_t single_chunk_bytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t min_chunk_bytes = std::uint64_t{256} * 1024;
inline constexpr std::uint64_t chunks_per_thread = 4;

// The bytes per chunk for `size` bytes read by `threads` threads: the
// tuning's own split, or one chunk for one thread or a small text, else about
// chunks_per_thread chunks per thread, none below min_chunk_bytes.
inline std::uint64_t chunk_bytes_for(std::uint64_t size, int threads,
                                     std::uint64_t tuned) noexcept {
  if (tuned != 0) return tuned;
  if (threads == 1 || size <= single_chunk_bytes) return size;
  return std::max(min_chunk_bytes,
                  size / (static_cast<std::uint64_t>(threads) * chunks_per_thread) + 1);
}
// Reads past the end of a chunk (its last line) take this much at a time.
inline constexpr std::size_t tail_read_bytes = std::size_t{16} * 1024;
// Row tiles: at most this many bytes and rows.
inline constexpr std::int64_t tile_bytes = std::int64_t{64} * 1024;
inline constexpr std::int64_t max_tile_rows = 16;

// The read buffer of each thread: the tuning's, or the default, and never
// below min_buffer_bytes.
inline std::size_t buffer_bytes_for(const MatrixTextTuning& tuning) noexcept {
  return std::max(min_buffer_bytes,
                  tuning.buffer_bytes != 0 ? tuning.buffer_bytes : default_buffer_bytes);
}

// Lowers `first` (the first chunk found to end or fail the read) to k when k
// comes before it; chunks race to lower it.
inline void lower_to(std::atomic<std::size_t>& first, std::size_t k) noexcept {
  std::size_t seen = first.load(std::memory_order_relaxed);
  while (k < seen && !first.compare_exchange_weak(seen, k)) {
  }
}

// A failed read, carried from inside the passes to the reader's entry point.
struct ReadFailure {
  int os_error;
};

// The UTF-8 byte-order mark that some programs put at the start of a text
// file. The readers pass over it: offsets, sizes and lines are those of the
// text after it.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

struct Input {
  int fd = -1;
  bool regular = false;
  std::uint64_t size = 0;        // regular files: the size on entry, read no further
  std::uint64_t skip = 0;        // regular files: bytes before the text (a byte-order mark)
  const char* memory = nullptr;  // a text held in memory, read in place of fd
  std::int64_t file_size = 0;    // files: the size and modification time on entry
  std::int64_t file_time = 0;    // (ns)
};

inline std::int64_t modification_ns(const struct stat& st) noexcept {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Whether the regular file behind `in` changed since describe_input: its
// size or modification time differs (or it cannot be looked at). A text in
// memory, or a stream, never does.
inline bool changed_since_described(const Input& in) noexcept {
  if (!in.regular || in.memory != nullptr) return false;
  struct stat st {};
  return ::fstat(in.fd, &st) != 0 || st.st_size != in.file_size ||
         modification_ns(st) != in.file_time;
}

// A text held in memory, read as a regular file of its size (an empty one as
// a stream that ends at once).
inline Input memory_input(std::string_view text) noexcept {
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  Input in;
  in.regular = !text.empty();
  in.size = text.size();
  in.memory = text.empty() ? "" : text.data();  // an empty view may hold no pointer
  return in;
}

// The input behind fd, in `in`: a regular file of the size it has now, or a
// stream. A regular file that says it is empty may still have content to
// read (files of /proc do), so it is read as a stream, to its end. Returns 0,
// or the errno of fstat, or EISDIR for a directory.
inline int describe_input(int fd, Input& in) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  in.fd = fd;
  in.regular = S_ISREG(st.st_mode) && st.st_size > 0;
  in.size = in.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  in.file_size = st.st_size;
  in.file_time = modification_ns(st);
  if (in.regular) {
    char head[3];
    ssize_t got = 0;
    do {
      got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno;
    if (std::string_view(head, static_cast<std::size_t>(got)) == byte_order_mark) {
      in.skip = byte_order_mark.size();
      in.size -= in.skip;
      // Nothing but the mark: read as a stream, which passes over it too.
      if (in.size == 0) in.regular = false;
    }
  }
  return 0;
}

// A view of the input through a buffer of fixed size (growable for streams):
// [p, end) are the bytes at hand, at offset offset(p) of the input.
class Window {
 public:
  Window(const Input& in, std::size_t capacity)
      : in_(in), capacity_(capacity), buf_(new char[capacity]) {}

  const char* p = nullptr;
  const char* end = nullptr;

  // Starts at `offset` of a regular file (reads going no further than
  // `hint` at first), or at the current position of a stream.
  void open(std::uint64_t offset, std::uint64_t hint) {
    base_ = offset;
    hint_ = hint;
    p = end = buf_.get();
    eof_ = in_.regular && offset >= in_.size;
  }

  // No bytes after end.
  [[nodiscard]] bool eof() const noexcept { return eof_; }
  [[nodiscard]] std::uint64_t offset(const char* at) const noexcept {
    return base_ + static_cast<std::uint64_t>(at - buf_.get());
  }
  [[nodiscard]] std::uint64_t consumed() const noexcept { return offset(end); }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

  // Shows each run of bytes to tap(context, first, last) as it is read,
  // until cleared with a null tap.
  using Tap = void (*)(void* context, const char* first, const char* last);
  void set_tap(Tap tap, void* context) noexcept {
    tap_ = tap;
    tap_context_ = context;
  }

  // At least n bytes at p (n at most the capacity), or all that is left.
  void want(std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n && !eof_) refill(n);
  }

  // Keeps [p, end) and reads at least one byte more: false at the end.
  bool more() {
    if (eof_) return false;
    const std::size_t have = static_cast<std::size_t>(end - p);
    if (have == capacity_) grow();
    refill(have + 1);
    return static_cast<std::size_t>(end - p) > have;
  }

 private:
  // Doubles the buffer, keeping [p, end): only when [p, end) fills it, which
  // only a stream's first line does.
  void grow() {
    const std::size_t have = static_cast<std::size_t>(end - p);
    std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
    std::memcpy(bigger.get(), p, have);
    base_ = offset(p);
    buf_ = std::move(bigger);
    capacity_ *= 2;
    p = buf_.get();
    end = p + have;
  }

  void refill(std::size_t n) {
    const std::uint64_t before = consumed();
    std::size_t have = static_cast<std::size_t>(end - p);
    if (p != buf_.get()) {
      base_ = offset(p);
      std::memmove(buf_.get(), p, have);
      p = buf_.get();
      end = p + have;
    }
    char* const buf = buf_.get();
    while ((have < n || at_stream_start_) && !eof_) {
      std::size_t room = capacity_ - have;
      ssize_t got = 0;
      if (in_.regular) {
        const std::uint64_t at = base_ + have;
        const std::uint64_t left = in_.size - at;
        // Up to the hint in one read; past it, small reads (a chunk's last line).
        const std::uint64_t step =
            at < hint_ ? std::max<std::uint64_t>(hint_ - at, n - have) : tail_read_bytes;
        room = static_cast<std::size_t>(std::min<std::uint64_t>({room, left, step}));
        if (in_.memory != nullptr) {
          std::memcpy(buf + have, in_.memory + at, room);
          got = static_cast<ssize_t>(room);
        } else {
          got = ::pread(in_.fd, buf + have, room, static_cast<off_t>(at + in_.skip));
        }
      } else {
        got = in_.memory != nullptr ? 0 : ::read(in_.fd, buf + have, room);
        if (got > 0 && at_stream_start_) {
          // The first bytes of a stream: a byte-order mark is dropped once
          // three bytes are at hand.
          have += static_cast<std::size_t>(got);
          if (have < byte_order_mark.size()) continue;
          at_stream_start_ = false;
          if (std::string_view(buf, byte_order_mark.size()) == byte_order_mark) {
            have -= byte_order_mark.size();
            std::memmove(buf, buf + byte_order_mark.size(), have);
          }
          continue;
        }
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        throw ReadFailure{errno};
      }
      have += static_cast<std::size_t>(got);
      // A regular file that shrank ends where it now ends.
      if (got == 0 || (in_.regular && base_ + have >= in_.size)) eof_ = true;
    }
    end = buf + have;
    if (tap_ != nullptr) tap_(tap_context_, end - (consumed() - before), end);
  }

  const Input& in_;
  bool at_stream_start_ = !in_.regular;
  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::uint64_t base_ = 0;
  std::uint64_t hint_ = 0;
  bool eof_ = false;
  Tap tap_ = nullptr;
  void* tap_context_ = nullptr;
};

// Moves past the next line-feed if the line after it starts before `limit`;
// false when it does not (w is then somewhere before limit).
inline bool skip_line_within(Window& w, std::uint64_t limit) {
  for (;;) {
    const std::uint64_t at = w.offset(w.p);
    if (at + 1 >= limit) return false;
    const std::size_t span =
        static_cast<std::size_t>(std::min<std::uint64_t>(w.end - w.p, limit - 1 - at));
    const void* nl = std::memchr(w.p, '\n', span);
    if (nl != nullptr) {
      w.p = static_cast<const char*>(nl) + 1;
      return true;
    }
    w.p += span;
    if (w.p == w.end && !w.more()) return false;
  }
}

// Moves a regular file's window to the first line that starts in [first,
// limit): false when there is none.
inline bool open_at_line(Window& w, std::uint64_t first, std::uint64_t limit, std::uint64_t hint) {
  if (first == 0) {
    w.open(0, hint);
    return limit > 0;
  }
  w.open(first - 1, hint);
  return skip_line_within(w, limit);
}

// Where the values of one row go: value j at p[j * stride].
struct RowSlot {
  double* p;
  std::int64_t stride;
};

inline std::int64_t tile_rows_for(std::int64_t cols) noexcept {
  if (cols == 0 || cols * 8 > tile_bytes) return 0;
  return std::min(max_tile_rows, tile_bytes / (cols * 8));
}

// Rows [0, n) of the row-major tile into the column-major rows x cols `out`,
// from row `first` on.
inline void store_tile(const double* tile, std::int64_t n, std::int64_t cols, double* out,
                       std::int64_t rows, std::int64_t first) noexcept {
  for (std::int64_t j = 0; j < cols; ++j) {
    double* col = out + j * rows + first;
    for (std::int64_t r = 0; r < n; ++r) col[r] = tile[r * cols + j];
  }
}

// Consecutive rows of m, through a tile (or straight into m when one row is
// wider than a tile).
class MatrixSink {
 public:
  MatrixSink(RealMatrix& m, double* tile, std::int64_t tile_rows) noexcept
      : out_(m.data()), rows_(m.rows()), cols_(m.cols()), tile_(tile), tile_rows_(tile_rows) {}

  [[nodiscard]] std::int64_t cols() const noexcept { return cols_; }

  RowSlot row(std::int64_t i) noexcept {
    if (tile_rows_ == 0) return {out_ + i, rows_};
    if (held_ == 0) first_ = i;
    return {tile_ + held_ * cols_, 1};
  }
  void done(std::int64_t /*i*/) noexcept {
    if (tile_rows_ != 0 && ++held_ == tile_rows_) finish();
  }
  void finish() noexcept {
    if (held_ == 0) return;
    store_tile(tile_, held_, cols_, out_, rows_, first_);
    held_ = 0;
  }

 private:
  double* out_;
  std::int64_t rows_;
  std::int64_t cols_;
  double* tile_;
  std::int64_t tile_rows_;
  std::int64_t held_ = 0;
  std::int64_t first_ = 0;
};

// Each thread's buffers, kept from chunk to chunk.
struct Scratch {
  Scratch(const Input& in, std::size_t buffer_bytes, bool field_cache)
      : window(in, buffer_bytes), fields(field_cache) {}

  // The row tile for rows of `cols` values (nullptr when rows go straight
  // into the matrix).
  double* tile_for(std::int64_t tile_rows, std::int64_t cols) {
    if (tile_rows == 0) return nullptr;
    if (!tile) tile.reset(new double[static_cast<std::size_t>(tile_rows * cols)]);
    return tile.get();
  }

  Window window;
  std::unique_ptr<double[]> tile;
  LayoutFieldCache fields;
};

// The scratch of each worker, all made on the calling thread (a worker's own
// first allocation would set up an allocator arena of its own).
class ScratchPool {
 public:
  // With `field_caches`, each worker gets a cache of field values.
  ScratchPool(const Input& in, std::size_t buffer_bytes, std::size_t workers, bool field_caches) {
    slots_.reserve(workers);
    for (std::size_t k = 0; k < workers; ++k) {
      slots_.push_back(std::make_unique<Scratch>(in, buffer_bytes, field_caches));
    }
  }

  // Worker `worker`'s scratch; only that worker touches it.
  Scratch& at(int worker) { return *slots_[static_cast<std::size_t>(worker)]; }

  // Gives every worker its row tile.
  void make_tiles(std::int64_t tile_rows, std::int64_t cols) {
    for (auto& slot : slots_) slot->tile_for(tile_rows, cols);
  }

 private:
  std::vector<std::unique_ptr<Scratch>> slots_;
};

}  // namespace gridkit::detail
