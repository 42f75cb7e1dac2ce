// Internal: the progress bar of a long run, on standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace fractal::detail {

// Counts the points finished out of `total` and shows them on `out`: on a
// terminal one line redrawn in place at most ten times a second, fitted to
// the terminal's width, elsewhere a plain line at every further tenth of the
// total. A shown line reads
//   [#######.............]  35%  1.2e+07 points/s  0:42 left
// Once every point is counted the line says "saving" until done() ends it
// with the run's time (where the width leaves room for it). add() may be called from any thread at once. The bar
// is only a view of the work: it never waits for `out`. A line that `out`
// cannot take at once (a pipe nobody reads) is dropped, and write errors are
// ignored.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  // `columns`: the terminal's width, for a terminal (0: 80).
  ProgressBar(std::FILE* out, std::uint64_t total, bool terminal, int columns = 0);
  // A bar on standard error, drawn in place when it is a terminal, as wide
  // as the terminal says it is (TIOCGWINSZ), else as $COLUMNS says, else 80.
  explicit ProgressBar(std::uint64_t total);

  // Counts `points` more finished.
  void add(std::uint64_t points) noexcept;

  // The work is saved: the final line, ending with a newline.
  void done() noexcept;

  // The line shown for `finished` of `total` points after `seconds`, without
  // a line end ("saving" in place of the time left once finished == total).
  // With `width` > 0, at most width - 1 characters: the bar narrows, then
  // the rate, the time left and the bar go, the share last.
  [[nodiscard]] static std::string line(std::uint64_t finished, std::uint64_t total,
                                        double seconds, int width = 0);

 private:
  void draw(std::uint64_t finished, bool final) noexcept;

  std::FILE* out_;
  const std::uint64_t total_;
  const bool terminal_;
  const int columns_;
  const Clock::time_point start_;
  std::atomic<std::uint64_t> finished_{0};
  std::mutex draw_lock_;
  Clock::time_point drawn_at_;
  std::uint64_t next_tenth_ = 1;  // plain lines: the next tenth to show
  std::size_t drawn_length_ = 0;  // terminals: the line now shown
};

}  // namespace fractal::detail
