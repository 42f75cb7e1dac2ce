// Internal to gridkit's matrix text readers: the input a read takes its bytes
// from (a file descriptor or a text in memory) and what is known of it on
// entry. Not part of the public interface.
#pragma once

#include <cstdint>
#include <string_view>

namespace gridkit::detail {

// A failed read of the input (its errno), carried from inside the passes to
// the reader's entry point.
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

// The input behind fd, in `in`: a regular file of the size it has now, or a
// stream. A regular file that says it is empty may still have content to
// read (files of /proc do), so it is read as a stream, to its end. Returns 0,
// or the errno of fstat, or EISDIR for a directory.
int describe_input(int fd, Input& in) noexcept;

// A text held in memory, read as a regular file of its size (an empty one as
// a stream that ends at once). The text must outlive the input.
Input memory_input(std::string_view text) noexcept;

// Whether the regular file behind `in` changed since describe_input: its
// size or modification time differs (or it cannot be looked at). A text in
// memory, or a stream, never does.
bool changed_since_described(const Input& in) noexcept;

}  // namespace gridkit::detail
