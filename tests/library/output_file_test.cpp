#include "gridkit/utils/output_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridkit::test::read_file;

class OutputFileTest : public testing::Test {
 protected:
  [[nodiscard]] std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& e : fs::directory_iterator(scratch_.path())) {
      all.insert(e.path().filename().string());
    }
    return all;
  }

  gridkit::test::ScratchDir scratch_;
};

// Appended and positioned bytes land where asked, and only commit() puts
// them under the name.
TEST_F(OutputFileTest, CommitReplacesTheFileWithWhatWasWritten) {
  const std::string file = scratch_.write("m.dat", "earlier\n");
  {
    gridkit::OutputFile out("test", file);
    EXPECT_EQ(out.name(), file);
    ASSERT_TRUE(out.positional());
    ASSERT_EQ(out.write("abc", 3), 0);
    ASSERT_EQ(out.write_at(6, "gh\n", 3), 0);
    ASSERT_EQ(out.write_at(3, "def", 3), 0);
    EXPECT_EQ(read_file(file), "earlier\n");  // not yet
    out.commit();
  }
  EXPECT_EQ(read_file(file), "abcdefgh\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

// An object that goes without commit() takes its temporary with it.
TEST_F(OutputFileTest, WithoutCommitTheEarlierFileStays) {
  const std::string file = scratch_.write("m.dat", "earlier\n");
  {
    gridkit::OutputFile out("test", file);
    ASSERT_EQ(out.write("partial", 7), 0);
    EXPECT_EQ(names().size(), 2U);  // the name and the temporary
    gridkit::OutputFile fresh("test", scratch_.file("new.dat"));
  }
  EXPECT_EQ(read_file(file), "earlier\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

// fail() reports the caller's errno with the caller's name for itself and
// leaves nothing behind.
TEST_F(OutputFileTest, FailRemovesTheTemporaryAndStops) {
  const std::string file = scratch_.write("m.dat", "earlier\n");
  const auto r = gridkit::test::run_in_child([&] {
    gridkit::OutputFile out("maker", file);
    if (out.write("partial", 7) != 0) _exit(3);
    out.fail(ENOSPC);
  });
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "maker: cannot write '" + file + "': No space left on device\n");
  EXPECT_EQ(read_file(file), "earlier\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

TEST_F(OutputFileTest, AnUnopenableNameStops) {
  const std::string file = scratch_.file("missing/m.dat");
  const auto r = gridkit::test::run_in_child([&] { gridkit::OutputFile out("maker", file); });
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "maker: cannot open '" + file + "': No such file or directory\n");
}

// Without stopping at the open, the failure waits: the writers return it and
// fail() or commit() give the open's diagnostic, leaving nothing behind.
struct DeferredCase {
  const char* name;
  const char* file;  // in the scratch directory; "\\0" stands for a NUL byte
  int open_error;
  const char* reason;
  bool commit;  // stop through commit() instead of fail()
};

void PrintTo(const DeferredCase& c, std::ostream* os) { *os << c.name; }

class OutputFileDeferred : public OutputFileTest,
                           public testing::WithParamInterface<DeferredCase> {};

TEST_P(OutputFileDeferred, ReportsTheOpenWhenItStops) {
  const DeferredCase& c = GetParam();
  std::string file = scratch_.file(c.file);
  if (const auto nul = file.find("\\0"); nul != std::string::npos) file.replace(nul, 2, 1, '\0');
  ASSERT_EQ(mkdir(scratch_.file("dir").c_str(), 0700), 0);
  const auto r = gridkit::test::run_in_child([&] {
    gridkit::OutputFile out("maker", file, std::nothrow);
    if (out.open_error() != c.open_error) _exit(3);
    if (out.positional()) _exit(4);
    if (out.write("abc", 3) != c.open_error || out.write_at(0, "abc", 3) != c.open_error) _exit(5);
    if (c.commit) out.commit();
    out.fail(ENOSPC);
  });
  EXPECT_EQ(r.exit_status, 2);
  std::string shown = file;
  if (const auto nul = shown.find('\0'); nul != std::string::npos) shown.replace(nul, 1, "\\x00");
  EXPECT_EQ(r.err, "maker: cannot open '" + shown + "': " + c.reason + "\n");
  EXPECT_EQ(names(), std::set<std::string>{"dir"});
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFileDeferred,
                         testing::Values(DeferredCase{"missing_dir", "missing/m.dat", ENOENT,
                                                      "No such file or directory", false},
                                         DeferredCase{"a_directory", "dir", EISDIR,
                                                      "Is a directory", true},
                                         DeferredCase{"nul_byte", "m.dat\\0x", EINVAL,
                                                      "the file name holds a NUL byte", false}),
                         gridkit::test::name_by(&DeferredCase::name));

// An open file under the tag behaves as any other.
TEST_F(OutputFileTest, DeferredOpenThatSucceedsWrites) {
  const std::string file = scratch_.file("m.dat");
  {
    gridkit::OutputFile out("test", file, std::nothrow);
    EXPECT_EQ(out.open_error(), 0);
    ASSERT_EQ(out.write("abc\n", 4), 0);
    out.commit();
  }
  EXPECT_EQ(read_file(file), "abc\n");
}

// A FIFO takes the bytes in order and is no place for write_at().
TEST_F(OutputFileTest, AFifoIsNotPositional) {
  const std::string fifo = scratch_.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::string got;
  std::thread reader([&] { got = read_file(fifo); });
  {
    gridkit::OutputFile out("test", fifo);
    EXPECT_FALSE(out.positional());
    EXPECT_EQ(out.write("in order\n", 9), 0);
    out.commit();
  }
  reader.join();
  EXPECT_EQ(got, "in order\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
