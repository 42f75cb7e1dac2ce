// Test support: a pipe that a thread of its own fills with a text.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <thread>

namespace gridkit::test {

// The read end of a pipe into which a writer thread writes `text`, then
// closes its end. SIGPIPE is ignored, so that a reader that stops early only
// ends the writing. The destructor closes the read end first (a writer
// blocked on a full pipe then returns) and joins the writer.
class TextPipe {
 public:
  explicit TextPipe(std::string_view text) : text_(text) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_end_ = ends[0];
    writer_ = std::thread([this, fd = ends[1]] {
      for (std::size_t done = 0; done < text_.size();) {
        const ssize_t n = ::write(fd, text_.data() + done, text_.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  TextPipe(const TextPipe&) = delete;
  TextPipe& operator=(const TextPipe&) = delete;
  ~TextPipe() {
    if (read_end_ >= 0) ::close(read_end_);
    if (writer_.joinable()) writer_.join();
  }

  // -1 when no pipe could be made.
  [[nodiscard]] int fd() const noexcept { return read_end_; }

 private:
  std::string text_;
  int read_end_ = -1;
  std::thread writer_;
};

}  // namespace gridkit::test
