// The MPI component on the ranks mpiexec started: the distributed writer
// gives savetxt's bytes for every split of the rows, the reader gives each
// rank its rows of a file with the values the whole-file reader gives, and
// both fail on every rank at once.
#include <gtest/gtest.h>
#include <mpi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gridkit/matrix_text/read_matrix.hpp"
#include "gridkit/matrix_text/savetxt.hpp"
#include "gridkit/mpi/collective_error.hpp"
#include "gridkit/mpi/matrix_text.hpp"
#include "support/scratch_dir.hpp"

// Set by a test: before rank 0's first read from the file of this name, the
// file is rewritten in place (its first and last lines, the same size) and
// its modification time moved on a second. MPI's profiling interface lets
// the program's own MPI_File_read_at stand in front of the library's.
namespace {
std::string rewrite_before_read;  // NOLINT(cert-err58-cpp)
}  // namespace

extern "C" int MPI_File_read_at(MPI_File fh, MPI_Offset offset, void* buf, int count,
                                MPI_Datatype datatype, MPI_Status* status) {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  if (r == 0 && !rewrite_before_read.empty()) {
    const std::string name = std::exchange(rewrite_before_read, {});
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0);
    std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
    f << "9 9";
    f.seekp(st.st_size - 4);
    f << "8 8\n";
    f.close();
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    EXPECT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  }
  return PMPI_File_read_at(fh, offset, buf, count, datatype, status);
}

namespace {

using gridkit::RealMatrix;
using gridkit::test::read_file;

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

int ranks() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// A directory every rank sees: rank 0's scratch directory.
class Shared : public testing::Test {
 protected:
  // Collective: every rank has to enter it. The length travels first because the other ranks need
  // it to size their buffers before the characters arrive.
  void SetUp() override {
    std::string path;
    if (rank() == 0) {
      scratch_ = std::make_unique<gridkit::test::ScratchDir>();
      path = scratch_->path().string();
    }
    long long length = static_cast<long long>(path.size());
    MPI_Bcast(&length, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    path.resize(static_cast<std::size_t>(length));
    MPI_Bcast(path.data(), static_cast<int>(length), MPI_CHAR, 0, MPI_COMM_WORLD);
    dir_ = path;
  }
  void TearDown() override {
    // No rank passes until all have finished the test body, so rank 0 does not give up the
    // directory while another rank still uses a file in it.
    MPI_Barrier(MPI_COMM_WORLD);
    scratch_.reset();
  }
  [[nodiscard]] std::string file(const std::string& name) const { return dir_ + "/" + name; }

  // Null on every rank but 0, where the reset in TearDown does nothing.
  std::unique_ptr<gridkit::test::ScratchDir> scratch_;
  std::string dir_;
};

// Element (i, j) of the test matrix, from 0: values of every field form.
double value(std::int64_t i, int j) {
  static const double special[] = {0.0,
                                   -0.0,
                                   1.5,
                                   -2.68,
                                   1e-300,
                                   1e17,
                                   -3.25e20,
                                   std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
  // The value depends only on the global position, so each rank can build its own part, or the
  // whole matrix, without communication. Every fifth k takes a special value: (0, 5) gives k = 5,
  // entry 1, which is -0.0. The others are integers from -500000 to 500002 scaled by a power of
  // two from -20 to 20, so they are exact doubles. The indices must not be negative, or the table
  // lookup would leave its bounds.
  const std::int64_t k = i * 7 + j;
  if (k % 5 == 0) return special[(k / 5) % 9];
  return std::ldexp(static_cast<double>(k * 2654435761 % 1000003) - 500000.0,
                    static_cast<int>(k % 41) - 20);
}

// `first` is the global row, counted from 0, of the block's first row. The blocks of all ranks,
// put one after another, therefore equal rows_of(0, total, cols).
RealMatrix rows_of(std::int64_t first, int rows, int cols) {
  RealMatrix m(rows, cols);
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) m(i, j) = value(first + i - 1, j - 1);
  }
  return m;
}

// Rows for each rank: a split with empty and uneven blocks.
int block_rows(int total, int r, int n) {
  if (n == 1) return total;
  if (r == 1) return 0;  // one rank holds nothing
  const int others = n - 1;
  // Closes the gap that rank 1 leaves, so the ranks holding rows are numbered 0 to others - 1 and
  // the first of them take the remainder. With 13 rows on 4 ranks, others is 3 and the blocks are
  // 5, 0, 4 and 4 rows.
  const int k = r == 0 ? 0 : r - 1;
  return total / others + (k < total % others ? 1 : 0);
}

struct Shape {
  int rows;
  int cols;
};

TEST_F(Shared, WriterGivesSavetxtBytesForEverySplit) {
  for (const Shape s :
       {Shape{0, 3}, Shape{1, 1}, Shape{2, 5}, Shape{13, 4}, Shape{7, 0}, Shape{300, 9}}) {
    const int mine = block_rows(s.rows, rank(), ranks());
    int first = 0;
    MPI_Exscan(&mine, &first, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    // MPI_Exscan leaves rank 0's result undefined, so it is set here. Blocks of 5, 0, 4 and 4 rows
    // start at 0, 5, 5 and 9.
    if (rank() == 0) first = 0;
    const std::string name = file("m.dat");
    gridkit::mpi::savetxt(MPI_COMM_WORLD, name, rows_of(first, mine, s.cols));
    if (rank() == 0) {
      const std::string want = file("whole.dat");
      gridkit::savetxt(want, rows_of(0, s.rows, s.cols));
      EXPECT_TRUE(read_file(name) == read_file(want)) << s.rows << " x " << s.cols;
      // An exact listing also shows that the distributed writer leaves no extra file in the
      // directory.
      EXPECT_EQ(gridkit::test::names_in(dir_), (std::vector<std::string>{"m.dat", "whole.dat"}));
    }
    // Holds the other ranks back from the next shape's m.dat while rank 0 still reads this one.
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST_F(Shared, WriterFailsOnEveryRankAndKeepsTheEarlierFile) {
  const std::string name = file("m.dat");
  if (rank() == 0) std::ofstream(name) << "earlier\n";
  struct Case {
    const char* what;
    std::string name;
    int cols;  // this rank's columns
    const char* message;
    int origin;
    gridkit::error_kind kind;
  };
  const int last = ranks() - 1;
  for (const Case& c : {Case{"no directory", file("none/m.dat"), 2, "savetxt: cannot open '", 0,
                             gridkit::error_kind::cannot_write},
                        Case{"columns differ", name, rank() == last && last > 0 ? 1 : 2,
                             "savetxt: cannot write '", last, gridkit::error_kind::bad_argument}}) {
    if (std::string(c.what) == "columns differ" && last == 0) continue;
    try {
      gridkit::mpi::savetxt(MPI_COMM_WORLD, c.name, rows_of(0, 2, c.cols));
      ADD_FAILURE() << c.what << ": no error";
    } catch (const gridkit::mpi::collective_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message + c.name + "'", 0), 0U) << e.what();
      EXPECT_EQ(e.origin(), c.origin) << c.what;
      EXPECT_EQ(e.kind(), c.kind) << c.what;
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) {
    EXPECT_EQ(read_file(name), "earlier\n");
    EXPECT_EQ(gridkit::test::names_in(dir_), std::vector<std::string>{"m.dat"});
  }
}

// A replaced file keeps its owner, group, permission bits and extended
// attributes, and a dangling symbolic link gets its target made, as by the
// serial writer.
TEST_F(Shared, WriterReplacesAFileAsTheSerialWriterDoes) {
  const std::string name = file("m.dat");
  const int mine = block_rows(5, rank(), ranks());
  int first = 0;
  MPI_Exscan(&mine, &first, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank() == 0) first = 0;
  // Root can give the file away; an xattr needs a file system that keeps them.
  int owned = 0;
  int attributed = 0;
  if (rank() == 0) {
    std::ofstream(name) << "earlier\n";
    EXPECT_EQ(::chmod(name.c_str(), 0640), 0);
    owned = ::geteuid() == 0 && ::chown(name.c_str(), 65534, 65534) == 0 ? 1 : 0;
    attributed = ::setxattr(name.c_str(), "user.gridkit", "kept", 4, 0) == 0 ? 1 : 0;
  }
  gridkit::mpi::savetxt(MPI_COMM_WORLD, name, rows_of(first, mine, 3));
  // A link to a name not yet made, in another directory.
  const std::string link = file("link.dat");
  if (rank() == 0) {
    std::filesystem::create_directory(file("sub"));
    std::filesystem::create_symlink("sub/new.dat", link);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  gridkit::mpi::savetxt(MPI_COMM_WORLD, link, rows_of(first, mine, 3));
  if (rank() == 0) {
    gridkit::savetxt(file("whole.dat"), rows_of(0, 5, 3));
    const std::string want = read_file(file("whole.dat"));
    EXPECT_TRUE(read_file(name) == want);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    if (owned != 0) {
      EXPECT_EQ(st.st_uid, 65534U);
      EXPECT_EQ(st.st_gid, 65534U);
    }
    if (attributed != 0) {
      char value[8] = {};
      EXPECT_EQ(::getxattr(name.c_str(), "user.gridkit", value, sizeof value), 4);
      EXPECT_EQ(std::string(value), "kept");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file("sub/new.dat"))));
    EXPECT_TRUE(read_file(file("sub/new.dat")) == want);
    EXPECT_EQ(gridkit::test::names_in(file("sub")), std::vector<std::string>{"new.dat"});
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// Every rank checks its block against the matrix, bit for bit, and that the
// blocks follow one another in rank order.
void expect_rows(const gridkit::mpi::RowBlock& got, const RealMatrix& whole) {
  // Held as long long to match the MPI_LONG_LONG used in the gather below.
  const long long mine = got.rows.rows();
  std::vector<long long> firsts(static_cast<std::size_t>(ranks()));
  std::vector<long long> counts(firsts.size());
  // Collective, so every rank has to call expect_rows, also one whose block is empty. Each rank
  // then checks the whole chain of blocks and not just its own.
  MPI_Allgather(&got.first_row, 1, MPI_LONG_LONG, firsts.data(), 1, MPI_LONG_LONG, MPI_COMM_WORLD);
  MPI_Allgather(&mine, 1, MPI_LONG_LONG, counts.data(), 1, MPI_LONG_LONG, MPI_COMM_WORLD);
  long long next = 0;
  for (std::size_t r = 0; r < firsts.size(); ++r) {
    // An empty block starts where the next one does: counts 2, 0 and 1 need first rows 0, 2 and 2.
    EXPECT_EQ(firsts[r], next) << "rank " << r;
    next += counts[r];
  }
  EXPECT_EQ(next, whole.rows());
  EXPECT_EQ(got.total_rows, whole.rows());
  // The column count is checked only for a block that has rows.
  if (mine > 0) {
    EXPECT_EQ(got.rows.cols(), whole.cols());
  }
  for (int i = 1; i <= got.rows.rows(); ++i) {
    for (int j = 1; j <= got.rows.cols(); ++j) {
      // first_row counts from 0 and the matrix from 1, so local row i is global row first_row + i.
      const double want = whole(static_cast<int>(got.first_row) + i, j);
      const double v = got.rows(i, j);
      // Comparing the bits tells -0.0 from 0.0 and lets a NaN match itself; == would do neither.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(want))
          << "row " << got.first_row + i << " column " << j << ": " << v << ", not " << want;
    }
  }
}

TEST_F(Shared, ReaderGivesEachRankItsRows) {
  for (const Shape s : {Shape{1, 1}, Shape{2, 3}, Shape{3, 700}, Shape{250, 4}}) {
    // The expected values come from the formula and not from a file, so the text savetxt writes
    // must bring back every double exactly.
    const RealMatrix whole = rows_of(0, s.rows, s.cols);
    if (rank() == 0) gridkit::savetxt(file("m.dat"), whole);
    // The file has to be complete before any rank opens it.
    MPI_Barrier(MPI_COMM_WORLD);
    expect_rows(gridkit::mpi::loadtxt(MPI_COMM_WORLD, file("m.dat")), whole);
  }
}

TEST_F(Shared, ReaderTakesBlankLinesTabsAndFortranExponents) {
  if (rank() == 0) {
    // Four rows remain once the empty line and the line of blanks and a tab are skipped. The last
    // row has no line-feed and must still count. D, d and E all mark a decimal exponent, so 2.5D1
    // is 25.
    std::ofstream(file("t.dat")) << "1 2.5D1\n\n  \t\n-3\t4E-1\n+5  6d0\n\n7 8";
  }
  MPI_Barrier(MPI_COMM_WORLD);
  RealMatrix whole(4, 2);
  const double v[4][2] = {{1, 25}, {-3, 0.4}, {5, 6}, {7, 8}};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 2; ++j) whole(i + 1, j + 1) = v[i][j];
  }
  expect_rows(gridkit::mpi::loadtxt(MPI_COMM_WORLD, file("t.dat")), whole);
}

// Rank 0 writes `text` to `name`; every rank sees it on return.
void write_shared(const std::string& name, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // rank 0 reaches the barrier. Binary mode keeps the \r\n endings as given.
  if (rank() == 0) std::ofstream(name, std::ios::binary) << text;
  MPI_Barrier(MPI_COMM_WORLD);
}

// Lines "1 2" from line 1 to line n.
std::string pairs(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "1 2\n";
  return text;
}

TEST_F(Shared, ReaderConvertsAsTheWholeFileReader) {
  // Tokens and their values: exponent letters, the words, values past the
  // double range, and tokens far longer than a short buffer holds, whose
  // last digit decides the rounding.
  const std::string halfway = "1.00000000000000011102230246251565404236316680908203125";
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct Token {
    std::string text;
    double value;
  } tokens[] = {{"1.5D3", 1500},
                {"-2.5d-2", -0.025},
                {"+7E+1", 70},
                {"Infinity", inf},
                {"-inf", -inf},
                {"+INF", inf},
                {"iNfInItY", inf},
                {"nan", nan},
                {"NaN", nan},
                {"-0", -0.0},
                {"1e400", inf},
                {"-1e-400", -0.0},
                {"2.4703282292062328e-324", 4.9406564584124654e-324},
                {halfway, 1.0},
                {halfway + std::string(150, '0') + "1", 1.0000000000000002},
                {"2.5" + std::string(130, '0') + "D-3", 0.0025},
                {std::string(".").append(140, '0').append("3e141"), 3}};
  const int n = static_cast<int>(std::size(tokens));
  const int cols = 3;
  const int rows = 40;
  std::string text = "\xEF\xBB\xBF";
  RealMatrix want(rows, cols);
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) {
      const Token& t = tokens[(i * cols + j) % n];
      text += (j == 1 ? i % 3 == 0 ? "\t " : "" : i % 2 == 0 ? "\t" : "  ") + t.text;
      want(i, j) = t.value;
    }
    text += i % 4 == 0 ? "\r\n" : i % 7 == 0 ? "\n \t\n\n" : "\n";
  }
  text.pop_back();  // no final line-feed
  const std::string name = file("values.dat");
  write_shared(name, text);
  const RealMatrix whole = gridkit::read_matrix(name);
  ASSERT_EQ(whole.rows(), rows);
  ASSERT_EQ(whole.cols(), cols);
  for (int i = 1; i <= rows; ++i) {
    for (int j = 1; j <= cols; ++j) {
      const double v = whole(i, j);
      const double w = want(i, j);
      EXPECT_TRUE((v == w && std::signbit(v) == std::signbit(w)) ||
                  (std::isnan(v) && std::isnan(w)))
          << tokens[(i * cols + j) % n].text << " read as " << whole(i, j);
    }
  }
  expect_rows(gridkit::mpi::loadtxt(MPI_COMM_WORLD, name), whole);
}

TEST_F(Shared, ReaderFailsOnEveryRankNamingTheFileLine) {
  struct Case {
    std::string text;
    std::string message;  // after "loadtxt: '<name>' "
  };
  const std::string long_word(60, '9');
  for (const Case& c : {
           Case{"1 2\n3 4\n5\n7 8\n", "line 3: 2 values expected, 1 found"},
           Case{"1 2\n\n3 4 5\n", "line 3: 2 values expected, 3 found"},
           // The first faulty line, also where it starts a rank's lines and a
           // later line of that rank is faulty too (on two ranks).
           Case{"1 2\n3 4\n5 6\n7 8 9\nx y z\n", "line 4: 2 values expected, 3 found"},
           Case{pairs(30) + "0x1p3 1\n" + pairs(3),
                "line 31: cannot read '0x1p3' as a number (value 1)"},
           Case{"0x10 2\n" + pairs(30), "line 1: cannot read '0x10' as a number (value 1)"},
           Case{pairs(9) + "3 1,5\n", "line 10: cannot read '1,5' as a number (value 2)"},
           Case{pairs(20) + "1 2\r\n4 infinit",
                "line 22: cannot read 'infinit' as a number (value 2)"},
           Case{pairs(12) + "1 " + long_word + "x\n", "line 13: cannot read '" +
                                                          long_word.substr(0, 40) +
                                                          "'... (61 bytes) as a number (value 2)"},
           // A byte-order mark only counts at the file's start.
           Case{"1 2\n\xEF\xBB\xBF"
                "3 4\n",
                "line 2: cannot read '\\xef\\xbb\\xbf3' as a number (value 1)"},
       }) {
    const std::string name = file("bad.dat");
    write_shared(name, c.text);
    try {
      gridkit::mpi::loadtxt(MPI_COMM_WORLD, name);
      ADD_FAILURE() << c.text << ": no error";
    } catch (const gridkit::mpi::collective_error& e) {
      EXPECT_EQ(std::string(e.what()), "loadtxt: '" + name + "' " + c.message);
      // The kind of the text's fault, as parse_matrix gives it.
      EXPECT_EQ(e.kind(), c.message.find("expected") != std::string::npos
                              ? gridkit::error_kind::field_count
                              : gridkit::error_kind::not_a_number)
          << c.message;
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  try {
    gridkit::mpi::loadtxt(MPI_COMM_WORLD, file("missing.dat"));
    ADD_FAILURE() << "a missing file read";
  } catch (const gridkit::mpi::collective_error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("loadtxt: cannot open '" + file("missing.dat") + "': ", 0), 0U)
        << e.what();
    EXPECT_EQ(e.kind(), gridkit::error_kind::cannot_read);
  }
}

// A file name goes into a message as the serial calls show it: a line-feed
// or another control byte as \xHH, so a name cannot forge a line of the
// diagnostic; a NUL byte, which the C library would see as the name's end,
// is refused.
TEST_F(Shared, NamesInMessagesAreEscaped) {
  using namespace std::string_literals;
  // This directory is not created, so opening a file in it fails and the name appears in the
  // message.
  const std::string dir = file("no\ndir");
  struct Case {
    std::string name;
    std::string message;
  };
  // The s suffix keeps the characters after the NUL; as a plain literal the name would end at "m".
  for (const Case& c :
       {Case{dir + "/m.dat", "loadtxt: cannot open '" + file("no\\x0adir") + "/m.dat': "},
        Case{file("m\0.dat"s), "loadtxt: cannot open '" + file("m\\x00.dat") +
                                   "': the file name holds a NUL byte"}}) {
    try {
      gridkit::mpi::loadtxt(MPI_COMM_WORLD, c.name);
      ADD_FAILURE() << "no error";
    } catch (const gridkit::mpi::collective_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0U) << e.what();
    }
  }
  try {
    gridkit::mpi::savetxt(MPI_COMM_WORLD, dir + "/m.dat", rows_of(0, 2, 2));
    ADD_FAILURE() << "no error";
  } catch (const gridkit::mpi::collective_error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("savetxt: cannot open '" + file("no\\x0adir") + "/m.dat'", 0),
        0U)
        << e.what();
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// A file rewritten while the ranks read it (its size kept) holds rows that
// never were on disk together: refused on every rank, whatever they read.
TEST_F(Shared, ReaderRefusesAFileThatChangesWhileRead) {
  const std::string name = file("changing.dat");
  for (const std::string& text : {pairs(2000), pairs(2)}) {
    write_shared(name, text);
    rewrite_before_read = name;
    try {
      gridkit::mpi::loadtxt(MPI_COMM_WORLD, name);
      ADD_FAILURE() << "a changing file read";
    } catch (const gridkit::mpi::collective_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "loadtxt: cannot read '" + name + "': the file changed while it was read");
      EXPECT_EQ(e.kind(), gridkit::error_kind::cannot_read);
    }
    rewrite_before_read.clear();
    MPI_Barrier(MPI_COMM_WORLD);
    // Read again, unchanged, it is the rewritten file.
    const gridkit::mpi::RowBlock got = gridkit::mpi::loadtxt(MPI_COMM_WORLD, name);
    if (got.rows.rows() > 0 && got.first_row == 0) {
      EXPECT_EQ(got.rows(1, 1), 9.0);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// Ranks that see different files under one name (here each rank its own
// directory, and a name relative to it) are refused before any read.
TEST_F(Shared, ReaderRefusesRanksThatSeeDifferentFiles) {
  const std::string own = file("rank" + std::to_string(rank()));
  std::filesystem::create_directory(own);
  std::ofstream(own + "/m.dat") << pairs(1 + rank());
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(own);
  MPI_Barrier(MPI_COMM_WORLD);
  try {
    const gridkit::mpi::RowBlock got = gridkit::mpi::loadtxt(MPI_COMM_WORLD, "m.dat");
    EXPECT_EQ(ranks(), 1) << "different files read as one";
  } catch (const gridkit::mpi::collective_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "loadtxt: cannot read 'm.dat': the file changed while it was read");
  }
  std::filesystem::current_path(back);
  MPI_Barrier(MPI_COMM_WORLD);
}

// A device or a FIFO is no file of ranges: refused at once, before it is
// opened (a FIFO's open would wait for a writer, /dev/zero never ends).
TEST_F(Shared, ReaderRefusesDevicesAndFifos) {
  const std::string fifo = file("fifo");
  if (rank() == 0) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  for (const std::string& name : {std::string("/dev/zero"), std::string("/dev/null"), fifo}) {
    try {
      gridkit::mpi::loadtxt(MPI_COMM_WORLD, name);
      ADD_FAILURE() << name << " read";
    } catch (const gridkit::mpi::collective_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "loadtxt: cannot read '" + name +
                    "': no regular file (the ranks read their parts of it at offsets)");
      EXPECT_EQ(e.kind(), gridkit::error_kind::cannot_read);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST_F(Shared, ReaderOfAFirstLineWithoutValuesGivesNoMatrix) {
  // Blank lines are skipped later in a file, but a first line without values means an empty matrix
  // whatever follows. The third text shows this: its "3 x" raises no error.
  for (const char* text : {"", "\n1 2\n", " \t\r\n1 2\n3 x\n", "\xEF\xBB\xBF\n1 2\n"}) {
    write_shared(file("empty.dat"), text);
    const gridkit::mpi::RowBlock got = gridkit::mpi::loadtxt(MPI_COMM_WORLD, file("empty.dat"));
    // The result is a set matrix of shape 0 x 0, not an unset one.
    EXPECT_TRUE(got.rows.is_set());
    EXPECT_EQ(got.rows.rows(), 0) << text;
    EXPECT_EQ(got.rows.cols(), 0) << text;
    EXPECT_EQ(got.first_row, 0);
    EXPECT_EQ(got.total_rows, 0);
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the first rank() call, which needs MPI running, and before GoogleTest reads the
  // arguments, so that MPI sees them first.
  MPI_Init(&argc, &argv);
  testing::InitGoogleTest(&argc, argv);
  if (rank() != 0) {
    // One report, rank 0's; the others' failures show in the exit status.
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    // Release hands ownership of the printer to the caller, so it has to be deleted here.
    delete listeners.Release(listeners.default_result_printer());
  }
  // All ranks must run the same tests in the same order, since the fixture and the tests meet in
  // collective calls.
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  // The maximum of the 0 and 1 flags makes every rank exit with 1 as soon as one of them failed.
  MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return failed;
}
