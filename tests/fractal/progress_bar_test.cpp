// The progress bar: its line, in place on a terminal and a plain line per
// tenth elsewhere, and the program's --progress run.
#include "progress_bar.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

using fractal::detail::ProgressBar;
using gridkit::test::read_file;

// The share and the bar are cut down, never rounded up: 999 of 1000 gives 99% and 19 of 20 cells
// (19.98), so a full bar appears only when the count is complete. With no time elapsed there is no
// rate, and the line ends after the percentage.
TEST(ProgressBarLine, ShowsShareRateAndTimeLeft) {
  struct Case {
    std::uint64_t finished, total;
    double seconds;
    const char* want;
  };
  // Rates carry two significant digits, so 999 reads 1e+03. Time left is the remaining points over
  // the mean rate, rounded up to a second: 97,000,000 at 3,000,000 per second is 32.3 s, shown as
  // 0:33. Minutes do not roll over into hours: 9999 s is 166:39.
  for (const Case& c : std::vector<Case>{
           {0, 1000, 0.0, "[....................]   0%"},
           {250, 1000, 5.0, "[#####...............]  25%  50 points/s  0:15 left"},
           {999, 1000, 1.0, "[###################.]  99%  1e+03 points/s  0:01 left"},
           {3'000'000, 100'000'000, 1.0, "[....................]   3%  3e+06 points/s  0:33 left"},
           {1, 10'000, 1.0, "[....................]   0%  1 points/s  166:39 left"},
           {1000, 1000, 2.0, "[####################] 100%  5e+02 points/s  saving"},
       }) {
    EXPECT_EQ(ProgressBar::line(c.finished, c.total, c.seconds), c.want);
  }
}

// Fitted to a terminal's width: never more than width - 1 characters, the
// bar narrowing first, then the rate, the time left and the bar going.
TEST(ProgressBarLine, FitsTheWidth) {
  struct Case {
    std::uint64_t finished, total;
    double seconds;
    int width;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {250, 1000, 5.0, 80, "[#####...............]  25%  50 points/s  0:15 left"},
           {250, 1000, 5.0, 52, "[#####...............]  25%  50 points/s  0:15 left"},
           {250, 1000, 5.0, 51, "[####...............]  25%  50 points/s  0:15 left"},
           {250, 1000, 5.0, 37, "[#....]  25%  50 points/s  0:15 left"},
           {250, 1000, 5.0, 36, "[####.............]  25%  0:15 left"},
           {250, 1000, 5.0, 30, "[##.........]  25%  0:15 left"},
           {250, 1000, 5.0, 20, "[###.........]  25%"},
           {250, 1000, 5.0, 11, " 25%"},
           {250, 1000, 5.0, 3, " 2"},
           {1000, 1000, 2.0, 30, "[##############] 100%  saving"},
       }) {
    EXPECT_EQ(ProgressBar::line(c.finished, c.total, c.seconds, c.width), c.want)
        << "width " << c.width;
  }
  for (int width = 2; width <= 90; ++width) {
    for (const std::uint64_t finished : {0, 1, 500, 999, 1000}) {
      EXPECT_LE(ProgressBar::line(finished, 1000, 1.0, width).size(),
                static_cast<std::size_t>(width - 1))
          << "width " << width;
    }
  }
}

// What a bar wrote to a memory stream.
struct Captured {
  Captured() : file(open_memstream(&data, &size)) {}
  ~Captured() {
    // Closing may still write to the buffer, so the free must come after it.
    if (file != nullptr) std::fclose(file);
    std::free(data);
  }
  std::string text() {
    // The stream brings data and size up to date only on a flush or close.
    std::fflush(file);
    return {data, size};
  }
  char* data = nullptr;
  std::size_t size = 0;
  // Declared last because members initialise in order: data and size must have their defaults
  // before open_memstream takes their addresses.
  std::FILE* file;
};

TEST(ProgressBar, PlainLinesAtEachTenthThenDone) {
  Captured out;
  ASSERT_NE(out.file, nullptr);
  {
    ProgressBar bar(out.file, 1000, false);
    for (int k = 0; k < 40; ++k) bar.add(25);  // four counts per tenth
    bar.done();
  }
  const std::string text = out.text();
  std::vector<std::string> lines;
  // Only text ended by a newline counts as a line.
  for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    lines.push_back(text.substr(from, nl - from));
  }
  // Nine lines for 10% to 90%, one at 100% that says saving, and one from done().
  ASSERT_EQ(lines.size(), 11U) << text;
  for (int t = 1; t <= 9; ++t) {
    // The bracketed bar takes 22 characters and a space follows, so the four-character percentage
    // starts at 23.
    EXPECT_EQ(lines[static_cast<std::size_t>(t - 1)].substr(23, 4),
              (t < 10 ? " " : "") + std::to_string(t * 10) + "%")
        << lines[static_cast<std::size_t>(t - 1)];
  }
  EXPECT_TRUE(lines[9].ends_with("saving")) << lines[9];
  EXPECT_TRUE(lines[10].starts_with("[####################] 100%")) << lines[10];
  EXPECT_NE(lines[10].find("done in "), std::string::npos) << lines[10];
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ProgressBar, TerminalRedrawsOneLineInPlace) {
  Captured out;
  ASSERT_NE(out.file, nullptr);
  {
    ProgressBar bar(out.file, 100, true);
    bar.add(100);  // the last count draws at once
    bar.done();
  }
  const std::string text = out.text();
  EXPECT_EQ(text.rfind("\r[####################] 100%", 0), 0U) << text;
  EXPECT_NE(text.find("saving\r[####################] 100%"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line, ended once: " << text;
}

// --progress: the bar on standard error, nothing on standard output, and the
// quiet run's bytes.
TEST(ProgressBar, ProgramDrawsOnStandardErrorOnly) {
  const gridkit::test::ScratchDir scratch;
  const std::vector<std::string> args = {"--size", "300x200", "--iterations", "300"};
  std::vector<std::string> bar = args;
  bar.emplace_back("--progress");
  const auto drawn = gridkit::test::run_program(FRACTAL_EXE, scratch.path().string(), {}, bar);
  ASSERT_EQ(drawn.setup_error, "");
  EXPECT_EQ(drawn.exit_status, 0) << drawn.err;
  EXPECT_EQ(drawn.out, "");
  EXPECT_TRUE(drawn.err.starts_with("[")) << drawn.err;
  EXPECT_NE(drawn.err.find("] 100%  "), std::string::npos) << drawn.err;
  EXPECT_NE(drawn.err.find("done in "), std::string::npos) << drawn.err;
  EXPECT_TRUE(drawn.err.ends_with(" s\n")) << drawn.err;
  // Read now, because the next run writes the same file in the same directory.
  const std::string picture = read_file(scratch.path() / "fractal_ft.dat");

  std::vector<std::string> lines = args;
  lines.emplace_back("--threads");
  lines.emplace_back("1");
  const auto plain = gridkit::test::run_program(FRACTAL_EXE, scratch.path().string(), {}, lines);
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole pictures.
  EXPECT_TRUE(read_file(scratch.path() / "fractal_ft.dat") == picture)
      << "the bar changes the picture";
}

// On a terminal 30 columns wide (a pseudo-terminal) every redraw fits in 29,
// so that none wraps onto a new row, and one line end comes, at the end.
TEST(ProgressBar, ProgramFitsANarrowTerminal) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 30;
  size.ws_row = 24;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  }
  const gridkit::test::ScratchDir scratch;
  const auto r = gridkit::test::run_program(
      FRACTAL_EXE, scratch.str(),
      [slave] { return dup2(slave, STDERR_FILENO) < 0 ? std::string("dup2") : std::string(); },
      {"--size", "600", "--iterations", "300", "--progress"});
  close(slave);
  std::string shown;
  char buf[4096];
  for (ssize_t n = 0; (n = read(master, buf, sizeof buf)) > 0;) {
    shown.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  ASSERT_EQ(r.setup_error, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(shown.find("] 100%"), std::string::npos) << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
  std::size_t from = 0;
  for (std::size_t k = 0; k <= shown.size(); ++k) {
    if (k == shown.size() || shown[k] == '\r' || shown[k] == '\n') {
      EXPECT_LE(k - from, 29U) << shown.substr(from, k - from);
      from = k + 1;
    }
  }
}

// Standard error a full pipe that nobody reads: the bar's lines are dropped,
// and the run goes on and ends as it would have. (A run that waited would be
// ended by the alarm.)
TEST(ProgressBar, ProgramNeverWaitsForStandardError) {
  const gridkit::test::ScratchDir scratch;
  const auto r = gridkit::test::run_program(
      FRACTAL_EXE, scratch.str(),
      []() -> std::string {
        int ends[2];
        if (pipe(ends) != 0) return "pipe";
        // Filled to the last byte; the reading end stays open, unread.
        (void)fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const char block[4096] = {};
        while (write(ends[1], block, sizeof block) > 0) {
        }
        while (write(ends[1], block, 1) > 0) {
        }
        (void)fcntl(ends[1], F_SETFL, 0);
        if (dup2(ends[1], STDERR_FILENO) < 0) return "dup2";
        alarm(30);
        return {};
      },
      {"--size", "300", "--progress"});
  ASSERT_EQ(r.setup_error, "");
  EXPECT_TRUE(r.exited && r.exit_status == 0) << "killed by signal " << r.signal;
  EXPECT_EQ(std::filesystem::file_size(scratch.path() / "fractal_ft.dat"), 300U * (300 * 26 + 1));
}

}  // namespace
