/*
 * Fills an Input from a descriptor or from text in memory, and later tells whether a described
 * file has changed. Both ways leave a leading byte order mark out of the size. The change check
 * compares against what describe_input recorded, so that must run first.
 */
#include "matrix_text/internal/input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace gridkit::detail {
namespace {

std::int64_t modification_ns(const struct stat& st) noexcept {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

int describe_input(int fd, Input& in) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  in.fd = fd;
  in.regular = S_ISREG(st.st_mode) && st.st_size > 0;
  in.size = in.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Keeps the size with the mark included, since in.size may shrink below and could not be
  // compared with a later fstat.
  in.file_size = st.st_size;
  in.file_time = modification_ns(st);
  if (in.regular) {
    char head[3];
    ssize_t got = 0;
    do {
      // pread leaves the descriptor's own offset alone, so a later sequential read loses no bytes.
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

// Only the pointer is kept, so the text must outlive the Input.
Input memory_input(std::string_view text) noexcept {
  if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  Input in;
  in.regular = !text.empty();
  in.size = text.size();
  in.memory = text.empty() ? "" : text.data();  // an empty view may hold no pointer
  return in;
}

bool changed_since_described(const Input& in) noexcept {
  if (!in.regular || in.memory != nullptr) return false;
  struct stat st {};
  return ::fstat(in.fd, &st) != 0 || st.st_size != in.file_size ||
         modification_ns(st) != in.file_time;
}

}  // namespace gridkit::detail
