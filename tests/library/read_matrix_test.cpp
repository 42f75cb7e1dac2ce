// The reporting layer: read_matrix, parse_matrix and write_matrix throw
// text_file_error, and a caller that catches it goes on with nothing lost.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gridkit/utils.hpp"
#include "matrix_text/internal/input.hpp"
#include "matrix_text/internal/matrix_text_reader.hpp"
#include "matrix_text/internal/read_report.hpp"
#include "matrix_text/internal/table_reader.hpp"
#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/private_mount.hpp"
#include "support/sanitizers.hpp"
#include "support/scratch_dir.hpp"
#include "support/text_pipe.hpp"

namespace {

using namespace std::string_literals;
using Kind = gridkit::text_file_error::Kind;

// Threads of this process: those a call started must have ended when it
// returns.
int threads_running() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (const dirent* e = readdir(dir)) n += e->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return n;
}

// The count to compare with after a call: taken once a first thread has come
// and gone (a runtime may start a helper thread of its own with the first
// thread: ThreadSanitizer does), when the count has held still for 20 ms.
int baseline_threads() {
  std::thread([] {}).join();
  int n = threads_running();
  for (int still = 0, k = 0; still < 20 && k < 2000; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int m = threads_running();
    still = m == n ? still + 1 : 0;
    n = m;
  }
  return n;
}

// The count once the threads that have ended are gone (a joined thread can
// stay listed for a moment after its join returns, until the kernel reaps
// it): waits up to two seconds for it to come down to `before`.
int threads_after(int before) {
  int n = threads_running();
  for (int k = 0; k < 2000 && n > before; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = threads_running();
  }
  return n;
}

gridkit::LoadOptions csv() {
  gridkit::LoadOptions o;
  o.delimiter = ',';
  return o;
}

gridkit::LoadOptions with_usecols(std::vector<int> cols) {
  gridkit::LoadOptions o;
  o.usecols = std::move(cols);
  return o;
}

gridkit::LoadOptions skipping(int rows) {
  gridkit::LoadOptions o;
  o.skiprows = rows;
  return o;
}

// A file of the writer's for a 2 x 1 matrix, cut inside its last line.
std::string cut_file() {
  std::string line(26, ' ');
  gridkit::format_field(1.5, line.data() + 1);
  return line + "\n" + line.substr(0, 12);
}

struct BadInput {
  std::string name;
  std::string text;
  std::optional<gridkit::LoadOptions> options;  // none: the classic rules
  Kind kind;
  std::int64_t line;
  std::int64_t column;
  std::string bad_text;  // text(), escaped
};

std::vector<BadInput> bad_inputs() {
  return {
      {"classic_bad_value", " 1 2\n 3 x\n", {}, Kind::not_a_number, 2, 2, "x"},
      {"classic_escaped_text", " 1 2\n 3 \x1b[x\n", {}, Kind::not_a_number, 2, 2, "\\x1b[x"},
      {"classic_empty_between_commas", " 1 2\n 3,,4\n", {}, Kind::not_a_number, 2, 2, ","},
      {"classic_ends_inside_row", " 1 2\n 3\n", {}, Kind::ends_inside_row, 3, 2, ""},
      {"classic_nul_byte", " 1 2\n\0\n 3 4\n"s, {}, Kind::nul_byte, 2, 0, ""},
      {"classic_truncated", cut_file(), {}, Kind::truncated, 2, 0, ""},
      {"table_bad_value", "1,2\n3,x\n", csv(), Kind::not_a_number, 2, 2, "x"},
      {"table_empty_field", "1,2\n3,\n", csv(), Kind::not_a_number, 2, 2, ""},
      {"table_field_count", "1 2\n3 4 5\n", gridkit::LoadOptions{}, Kind::field_count, 2, 3, ""},
      {"table_usecols_beyond", "\n1 2\n", with_usecols({3}), Kind::bad_option, 2, 3, ""},
      {"table_bad_option", "1 2\n", skipping(-1), Kind::bad_option, 0, 0, ""},
      {"table_after_skipped_line", "a b\n1 2\n3 q\n", skipping(1), Kind::not_a_number, 3, 2, "q"},
  };
}

class ReadMatrixErrors : public ::testing::TestWithParam<BadInput> {
 protected:
  gridkit::test::ScratchDir scratch_;
};

// Runs `read` and returns what it threw; fails the test when it throws nothing.
template <class Read>
std::optional<gridkit::text_file_error> thrown(Read&& read) {
  try {
    (void)read();
  } catch (const gridkit::text_file_error& e) {
    return e;
  }
  ADD_FAILURE() << "no text_file_error";
  return std::nullopt;
}

void expect_matches(const gridkit::text_file_error& e, const BadInput& c) {
  EXPECT_EQ(e.kind(), c.kind) << e.what();
  EXPECT_EQ(e.line(), c.line) << e.what();
  EXPECT_EQ(e.column(), c.column) << e.what();
  EXPECT_EQ(e.text(), c.bad_text) << e.what();
  EXPECT_FALSE(e.os_error());
}

// Every bad input gives the same error in memory and in a file, with the
// diagnostic naming what was read.
TEST_P(ReadMatrixErrors, SameErrorFromTextAndFile) {
  const BadInput& c = GetParam();
  const auto from_text = thrown([&] {
    return c.options ? gridkit::parse_matrix(c.text, *c.options) : gridkit::parse_matrix(c.text);
  });
  ASSERT_TRUE(from_text);
  expect_matches(*from_text, c);
  EXPECT_TRUE(from_text->path().empty());
  EXPECT_EQ(std::string(from_text->what()).rfind("parse_matrix: ", 0), 0) << from_text->what();

  const std::string path = scratch_.write("bad.dat", c.text);
  const auto from_file = thrown([&] {
    return c.options ? gridkit::read_matrix(path, *c.options) : gridkit::read_matrix(path);
  });
  ASSERT_TRUE(from_file);
  expect_matches(*from_file, c);
  EXPECT_EQ(from_file->path(), path);
  const std::string what = from_file->what();
  EXPECT_EQ(what.rfind("read_matrix: ", 0), 0) << what;
  EXPECT_EQ(what.substr(13), from_file->message());
  EXPECT_NE(what.find("'" + path + "'"), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(Table, ReadMatrixErrors, ::testing::ValuesIn(bad_inputs()),
                         gridkit::test::name_by(&BadInput::name));

// A bad value longer than a diagnostic shows is marked as cut, with its
// whole length: what is shown could pass for a number.
TEST(ReadMatrix, CutBadValueIsMarked) {
  const std::string value = std::string(50, '9') + "x";
  const std::string shown = "'" + std::string(40, '9') + "'... (51 bytes)";
  const auto classic = thrown([&] { return gridkit::parse_matrix(" 1 2\n 3 " + value + "\n"); });
  ASSERT_TRUE(classic);
  EXPECT_EQ(classic->text(), std::string(40, '9'));
  EXPECT_STREQ(
      classic->message(),
      ("read error in <text> at line 2 (row 2, column 2)\ncannot read " + shown + " as a number")
          .c_str());
  const auto table = thrown([&] { return gridkit::parse_matrix("1,2\n3," + value + "\n", csv()); });
  ASSERT_TRUE(table);
  EXPECT_STREQ(table->message(),
               ("<text> line 2, column 2: cannot read " + shown + " as a number").c_str());
  // Up to 40 bytes nothing is cut.
  const auto whole =
      thrown([&] { return gridkit::parse_matrix("1,2\n3," + value.substr(11) + "\n", csv()); });
  ASSERT_TRUE(whole);
  EXPECT_STREQ(
      whole->message(),
      ("<text> line 2, column 2: cannot read '" + value.substr(11) + "' as a number").c_str());
}

// text_length() is the bad value's whole length, whatever text() shows of it.
TEST(ReadMatrix, BadValueKeepsItsWholeLength) {
  const std::string value = std::string(50, '9') + "x";
  const struct {
    std::string text;
    std::optional<gridkit::LoadOptions> options;
    std::uint64_t length;
  } cases[] = {
      {" 1 2\n 3 " + value + "\n", {}, 51},
      {"1,2\n3," + value + "\n", csv(), 51},
      {"1 2\n3 " + value + "\n", gridkit::LoadOptions{}, 51},
      {"1,2\n3,  " + value.substr(11) + " \n", csv(), 40},
      {"1,2\n3,\n", csv(), 0},
      {" 1 2\n 3 x\n", {}, 1},
  };
  for (const auto& c : cases) {
    const auto e = thrown([&] {
      return c.options ? gridkit::parse_matrix(c.text, *c.options) : gridkit::parse_matrix(c.text);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), Kind::not_a_number) << e->what();
    EXPECT_EQ(e->text_length(), c.length) << e->what();
    EXPECT_EQ(e->text().size(), std::min<std::uint64_t>(c.length, 40)) << e->what();
  }
}

TEST(ReadMatrix, MissingFileAndNulInName) {
  gridkit::test::ScratchDir scratch;
  const std::string absent = scratch.str() + "/absent.dat";
  const auto e = thrown([&] { return gridkit::read_matrix(absent); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Kind::cannot_read);
  EXPECT_EQ(e->os_error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(e->what(), "read_matrix: cannot open '" + absent + "': No such file or directory");

  const std::string real = scratch.write("a.dat", " 1\n");
  const auto nul = thrown([&] { return gridkit::read_matrix(real + "\0x"s, csv()); });
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->kind(), Kind::cannot_read);
  EXPECT_EQ(nul->what(),
            "read_matrix: cannot open '" + real + "\\x00x': the file name holds a NUL byte");
}

// The name is used as given: trailing blanks are the classic calls' to trim.
TEST(ReadMatrix, NameIsTakenAsGiven) {
  gridkit::test::ScratchDir scratch;
  const std::string path = scratch.write("a.dat ", " 1 2\n 3 4\n");
  const gridkit::RealMatrix m = gridkit::read_matrix(path);
  ASSERT_EQ(m.rows(), 2);
  EXPECT_EQ(m(2, 1), 3.0);
  EXPECT_THROW((void)gridkit::read_matrix(path.substr(0, path.size() - 1)),
               gridkit::text_file_error);
}

TEST(ParseMatrix, ReadsAsTheFileReadersDo) {
  const gridkit::RealMatrix m = gridkit::parse_matrix(" 1.5 2\n\n 3 4e1\n");
  ASSERT_EQ(m.rows(), 2);
  ASSERT_EQ(m.cols(), 2);
  EXPECT_EQ(m(1, 1), 1.5);
  EXPECT_EQ(m(2, 2), 40.0);
  gridkit::LoadOptions o = csv();
  o.skiprows = 1;
  o.usecols = {2};
  const gridkit::RealMatrix t = gridkit::parse_matrix("x,y\n1,2\n3,4\n", o);
  ASSERT_EQ(t.rows(), 2);
  ASSERT_EQ(t.cols(), 1);
  EXPECT_EQ(t(2, 1), 4.0);
  const gridkit::RealMatrix empty = gridkit::parse_matrix(std::string_view());
  EXPECT_TRUE(empty.is_set());
  EXPECT_EQ(empty.size(), 0U);
}

// A byte-order mark at the start is passed over by both rule sets, from a
// file, a text or a pipe; the lines are those after it. Elsewhere it is text.
TEST(ByteOrderMark, IsPassedOverAtTheStart) {
  const std::string bom = "\xEF\xBB\xBF";
  gridkit::test::ScratchDir scratch;
  const std::string classic = bom + " 1 2\n 3 4\n";
  const std::string table = bom + "1,2\n3,x\n";
  for (const bool through_pipe : {false, true}) {
    gridkit::RealMatrix m;
    const gridkit::test::TextPipe pipe(classic);
    if (through_pipe) {
      ASSERT_EQ(gridkit::detail::read_matrix_text(pipe.fd(), m).status,
                gridkit::detail::MatrixTextRead::Status::ok);
    } else {
      m = gridkit::read_matrix(scratch.write("c.dat", classic));
    }
    ASSERT_EQ(m.rows(), 2) << through_pipe;
    ASSERT_EQ(m.cols(), 2) << through_pipe;
    EXPECT_EQ(m(1, 1), 1.0);
    EXPECT_EQ(m(2, 2), 4.0);

    gridkit::RealMatrix t;
    const gridkit::test::TextPipe table_pipe(table);
    if (through_pipe) {
      const gridkit::detail::MatrixTextRead r =
          gridkit::detail::read_table(table_pipe.fd(), t, csv());
      EXPECT_EQ(r.error.line, 2);
      EXPECT_EQ(r.error.text, "x");
    } else {
      const auto e =
          thrown([&] { return gridkit::read_matrix(scratch.write("t.dat", table), csv()); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->line(), 2);
      EXPECT_EQ(e->text(), "x");
    }
  }
  EXPECT_EQ(gridkit::parse_matrix(bom + "1,2\n", csv()).cols(), 2);
  EXPECT_EQ(gridkit::parse_matrix(bom).size(), 0U);
  EXPECT_EQ(gridkit::read_matrix(scratch.write("only.dat", bom)).size(), 0U);
  // Not at the start: a word that is no number.
  EXPECT_EQ(gridkit::parse_matrix(" 1\n" + bom + "2\n").rows(), 1);
}

// A NUL byte ends the read at once, by either rule set: nothing after it is
// needed. Each input here never ends (a pipe whose writer stays, /dev/zero,
// a sparse file far larger than any read could go through), so the read must
// stop at the NUL; a child process under an alarm turns a read that goes on,
// or one that takes the memory of what it passes over, into a failure.
struct NulCase {
  std::string name;
  std::string text;                             // then NUL bytes without end
  std::optional<gridkit::LoadOptions> options;  // none: the classic rules
  std::int64_t line;                            // the error's
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

std::vector<NulCase> nul_cases() {
  gridkit::LoadOptions first_row;
  first_row.max_rows = 1;
  return {
      {"classic_first_line", "\0 1 2\n"s, {}, 1},
      {"classic_after_rows", " 1 2\n 3 4\n", {}, 3},
      {"classic_in_a_row", " 1 2\n 3 4 \0\n"s, {}, 2},
      {"classic_after_a_header", " 1 2\nx\n", {}, 3},
      {"table_first_line", "", gridkit::LoadOptions{}, 1},
      {"table_in_a_skipped_line", "a b\nc", skipping(2), 2},
      {"table_after_rows", "1 2\n3 4\n", gridkit::LoadOptions{}, 3},
      {"table_in_a_row", "1 2\n3 4 ", gridkit::LoadOptions{}, 2},
      {"table_in_a_comment", "1 2 # n", [] {
         gridkit::LoadOptions o;
         o.comments = "#";
         return o;
       }(), 1},
      {"table_row_cut_short", "1,2\n3", csv(), 2},
      {"table_usecols_first_row", "1 2", with_usecols({3}), 1},
      {"table_bad_value_first", "1 2\n3 x\n", gridkit::LoadOptions{}, 0},  // the bad value's
      {"table_last_row_cut", "1 2", first_row, 1},
  };
}

class NulByte : public ::testing::TestWithParam<NulCase> {
 protected:
  // What the read of `path` throws, as "<is nul_byte> <line>", or "none", in
  // a child under an alarm and a memory limit far below what it passes over.
  std::string outcome(const std::function<void()>& setup, const std::string& path) {
    const NulCase& c = GetParam();
    const auto r = gridkit::test::run_in_child([&] {
      alarm(20);
      setup();
#ifndef GRIDKIT_ASAN  // whose shadow memory rules out an address-space limit
      const rlimit memory{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
      if (setrlimit(RLIMIT_AS, &memory) != 0) std::exit(5);
#endif
      try {
        (void)(c.options ? gridkit::read_matrix(path, *c.options) : gridkit::read_matrix(path));
        std::printf("none");
      } catch (const gridkit::text_file_error& e) {
        std::printf("%d %lld", static_cast<int>(e.kind() == Kind::nul_byte),
                    static_cast<long long>(e.line()));
      }
      std::exit(0);
    });
    if (r.exit_status == 3) return "skip";
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.out;
  }
  std::string expected() const {
    const NulCase& c = GetParam();
    return c.line == 0 ? "0 2" : "1 " + std::to_string(c.line);
  }
  gridkit::test::ScratchDir scratch_;
};

TEST_P(NulByte, EndsTheReadOfAPipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The text, then bytes that hold no line-feed; the writer stays, so no end.
  const std::string text = GetParam().text + std::string(4096, '\0');
  ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(outcome([] {}, "/dev/fd/" + std::to_string(ends[0])), expected());
  close(ends[0]);
  close(ends[1]);
}

TEST_P(NulByte, EndsTheReadOfASparseFile) {
  const NulCase& c = GetParam();
  const std::string path = scratch_.write("sparse.dat", c.text);
  // 1 TiB; 2 GiB where the classic rules have rows before the NUL bytes, for
  // their chunks look through the bytes for line starts (at memory speed).
  const std::int64_t size = std::int64_t{1} << (c.options || c.line == 1 ? 40 : 31);
  const std::string got = outcome(
      [&] {
        if (truncate(path.c_str(), size) != 0) std::exit(3);
      },
      path);
  if (got == "skip") GTEST_SKIP() << "no sparse file of " << size << " bytes here";
  EXPECT_EQ(got, expected());
}

INSTANTIATE_TEST_SUITE_P(Cases, NulByte, ::testing::ValuesIn(nul_cases()),
                         gridkit::test::name_by(&NulCase::name));

// /dev/zero (read only) is refused on its first line by both rule sets.
TEST(NulByteDevice, DevZeroIsRefused) {
  for (const bool table : {false, true}) {
    const auto r = gridkit::test::run_in_child([&] {
      alarm(20);
      try {
        (void)(table ? gridkit::read_matrix("/dev/zero", gridkit::LoadOptions{})
                     : gridkit::read_matrix("/dev/zero"));
      } catch (const gridkit::text_file_error& e) {
        std::printf("%d %lld", static_cast<int>(e.kind() == Kind::nul_byte),
                    static_cast<long long>(e.line()));
      }
      std::exit(0);
    });
    EXPECT_EQ(r.exit_status, 0) << table << r.err;
    EXPECT_EQ(r.out, "1 1") << table;
  }
}

// A file that changes while it is read is refused alike by both rule sets,
// whether it grows or is rewritten in place at its size: the result could
// mix the old text and the new.
TEST(ChangingFile, IsRefusedByBothRuleSets) {
  gridkit::test::ScratchDir scratch;
  const std::string path = scratch.write("m.dat", " 1 2\n 3 4\n");
  for (const bool table : {false, true}) {
    for (const std::string change : {" 5 6\n", " 7 8\n 9 0\n"}) {
      const int fd = open(path.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(futimens(fd, long_ago), 0);
      gridkit::detail::Input in;
      ASSERT_EQ(gridkit::detail::describe_input(fd, in), 0);
      // Appended (the file grows), or the same size written over the old.
      const off_t at = change.size() == 5 ? lseek(fd, 0, SEEK_END) : 0;
      ASSERT_EQ(pwrite(fd, change.data(), change.size(), at), static_cast<ssize_t>(change.size()));
      gridkit::RealMatrix d;
      const auto status = table ? gridkit::detail::read_table(in, d, gridkit::LoadOptions{}).status
                                : gridkit::detail::read_matrix_text(in, d).status;
      EXPECT_EQ(status, gridkit::detail::MatrixTextRead::Status::changed) << table << change;
      EXPECT_FALSE(d.is_set());
      close(fd);
      scratch.write("m.dat", " 1 2\n 3 4\n");
    }
  }
  gridkit::detail::MatrixTextRead r;
  r.status = gridkit::detail::MatrixTextRead::Status::changed;
  const gridkit::text_file_error e = gridkit::detail::read_error(
      r, gridkit::detail::ReadSource::file(path), gridkit::detail::ReadRules::classic);
  EXPECT_EQ(e.kind(), Kind::cannot_read);
  EXPECT_EQ(e.what(),
            "read_matrix: cannot read '" + path + "': the file changed while it was read");
}

class ThreadFailures : public ::testing::Test {
 protected:
  void SetUp() override { gridkit::set_thread_count(4); }
  void TearDown() override { gridkit::set_thread_count(0); }

  // A matrix of `rows` x 8 distinct values.
  static gridkit::RealMatrix values(int rows) {
    gridkit::RealMatrix m(rows, 8);
    for (std::size_t k = 0; k < m.size(); ++k) m.data()[k] = 1.0 / (3.0 + static_cast<double>(k));
    return m;
  }

  gridkit::test::ScratchDir scratch_;
};

// A bad value in the last chunk of a read on four threads is caught by the
// caller, every thread having ended; the next read goes on as usual.
TEST_F(ThreadFailures, ReadThrowsFromTheLastChunk) {
  const std::string path = scratch_.str() + "/big.dat";
  gridkit::write_matrix(path, values(20000));  // about 4 MB: several chunks
  std::string text = gridkit::test::read_file(path);
  text.replace(text.size() - 10, 1, "x");
  const std::string bad = scratch_.write("bad.dat", text);
  const int before = baseline_threads();
  const auto e = thrown([&] { return gridkit::read_matrix(bad); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Kind::not_a_number);
  EXPECT_EQ(e->line(), 20000);
  EXPECT_EQ(e->column(), 8);
  EXPECT_EQ(threads_after(before), before);
  EXPECT_EQ(gridkit::read_matrix(path).rows(), 20000);
}

// A write that fails in the middle (the file system fills up) on four
// threads: the caller catches the error, the old file is whole, no
// temporary is left and every thread has ended.
TEST_F(ThreadFailures, WriteThrowsInTheMiddle) {
  const std::string dir = scratch_.str();
  const auto r = gridkit::test::run_in_child(
      [&] {
        const std::string path = dir + "/m.dat";
        std::FILE* old = std::fopen(path.c_str(), "w");
        std::fputs("old file\n", old);
        std::fclose(old);
        const int before = baseline_threads();
        try {
          gridkit::write_matrix(path, values(20000));  // about 4 MB into 1 MiB
          std::fputs("no error\n", stderr);
        } catch (const gridkit::text_file_error& e) {
          std::fprintf(stderr, "%d %d %s\n", static_cast<int>(e.kind() == Kind::cannot_write),
                       e.os_error().value(), e.what());
        }
        for (const std::string& name : gridkit::test::names_in(dir)) {
          std::fprintf(stderr, "%s: %s", name.c_str(),
                       gridkit::test::read_file(dir + "/" + name).c_str());
        }
        std::fprintf(stderr, "threads %d\n", threads_after(before) - before);
        std::exit(0);
      },
      [&] { return gridkit::test::small_tmpfs(dir, 1024 * 1024); });
  if (!r.setup_error.empty()) GTEST_SKIP() << r.setup_error;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "1 " + std::to_string(ENOSPC) + " write_matrix: cannot write '" + dir +
                       "/m.dat': No space left on device\nm.dat: old file\nthreads 0\n");
}

}  // namespace
