#include "gridkit/matrix_text/savetxt.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "gridkit/utils/thread_count.hpp"
#include "matrix_text/internal/savetxt.hpp"
#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using gridkit::test::read_file;

class SaveTxt : public testing::Test {
 protected:
  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Every name in the test directory and below it, relative to it.
  [[nodiscard]] std::set<std::string> names() const {
    std::set<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      all.insert(e.path().lexically_relative(dir_).string());
    }
    return all;
  }

  gridkit::test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(SaveTxt, CoordinateColumnIsTheWorkedExample) {
  gridkit::RealMatrix m(4, 1);
  m(1, 1) = -2.68;
  m(2, 1) = 1.32;
  m(3, 1) = -1.5;
  m(4, 1) = 1.5;
  gridkit::savetxt(path("coord_ft.dat"), m);
  EXPECT_EQ(read_file(path("coord_ft.dat")),
            "  -2.6800000000000002     \n"
            "   1.3200000000000001     \n"
            "  -1.5000000000000000     \n"
            "   1.5000000000000000     \n");
}

TEST_F(SaveTxt, RowsAreLinesAndFieldsAreSeparatedByOneBlank) {
  gridkit::RealMatrix m(2, 3);
  m(1, 1) = 1;
  m(1, 2) = -0.5;
  m(1, 3) = 1e-300;
  m(2, 1) = 0;
  m(2, 2) = 2;
  m(2, 3) = -1e300;
  gridkit::savetxt(path("m.dat"), m);
  EXPECT_EQ(read_file(path("m.dat")),
            "   1.0000000000000000      -0.50000000000000000        1.0000000000000000E-300\n"
            "   0.0000000000000000        2.0000000000000000       -1.0000000000000001E+300\n");
}

TEST_F(SaveTxt, EmptyShapes) {
  gridkit::savetxt(path("none.dat"), gridkit::RealMatrix(0, 5));
  EXPECT_EQ(read_file(path("none.dat")), "");  // no rows: empty file
  gridkit::savetxt(path("nocols.dat"), gridkit::RealMatrix(3, 0));
  EXPECT_EQ(read_file(path("nocols.dat")), "\n\n\n");  // rows without columns: empty lines
}

TEST_F(SaveTxt, ReplacesAnExistingFileAndTrimsTheName) {
  gridkit::RealMatrix big(50, 50);
  gridkit::savetxt(path("m.dat"), big);
  gridkit::RealMatrix one(1, 1);
  one(1, 1) = 1.5;
  gridkit::savetxt(path("m.dat") + "   ", one);  // trailing blanks are not part of the name
  EXPECT_EQ(read_file(path("m.dat")), "   1.5000000000000000     \n");
}

// Two rows of 1000 fields: each is one line, its only line-feed at the end.
TEST_F(SaveTxt, LongRowsAreNeverWrapped) {
  gridkit::RealMatrix m(2, 1000);
  m(1, 1000) = 1.5;
  gridkit::savetxt(path("wide.dat"), m);
  const std::string text = read_file(path("wide.dat"));
  constexpr std::size_t line = 1000 * 26 + 1;
  ASSERT_EQ(text.size(), 2 * line);
  EXPECT_EQ(text.find('\n'), line - 1);
  EXPECT_EQ(text.rfind('\n'), 2 * line - 1);
  EXPECT_EQ(text.substr(line - 27, 27), "   1.5000000000000000     \n");  // separator and field
}

// A matrix of several default blocks, so that threads share the work.
gridkit::RealMatrix several_blocks() {
  gridkit::RealMatrix m(400, 100);
  for (std::size_t k = 0; k < m.size(); ++k) m.data()[k] = 1.0 / static_cast<double>(k + 1);
  return m;
}

struct Failure {
  const char* name;    // file to write, relative to the test directory
  const char* reason;  // the OS reason expected in the diagnostic
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class SaveTxtFailure : public SaveTxt, public testing::WithParamInterface<Failure> {};

TEST_P(SaveTxtFailure, StopsWithTheFileAndTheReason) {
  fs::create_directories(dir_ / "a_directory");
  if (GetParam().name == std::string("full")) {
    // A link to a private full device: written directly, every write fails.
    if (const std::string why = scratch_.make_full_device("device"); !why.empty()) {
      GTEST_SKIP() << "no private full device here: " << why;
    }
    fs::create_symlink("device", dir_ / "full");
  }
  const std::set<std::string> before = names();
  const std::string file = path(GetParam().name);
  const auto r = gridkit::test::run_in_child([&] { gridkit::savetxt(file, several_blocks()); });
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
  EXPECT_EQ(names(), before) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SaveTxtFailure,
    testing::Values(Failure{"missing/m.dat", "No such file or directory"},  // cannot create
                    Failure{"a_directory", "Is a directory"},               // cannot open
                    Failure{"full", "No space left on device"}),            // every write fails
    gridkit::test::name_by(&Failure::name));

// A name with a NUL byte would reach the C library cut short, as another
// file: it is refused, and nothing is created.
TEST_F(SaveTxt, ANameHoldingANulByteIsRefused) {
  const std::string file = path("a.dat") + std::string(1, '\0') + "x";
  const auto r = gridkit::test::run_in_child([&] { gridkit::savetxt(file, several_blocks()); });
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err,
            "savetxt: cannot open '" + path("a.dat") + "\\x00x': the file name holds a NUL byte\n");
  EXPECT_TRUE(names().empty());
}

// An existing file that may not be written is refused, although a temporary
// in its directory could replace it. As root, whom no mode stops, the child
// becomes "nobody", for whom the file is read-only.
TEST_F(SaveTxt, AReadOnlyFileIsRefusedAndKept) {
  const std::string file = path("m.dat");
  std::ofstream(file) << "kept\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_, fs::perms::all);
  const bool root = geteuid() == 0;
  const passwd* nobody = getpwnam("nobody");
  if (root && nobody == nullptr) GTEST_SKIP() << "no user 'nobody' to drop root privileges to";
  const auto r = gridkit::test::run_in_child([&] {
    if (root && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                 setuid(nobody->pw_uid) != 0)) {
      _exit(3);
    }
    gridkit::savetxt(file, several_blocks());
  });
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("savetxt: cannot open '" + file + "': Permission denied"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(file), "kept\n");
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

// A writable file in a directory the caller may not write cannot be replaced
// through a temporary, and rewriting it in place would leave it in part
// written after a failure: it is refused before anything is written. As
// root the child becomes "nobody", whom the directory's mode then stops.
TEST_F(SaveTxt, AWritableFileInAReadOnlyDirectoryIsRefused) {
  const std::string file = path("m.dat");
  const std::string earlier = "an earlier text, longer than the new one\n";
  std::ofstream(file) << earlier;
  fs::permissions(file, fs::perms::all);
  const bool root = geteuid() == 0;
  const passwd* nobody = getpwnam("nobody");
  if (root && nobody == nullptr) GTEST_SKIP() << "no user 'nobody' to drop root privileges to";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  gridkit::RealMatrix m(1, 1);
  m(1, 1) = 1.5;
  const auto r = gridkit::test::run_in_child([&] {
    if (root && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                 setuid(nobody->pw_uid) != 0)) {
      _exit(3);
    }
    gridkit::savetxt(file, m);
  });
  fs::permissions(dir_, fs::perms::all);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "savetxt: cannot replace '" + file +
                       "' safely: no temporary file can be made in its directory (Permission "
                       "denied), and writing it in place would leave it in part written after a "
                       "failure\n");
  EXPECT_EQ(read_file(file), earlier);
  EXPECT_EQ(names(), std::set<std::string>{"m.dat"});
}

// A replaced file keeps its permission bits; a new one gets what the umask
// leaves of 0666, as any newly created file.
TEST_F(SaveTxt, ModesOfReplacedAndNewFiles) {
  const std::string file = path("m.dat");
  std::ofstream(file) << "old\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  gridkit::savetxt(file, gridkit::RealMatrix(1, 1));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const mode_t old_mask = umask(027);
  gridkit::savetxt(path("new.dat"), gridkit::RealMatrix(1, 1));
  umask(old_mask);
  EXPECT_EQ(fs::status(path("new.dat")).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A symbolic link stays a link and the file it names gets the text: links
// relative to their own directory, chains of links, and a link to a name
// that does not exist yet.
TEST_F(SaveTxt, SymbolicLinksAreKept) {
  fs::create_directories(dir_ / "data");
  fs::create_directories(dir_ / "links");
  std::ofstream(dir_ / "data" / "m.dat") << "old\n";
  fs::create_symlink("../data/m.dat", dir_ / "links" / "one");
  fs::create_symlink("one", dir_ / "links" / "two");
  fs::create_symlink("../data/later.dat", dir_ / "links" / "dangling");
  gridkit::RealMatrix m(1, 1);
  m(1, 1) = 1.5;
  const std::string text = "   1.5000000000000000     \n";
  gridkit::savetxt(path("links/two"), m);
  EXPECT_EQ(read_file(path("data/m.dat")), text);
  gridkit::savetxt(path("links/dangling"), m);
  EXPECT_EQ(read_file(path("data/later.dat")), text);
  EXPECT_EQ(fs::read_symlink(dir_ / "links" / "one"), "../data/m.dat");
  EXPECT_EQ(fs::read_symlink(dir_ / "links" / "two"), "one");
  EXPECT_EQ(fs::read_symlink(dir_ / "links" / "dangling"), "../data/later.dat");
  EXPECT_EQ(names(), (std::set<std::string>{"data", "data/m.dat", "data/later.dat", "links",
                                            "links/one", "links/two", "links/dangling"}));
}

// A FIFO is no file to replace: it is opened and written in order, block by
// block from several threads, and stays a FIFO.
TEST_F(SaveTxt, AFifoGetsTheStreamInOrder) {
  const std::string fifo = path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  gridkit::RealMatrix m = several_blocks();
  gridkit::savetxt(path("file.dat"), m);
  std::string got;
  std::thread reader([&] { got = read_file(fifo); });
  gridkit::detail::savetxt_blocks(fifo, m, 97, 3);
  reader.join();
  EXPECT_EQ(got, read_file(path("file.dat")));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
