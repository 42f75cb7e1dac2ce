#include "gridkit/matrix_text/savetxt.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "gridkit/utils/stop_error.hpp"
#include "matrix_text/internal/field_cache.hpp"
#include "utils/internal/file_name.hpp"

namespace gridkit {
namespace {

[[noreturn]] void fail(const char* what, const std::string& name, int err) {
  const std::string line =
      std::string("savetxt: ") + what + " '" + name + "': " + std::strerror(err);
  fatal_diagnostic({line});
}

// The open file and a fixed-size buffer in front of it: the text is streamed,
// never held whole, whatever the matrix.
class Output {
 public:
  static constexpr std::size_t capacity = std::size_t{1} << 18;
  // Room that one put() may need: a whole cached field, line start included.
  static constexpr std::size_t slack = detail::FieldCache::entry_text + 1;

  // Takes the buffer before the file is opened, so that a lack of memory
  // leaves an existing file as it was.
  explicit Output(const std::string& name) : name_(name) {
    try {
      buf_ = std::make_unique_for_overwrite<char[]>(capacity + slack);
    } catch (const std::bad_alloc&) {
      fail("cannot allocate an output buffer for", name_, ENOMEM);
    }
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail("cannot open", name_, errno);
  }

  // Where the next characters go; at least `slack` of room there.
  char* at() noexcept { return buf_.get() + len_; }
  void advance(std::size_t n) {
    len_ += n;
    if (len_ >= capacity) flush();
  }

  void flush() {
    std::size_t done = 0;
    while (done < len_) {
      const ssize_t n = ::write(fd_, buf_.get() + done, len_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : EIO;
        ::close(fd_);
        fail("cannot write", name_, err);
      }
      done += static_cast<std::size_t>(n);
    }
    len_ = 0;
  }

  // Writes what is buffered and closes the file.
  void close() {
    flush();
    if (::close(fd_) != 0) fail("cannot close", name_, errno);
  }

 private:
  const std::string& name_;
  int fd_ = -1;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
};

}  // namespace

void savetxt(std::string_view filename, const RealMatrix& d) {
  const std::string name = detail::file_name(filename);
  Output out(name);
  detail::FieldCache cache;
  const std::size_t rows = static_cast<std::size_t>(d.rows());
  const std::size_t cols = static_cast<std::size_t>(d.cols());
  const double* data = d.data();
  // One line: a blank, cols fields each followed by a separator; the last
  // separator becomes the line-feed. A row with no columns is an empty line.
  for (std::size_t i = 0; i < rows; ++i) {
    if (cols == 0) {
      *out.at() = '\n';
      out.advance(1);
      continue;
    }
    *out.at() = ' ';
    out.advance(1);
    for (std::size_t j = 0; j < cols; ++j) {
      char* field = out.at();
      cache.put(data[j * rows + i], field);
      if (j + 1 == cols) field[field_width] = '\n';
      out.advance(field_width + 1);
    }
  }
  out.close();
}

}  // namespace gridkit
