#include "gridkit/utils/stop_error.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "support/child_process.hpp"

namespace {

using gridkit::test::run_in_child;

TEST(StopError, WritesRecordThenStopNoticeAndExitsOne) {
  const auto r = run_in_child([] { gridkit::stop_error("meshexp: a > 0 required"); });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " meshexp: a > 0 required\n");
  EXPECT_EQ(r.err, "STOP 1\n");
}

// Both streams in one, to see the order: output still buffered before the
// stop comes first, and the record leaves before the stop notice.
TEST(StopError, FlushesEarlierOutputFirst) {
  const auto r = run_in_child(
      [] {
        std::fputs("Iteration 1\n", stdout);
        gridkit::stop_error("x");
      },
      gridkit::test::stdout_into_stderr);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Iteration 1\n x\nSTOP 1\n");
}

TEST(StopError, EmptyMessageIsABlankRecord) {
  const auto r = run_in_child([] { gridkit::stop_error(""); });
  EXPECT_EQ(r.out, " \n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST(FatalDiagnostic, WritesLinesToStderrAndExitsTwo) {
  const auto r = run_in_child([] { gridkit::fatal_diagnostic({"At line 1 of file x", "boom"}); });
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "At line 1 of file x\nboom\n");
}

// Bytes from files and file names cannot reach the terminal as they are:
// everything but printable ASCII is shown as \xHH; the line ends stay.
TEST(FatalDiagnostic, EscapesEveryByteButPrintableAscii) {
  const auto r = run_in_child([] {
    using namespace std::string_view_literals;
    gridkit::fatal_diagnostic(
        {"x: cannot open 'a\x1b[2Jb\x9b\xc3\xa9'"sv, "tab\there, NUL\0, DEL\x7f, \\ ~ \"'"sv});
  });
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err,
            "x: cannot open 'a\\x1b[2Jb\\x9b\\xc3\\xa9'\n"
            "tab\\x09here, NUL\\x00, DEL\\x7f, \\ ~ \"'\n");
}

// Output still buffered comes out before the diagnostic, not after it.
TEST(FatalDiagnostic, FlushesEarlierOutputFirst) {
  const auto r = run_in_child(
      [] {
        std::fputs("Iteration 1\n", stdout);
        gridkit::fatal_diagnostic({"boom"});
      },
      gridkit::test::stdout_into_stderr);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "Iteration 1\nboom\n");
}

}  // namespace
