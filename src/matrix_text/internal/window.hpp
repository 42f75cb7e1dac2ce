// Internal to gridkit's matrix text readers: the window through which a read
// sees its input, a bounded buffer that moves along it. Not part of the
// public interface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"

namespace gridkit::detail {

// Buffers stay below the allocator's mmap threshold, so that each call takes
// them from the heap without a system call or a page-table change.
inline constexpr std::size_t default_buffer_bytes = std::size_t{64} * 1024;

// The read buffer of each thread: the tuning's, or the default, and never
// below min_buffer_bytes.
inline std::size_t buffer_bytes_for(const MatrixTextTuning& tuning) noexcept {
  return std::max(min_buffer_bytes,
                  tuning.buffer_bytes != 0 ? tuning.buffer_bytes : default_buffer_bytes);
}

// A view of the input through a buffer of fixed size (growable for streams):
// [p, end) are the bytes at hand, at offset offset(p) of the input. A stream's
// byte-order mark is passed over. A failed read throws ReadFailure, a buffer
// that cannot be had std::bad_alloc. `in` must outlive the window.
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
    hit_nul_ = false;
  }

  // From now on the input ends before its first NUL byte read: no byte at or
  // after it is shown, so that input that never ends is not read on.
  void end_at_nul() noexcept { end_at_nul_ = true; }
  // Whether the input at hand ended so: end is at a NUL byte.
  [[nodiscard]] bool hit_nul() const noexcept { return hit_nul_; }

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
  void grow();
  void refill(std::size_t n);

  const Input& in_;
  bool at_stream_start_ = !in_.regular;
  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::uint64_t base_ = 0;
  std::uint64_t hint_ = 0;
  bool eof_ = false;
  bool end_at_nul_ = false;
  bool hit_nul_ = false;
  Tap tap_ = nullptr;
  void* tap_context_ = nullptr;
};

}  // namespace gridkit::detail
