// File-system faults met by loadtxt: each must end in a diagnostic naming the
// file and a non-zero exit, never in a crash or a quietly wrong matrix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::string_literals;

constexpr uid_t nobody = 65534;

class LoadtxtFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // Let an unprivileged child reach files inside (the directory itself only).
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }

  std::string write(const std::string& content, const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The text of an m x n matrix as savetxt writes it.
  std::string saved(int rows, int cols) {
    gridkit::RealMatrix m(rows, cols);
    for (std::size_t k = 0; k < m.size(); ++k) m.data()[k] = 1.0 / (3.0 + static_cast<double>(k));
    const std::string path = dir_ + "/saved.dat";
    gridkit::savetxt(path, m);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  gridkit::test::ScratchDir scratch_;
  const std::string dir_ = scratch_.str();
};

void load(const std::string& path) {
  gridkit::RealMatrix d;
  gridkit::loadtxt(path, d);
}

TEST_F(LoadtxtFaults, MissingFile) {
  const std::string path = dir_ + "/absent.dat";
  EXPECT_EXIT(load(path), ::testing::ExitedWithCode(2),
              "loadtxt: cannot open '.*/absent.dat': No such file or directory");
}

// A name with a NUL byte is refused by both overloads, though its part
// before the NUL names a file that would read.
TEST_F(LoadtxtFaults, NameHoldingANulByte) {
  const std::string path = write(" 1.0\n", "a.dat");
  const std::string name = path + std::string(1, '\0') + "x";
  const char* const refused =
      "^loadtxt: cannot open '.*/a.dat\\\\x00x': the file name holds a NUL byte\n$";
  EXPECT_EXIT(load(name), ::testing::ExitedWithCode(2), refused);
  EXPECT_EXIT(
      {
        gridkit::RealMatrix d;
        gridkit::loadtxt(name, d, gridkit::LoadOptions{});
      },
      ::testing::ExitedWithCode(2), refused);
}

// Bytes of the name beyond ASCII are shown escaped.
TEST_F(LoadtxtFaults, NameBytesAreEscaped) {
  EXPECT_EXIT(
      load(dir_ + "/\x1b]0;x\x07\x9b.dat"), ::testing::ExitedWithCode(2),
      "^loadtxt: cannot open '.*/\\\\x1b]0;x\\\\x07\\\\x9b.dat': No such file or directory\n$");
}

TEST_F(LoadtxtFaults, Directory) {
  const std::string path = dir_ + "/sub";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  EXPECT_EXIT(load(path), ::testing::ExitedWithCode(2), "'.*/sub': Is a directory");
}

// Permission bits do not stop root, so as root the child first becomes
// "nobody" and then meets a file only its owner may read.
TEST_F(LoadtxtFaults, FileNotReadable) {
  const std::string path = write(" 1.0\n", "secret.dat");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  if (root) {
    const auto probe = gridkit::test::run_in_child([&] {
      const bool dropped = setgid(nobody) == 0 && setuid(nobody) == 0;
      const int fd = dropped ? open(path.c_str(), O_RDONLY) : -1;
      _exit(dropped && fd < 0 && errno == EACCES ? 0 : 1);
    });
    if (probe.exit_status != 0) {
      GTEST_SKIP() << "cannot drop root privileges to uid " << nobody
                   << " here, so no file is unreadable";
    }
  } else {
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
  }
  EXPECT_EXIT(
      {
        if (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(99);
        load(path);
      },
      ::testing::ExitedWithCode(2), "cannot open '.*/secret.dat': Permission denied");
}

// A file of savetxt's cut anywhere inside its last line (after its blank,
// inside a field, inside the last digits) is reported as cut, not read as a
// smaller matrix or one with a wrong last value.
TEST_F(LoadtxtFaults, TruncatedLastLine) {
  const std::string full = saved(3, 4);
  const std::size_t last_row = full.rfind('\n', full.size() - 2) + 1;
  for (const std::size_t keep : {std::size_t{1}, std::size_t{10}, full.size() - last_row - 8}) {
    const std::string path = write(full.substr(0, last_row + keep), "cut.dat");
    EXPECT_EXIT(load(path), ::testing::ExitedWithCode(2),
                "^loadtxt: read error in '.*/cut.dat' at line 3\n"
                "the file is truncated: its last line is shorter than the lines before it and has "
                "no line-feed\n$")
        << keep;
  }
}

// NUL bytes make a file no text: where the row count would end at them, too.
TEST_F(LoadtxtFaults, NulBytes) {
  const std::string path = write(" 1 2\n\0\n 3 4\n"s, "nul.dat");
  EXPECT_EXIT(load(path), ::testing::ExitedWithCode(2),
              "^loadtxt: read error in '.*/nul.dat' at line 2\n"
              "the file holds a NUL byte there: it is not text\n$");
}

// Cut inside an exponent: what is left is not a number.
TEST_F(LoadtxtFaults, TruncatedInsideExponent) {
  const std::string full = " 1.0 2.0\n 3.0 4.0000000000000000E-005\n";
  const std::string path = write(full.substr(0, full.find("E-0") + 2), "cut.dat");
  EXPECT_EXIT(load(path), ::testing::ExitedWithCode(2),
              "at line 2 \\(row 2, column 2\\)\ncannot read '4.0000000000000000E-' as a number");
}

// A pipe has no size to read ahead by; its content still arrives whole.
TEST_F(LoadtxtFaults, ReadsFromFifo) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string text = saved(200, 30);  // larger than one pipe buffer
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    _exit(out ? 0 : 1);
  }
  gridkit::RealMatrix d;
  gridkit::loadtxt(path, d);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The writer got all of its text into the FIFO, so the whole of it was read.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(d.rows(), 200);
  ASSERT_EQ(d.cols(), 30);
  EXPECT_EQ(d(200, 30), 1.0 / (3.0 + 29 * 200 + 199));
}

// Files of /proc report a size of 0 and still have content: read to their end.
TEST_F(LoadtxtFaults, ReadsFileThatReportsNoSize) {
  const std::string path = "/proc/self/oom_score_adj";  // one integer and a line-feed
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_EQ(st.st_size, 0);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  gridkit::RealMatrix d;
  gridkit::loadtxt(path, d);
  ASSERT_EQ(d.rows(), 1);
  ASSERT_EQ(d.cols(), 1);
  EXPECT_EQ(d(1, 1), std::strtod(text.c_str(), nullptr));
}

}  // namespace
