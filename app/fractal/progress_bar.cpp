// Drawing takes a lock that a thread only tries: a thread that finds another
// drawing goes back to work, and the next count draws the news.
#include "progress_bar.hpp"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <new>

namespace fractal::detail {

namespace {

constexpr int bar_width = 20;
constexpr auto redraw_every = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, std::uint64_t total, bool terminal)
    : out_(out), total_(total), terminal_(terminal), start_(Clock::now()), drawn_at_(start_) {}

ProgressBar::ProgressBar(std::uint64_t total)
    : ProgressBar(stderr, total, ::isatty(STDERR_FILENO) == 1) {}

std::string ProgressBar::line(std::uint64_t finished, std::uint64_t total, double seconds) {
  const double share =
      total == 0 ? 1.0 : static_cast<double>(finished) / static_cast<double>(total);
  const int filled = std::clamp(static_cast<int>(share * bar_width), 0, bar_width);
  std::string text(1, '[');
  text.append(static_cast<std::size_t>(filled), '#');
  text.append(static_cast<std::size_t>(bar_width - filled), '.');
  text += ']';
  char tail[96];
  const double rate = seconds > 0.0 ? static_cast<double>(finished) / seconds : 0.0;
  if (finished >= total) {
    std::snprintf(tail, sizeof tail, " 100%%  %.2g points/s  saving", rate);
  } else if (rate > 0.0) {
    const auto left =
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(total - finished) / rate));
    std::snprintf(tail, sizeof tail, " %3d%%  %.2g points/s  %" PRIu64 ":%02" PRIu64 " left",
                  static_cast<int>(share * 100), rate, left / 60, left % 60);
  } else {
    std::snprintf(tail, sizeof tail, " %3d%%", static_cast<int>(share * 100));
  }
  return text + tail;
}

void ProgressBar::add(std::uint64_t points) noexcept {
  const std::uint64_t finished = finished_.fetch_add(points, std::memory_order_relaxed) + points;
  std::unique_lock<std::mutex> hold(draw_lock_, std::try_to_lock);
  if (!hold.owns_lock()) return;
  if (terminal_) {
    const Clock::time_point now = Clock::now();
    if (now - drawn_at_ < redraw_every && finished < total_) return;
    drawn_at_ = now;
  } else {
    // Plain lines: one per tenth reached, then done()'s.
    const std::uint64_t tenth = total_ == 0 ? 10 : finished * 10 / total_;
    if (tenth < next_tenth_) return;
    next_tenth_ = tenth + 1;
  }
  draw(finished, false);
}

void ProgressBar::done() noexcept {
  const std::lock_guard<std::mutex> hold(draw_lock_);
  draw(finished_.load(std::memory_order_relaxed), true);
}

void ProgressBar::draw(std::uint64_t finished, bool final) noexcept {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string text;
  try {
    text = line(finished, total_, seconds);
    if (final) {
      const std::size_t saving = text.rfind("saving");
      char took[48];
      std::snprintf(took, sizeof took, "done in %.1f s", seconds);
      if (saving != std::string::npos) {
        text.resize(saving);
      } else {
        text += "  ";
      }
      text += took;
    }
  } catch (const std::bad_alloc&) {
    return;  // no line this time: the bar is only a view
  }
  if (terminal_) {
    // Blanks after the line wipe a longer one drawn before it.
    std::fprintf(out_, "\r%s   %s", text.c_str(), final ? "\n" : "");
  } else {
    std::fprintf(out_, "%s\n", text.c_str());
  }
  std::fflush(out_);
}

}  // namespace fractal::detail
