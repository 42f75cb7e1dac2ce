// Drawing takes a lock that a thread only tries: a thread that finds another
// drawing goes back to work, and the next count draws the news. Before a
// line is written, poll() asks whether `out` takes it at once; a pipe that
// does takes a line of this length whole (it is shorter than PIPE_BUF).
#include "progress_bar.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <new>

namespace fractal::detail {

namespace {

constexpr int bar_width = 20;
constexpr int narrowest_bar = 5;
constexpr int default_columns = 80;
constexpr auto redraw_every = std::chrono::milliseconds(100);

// The width of the terminal on standard error: its own word, else $COLUMNS,
// else 0.
int stderr_columns() noexcept {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* const env = std::getenv("COLUMNS");
  if (env == nullptr) return 0;
  int columns = 0;
  const char* const end = env + std::char_traits<char>::length(env);
  const auto r = std::from_chars(env, end, columns);
  return r.ec == std::errc{} && r.ptr == end && columns > 0 ? columns : 0;
}

// True when `out` takes a line now without waiting; memory streams always do.
bool takes_a_line_now(std::FILE* out) noexcept {
  const int fd = ::fileno(out);
  if (fd < 0) return true;
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

std::string bar_of(double share, int width) {
  const int filled = std::clamp(static_cast<int>(share * width), 0, width);
  std::string text(1, '[');
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(width - filled), '.');
  text += ']';
  return text;
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, std::uint64_t total, bool terminal, int columns)
    : out_(out),
      total_(total),
      terminal_(terminal),
      columns_(columns > 0 ? columns : default_columns),
      start_(Clock::now()),
      drawn_at_(start_) {}

ProgressBar::ProgressBar(std::uint64_t total)
    : ProgressBar(stderr, total, ::isatty(STDERR_FILENO) == 1, stderr_columns()) {}

std::string ProgressBar::line(std::uint64_t finished, std::uint64_t total, double seconds,
                              int width) {
  const double share =
      total == 0 ? 1.0 : static_cast<double>(finished) / static_cast<double>(total);
  char percent[16];
  std::snprintf(percent, sizeof percent, " %3d%%", std::min(static_cast<int>(share * 100), 100));
  const double rate = seconds > 0.0 ? static_cast<double>(finished) / seconds : 0.0;
  char speed[48] = "";
  char left[48] = "";
  if (finished >= total) {
    std::snprintf(speed, sizeof speed, "  %.2g points/s", rate);
    std::snprintf(left, sizeof left, "  saving");
  } else if (rate > 0.0) {
    const auto seconds_left =
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(total - finished) / rate));
    std::snprintf(speed, sizeof speed, "  %.2g points/s", rate);
    std::snprintf(left, sizeof left, "  %" PRIu64 ":%02" PRIu64 " left", seconds_left / 60,
                  seconds_left % 60);
  }
  std::string tail = std::string(percent) + speed + left;
  if (width <= 0) return bar_of(share, bar_width) + tail;
  // Room for the text, and one column left so that no terminal wraps.
  const auto room = static_cast<std::size_t>(width - 1);
  const std::size_t frame = 2;  // the brackets
  for (const std::string& shorter : {tail, std::string(percent) + left, std::string(percent)}) {
    if (shorter.size() + frame + narrowest_bar <= room) {
      const auto fits = static_cast<int>(room - shorter.size() - frame);
      return bar_of(share, std::min(bar_width, fits)) + shorter;
    }
  }
  std::string bare = std::string(percent).substr(1);
  bare.resize(std::min(bare.size(), room));
  return bare;
}

void ProgressBar::add(std::uint64_t points) noexcept {
  const std::uint64_t finished = finished_.fetch_add(points, std::memory_order_relaxed) + points;
  std::unique_lock<std::mutex> hold(draw_lock_, std::try_to_lock);
  if (!hold.owns_lock()) return;
  if (terminal_) {
    const Clock::time_point now = Clock::now();
    // Reaching the total overrides the time limit, so the change to "saving" is not held back by a
    // recent redraw.
    if (now - drawn_at_ < redraw_every && finished < total_) return;
    drawn_at_ = now;
  } else {
    // Plain lines: one per tenth reached, then done()'s.
    const std::uint64_t tenth = total_ == 0 ? 10 : finished * 10 / total_;
    // One count may pass several tenths but draws a single line: with a total of 200, going from
    // 10 to 90 finished gives tenth 4, and the next line waits for 100 finished.
    if (tenth < next_tenth_) return;
    next_tenth_ = tenth + 1;
  }
  draw(finished, false);
}

void ProgressBar::done() noexcept {
  // Waits for the lock where add() gives up, since no later call would draw the final line in its
  // place.
  const std::lock_guard<std::mutex> hold(draw_lock_);
  draw(finished_.load(std::memory_order_relaxed), true);
}

void ProgressBar::draw(std::uint64_t finished, bool final) noexcept {
  if (!takes_a_line_now(out_)) return;
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string text;
  try {
    if (final) {
      char took[48];
      const auto took_length = static_cast<std::size_t>(
          std::snprintf(took, sizeof took, "  done in %.1f s", seconds));
      text = line(total_, total_, seconds, terminal_ ? columns_ : 0);
      if (const std::size_t saving = text.rfind("  saving"); saving != std::string::npos) {
        text.resize(saving);
      }
      if (!terminal_ || text.size() + took_length < static_cast<std::size_t>(columns_)) {
        text += took;
      }
    } else {
      text = line(finished, total_, seconds, terminal_ ? columns_ : 0);
    }
    if (terminal_) {
      // Blanks wipe what is left of a longer line drawn before.
      const std::size_t shown = text.size();
      text.insert(0, 1, '\r');
      if (drawn_length_ > shown) text.append(drawn_length_ - shown, ' ');
      drawn_length_ = shown;
    }
    if (final || !terminal_) text += '\n';
  } catch (const std::bad_alloc&) {
    return;  // no line this time: the bar is only a view
  }
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

}  // namespace fractal::detail
