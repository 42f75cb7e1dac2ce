// Internal: the progress bar of a long run, on standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace fractal::detail {

// Counts the points finished out of `total` and shows them on `out`: on a
// terminal one line redrawn in place at most ten times a second, elsewhere a
// plain line at every further tenth of the total. A shown line reads
//   [#######.............]  35%  1.2e+07 points/s  0:42 left
// Once every point is counted the line says "saving" until done() ends it
// with the run's time. add() may be called from any thread at once. Write
// errors on `out` are ignored: the bar is only a view of the work.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressBar(std::FILE* out, std::uint64_t total, bool terminal);
  // A bar on standard error, drawn in place when it is a terminal.
  explicit ProgressBar(std::uint64_t total);

  // Counts `points` more finished.
  void add(std::uint64_t points) noexcept;

  // The work is saved: the final line, ending with a newline.
  void done() noexcept;

  // The line shown for `finished` of `total` points after `seconds`, without
  // a line end ("saving" in place of the time left once finished == total).
  [[nodiscard]] static std::string line(std::uint64_t finished, std::uint64_t total,
                                        double seconds);

 private:
  void draw(std::uint64_t finished, bool final) noexcept;

  std::FILE* out_;
  const std::uint64_t total_;
  const bool terminal_;
  const Clock::time_point start_;
  std::atomic<std::uint64_t> finished_{0};
  std::mutex draw_lock_;
  Clock::time_point drawn_at_;
  std::uint64_t next_tenth_ = 1;  // plain lines: the next tenth to show
};

}  // namespace fractal::detail
