#include "matrix_text/internal/window.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace gridkit::detail {
namespace {

// Reads past the end of a chunk (its last line) take this much at a time.
constexpr std::size_t tail_read_bytes = std::size_t{16} * 1024;

}  // namespace

// Doubles the buffer, keeping [p, end): only when [p, end) fills it, which
// only a stream's first line does.
void Window::grow() {
  const std::size_t have = static_cast<std::size_t>(end - p);
  std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
  std::memcpy(bigger.get(), p, have);
  base_ = offset(p);
  buf_ = std::move(bigger);
  capacity_ *= 2;
  p = buf_.get();
  end = p + have;
}

void Window::refill(std::size_t n) {
  const std::uint64_t before = consumed();
  std::size_t have = static_cast<std::size_t>(end - p);
  if (p != buf_.get()) {
    base_ = offset(p);
    std::memmove(buf_.get(), p, have);
    p = buf_.get();
    end = p + have;
  }
  char* const buf = buf_.get();
  const std::size_t seen = have;  // bytes looked at for a NUL byte already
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
  if (end_at_nul_) {
    if (const void* z = std::memchr(buf + seen, '\0', have - seen); z != nullptr) {
      end = static_cast<const char*>(z);
      eof_ = true;
      hit_nul_ = true;
    }
  }
  if (tap_ != nullptr) tap_(tap_context_, end - (consumed() - before), end);
}

}  // namespace gridkit::detail
