// write_npy and read_npy: the file's exact layout, the round trip to the
// bit, the other .npy forms read, every damaged or foreign file refused with
// its reason, and numpy's own reading and writing where numpy is installed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gridkit/utils.hpp"
#include "support/child_process.hpp"
#include "support/scratch_dir.hpp"

namespace {

using gridkit::RealMatrix;
using Kind = gridkit::text_file_error::Kind;
using namespace std::string_literals;

// Comparing the bit patterns tells 0.0 from -0.0 and one NaN payload from another; with == on
// doubles the first pair would be equal and a NaN would not even equal itself.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// A rows x cols matrix of varied doubles: random bit patterns (NaNs with
// payloads, subnormals, infinities among them) and, first, the special
// values, each element different from its neighbours.
RealMatrix varied(int rows, int cols, unsigned seed) {
  RealMatrix m(rows, cols);
  std::mt19937_64 gen(seed);
  // The two bit patterns are a quiet NaN with payload 1 and a negative signalling NaN with payload
  // 0x123. A conversion that quiets or normalises NaNs would change them.
  const double special[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::bit_cast<double>(std::uint64_t{0x7ff8000000000001}),
                            std::bit_cast<double>(std::uint64_t{0xfff0000000000123}),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max()};
  std::size_t k = 0;
  // Indices start at 1 and k runs down the columns, so in a 3 x 7 matrix (1, 1), (2, 1), (3, 1)
  // and (1, 2) get 0.0, -0.0, infinity and -infinity. A shape with fewer than eight elements gets
  // only the front of the list: 1 x 1 holds just 0.0.
  for (int j = 1; j <= cols; ++j) {
    for (int i = 1; i <= rows; ++i, ++k) {
      m(i, j) = k < std::size(special) ? special[k] : std::bit_cast<double>(gen());
    }
  }
  return m;
}

// The little-endian bytes of the values of m, row by row.
std::string row_major_bytes(const RealMatrix& m) {
  std::string s;
  for (int i = 1; i <= m.rows(); ++i) {
    for (int j = 1; j <= m.cols(); ++j) {
      const std::uint64_t b = bits(m(i, j));
      // Shifting takes the low byte first whatever the byte order of the machine. 1.0 is
      // 0x3ff0000000000000 and gives six zero bytes, then f0 and 3f.
      for (int k = 0; k < 8; ++k) s += static_cast<char>(b >> (8 * k));
    }
  }
  return s;
}

// A failed ASSERT leaves this helper at the first difference, but the calling test goes on. The
// dimensions must be compared first, because the loops index b with the bounds of a.
void expect_same_bits(const RealMatrix& a, const RealMatrix& b) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  for (int j = 1; j <= a.cols(); ++j) {
    for (int i = 1; i <= a.rows(); ++i) {
      ASSERT_EQ(bits(a(i, j)), bits(b(i, j))) << "(" << i << ", " << j << ")";
    }
  }
}

// A .npy file: the preamble of version major.0 with the dictionary `dict`
// (padded as given), then `values`.
std::string npy_file(int major, const std::string& dict, const std::string& values = {}) {
  // The s suffix makes a std::string, to which the version bytes are added as single characters,
  // so the NUL of the minor version is kept.
  std::string s = "\x93NUMPY"s + static_cast<char>(major) + '\0';
  const std::size_t n = dict.size();
  // The length is little-endian, in two bytes for version 1 and four from version 2 on. The
  // 60-byte dictionary for shape (2, 3) gives 3c 00, and with the ten bytes of preamble a 70-byte
  // header.
  s += static_cast<char>(n & 0xFF);
  s += static_cast<char>(n >> 8 & 0xFF);
  if (major >= 2) {
    s += static_cast<char>(n >> 16 & 0xFF);
    s += static_cast<char>(n >> 24 & 0xFF);
  }
  return s + dict + values;
}

// The arguments go in as raw text, so quotes and parentheses are the caller's: "'<f8'" for a type
// string, "(2L, 3L)" for a shape. That lets a test put malformed values in any of the three
// places.
std::string dict_of(const std::string& descr, const std::string& order, const std::string& shape) {
  return "{'descr': " + descr + ", 'fortran_order': " + order + ", 'shape': " + shape + ", }\n";
}

class Npy : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so each one starts with its own scratch
  // directory.
  gridkit::test::ScratchDir scratch_;
};

TEST_F(Npy, HeaderIsFixedLengthVersionOneWithTheShape) {
  const std::string h = gridkit::npy_header(3, 4);
  ASSERT_EQ(h.size(), gridkit::npy_header_bytes);
  // The length field 0x76 is 118: 117 bytes of dictionary and blanks and the closing newline. With
  // the ten bytes before it the header is 128 bytes. The literal needs its s suffix, or it would
  // end at the first NUL.
  EXPECT_EQ(h.substr(0, 10), "\x93NUMPY\x01\x00\x76\x00"s);
  const std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }";
  EXPECT_EQ(h.substr(10, dict.size()), dict);
  EXPECT_EQ(h.substr(10 + dict.size()), std::string(117 - dict.size(), ' ') + "\n");
  // Two dimensions of 20 digits each make the longest dictionary, 97 bytes, which still leaves 20
  // of the 117 bytes for blanks. So the length stays fixed for every shape of 64-bit dimensions.
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  const std::string widest = gridkit::npy_header(most, most);
  EXPECT_EQ(widest.size(), gridkit::npy_header_bytes);
  EXPECT_NE(widest.find("(18446744073709551615, 18446744073709551615)"), std::string::npos);
  EXPECT_EQ(widest.back(), '\n');
}

TEST_F(Npy, WritesRowsInOrderAndReadsThemBackToTheBit) {
  // Blocks are 2^17 values: shapes of several blocks of rows, and rows longer
  // than a block, cross their edges.
  const std::pair<int, int> shapes[] = {{0, 0}, {0, 5},      {4, 0},     {1, 1},
                                        {3, 7}, {300, 1000}, {2, 140000}};
  for (const auto& [rows, cols] : shapes) {
    SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
    // The seed follows from the shape, so a failing shape fails again with the same values.
    const RealMatrix m = varied(rows, cols, static_cast<unsigned>(rows * 7 + cols));
    // Each round writes the same name, so from the second shape on the write replaces an existing
    // file. The check after the loop shows that no round left a second file behind.
    const std::string path = scratch_.file("m.npy");
    gridkit::write_npy(path, m);
    const std::string file = gridkit::test::read_file(path);
    // The file is compared with bytes built here, not only read back, so a mistake that the writer
    // and the reader share cannot cancel out.
    EXPECT_EQ(file, gridkit::npy_header(rows, cols) + row_major_bytes(m));
    const RealMatrix back = gridkit::read_npy(path);
    EXPECT_TRUE(back.is_set());
    expect_same_bits(back, m);
  }
  EXPECT_EQ(gridkit::test::names_in(scratch_.path()), std::vector<std::string>{"m.npy"});
}

TEST_F(Npy, UnsetMatrixIsShapeZeroByZeroAndSyncWritesTheSame) {
  const std::string path = scratch_.file("u.npy");
  // A default-constructed matrix is written as a bare header of shape (0, 0). Being unset does not
  // survive the round trip: what is read back is a set matrix without elements.
  gridkit::write_npy(path, RealMatrix(), {.sync = true});
  EXPECT_EQ(gridkit::test::read_file(path), gridkit::npy_header(0, 0));
  const RealMatrix back = gridkit::read_npy(path);
  EXPECT_TRUE(back.is_set());
  EXPECT_EQ(back.rows(), 0);
  EXPECT_EQ(back.cols(), 0);
}

TEST_F(Npy, ReadsEveryVersionByteOrderAndLayout) {
  // The 2 x 3 matrix [[1, 2, 3], [4, 5, -0.5]].
  RealMatrix want(2, 3);
  // All six values differ, so a swapped index or a mistaken layout moves at least one of them.
  // This array counts from 0, the matrix from 1.
  const double rows[2][3] = {{1, 2, 3}, {4, 5, -0.5}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) want(i + 1, j + 1) = rows[i][j];
  }
  // The outer loop runs over rows in C order and over columns in Fortran order: 1, 2, 3, 4, 5,
  // -0.5 against 1, 4, 2, 5, 3, -0.5. For big-endian the first shift is 56 bits, so the high byte
  // comes first.
  const auto values = [&](bool big, bool fortran) {
    std::string s;
    for (int a = 0; a < (fortran ? 3 : 2); ++a) {
      for (int b = 0; b < (fortran ? 2 : 3); ++b) {
        const std::uint64_t v = bits(fortran ? rows[b][a] : rows[a][b]);
        for (int k = 0; k < 8; ++k) s += static_cast<char>(v >> (8 * (big ? 7 - k : k)));
      }
    }
    return s;
  };
  // The flags big and fortran only steer how the value bytes are made; nothing derives them from
  // dict. They must agree with its descr and fortran_order, or the case tests a file that
  // contradicts itself.
  struct Case {
    const char* name;
    int major;
    std::string dict;
    bool big, fortran;
  };
  const Case cases[] = {
      {"C order", 1, dict_of("'<f8'", "False", "(2, 3)"), false, false},
      {"Fortran order", 1, dict_of("'<f8'", "True", "(2, 3)"), false, true},
      {"big-endian", 1, dict_of("'>f8'", "False", "(2, 3)"), true, false},
      {"big-endian Fortran", 1, dict_of("'>f8'", "True", "(2, 3)"), true, true},
      {"version 2", 2, dict_of("'<f8'", "False", "(2, 3)"), false, false},
      {"Python 2's long integers", 1, dict_of("'<f8'", "False", "(2L, 3L)"), false, false},
      {"version 3", 3, dict_of("'>f8'", "True", "(2, 3)"), true, true},
      {"keys reordered, double quotes, no trailing comma, blanks", 1,
       "  {\"shape\":(2,3,) ,\n\t\"fortran_order\" :False,'descr':\"<f8\"}   \n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        scratch_.write("in.npy", npy_file(c.major, c.dict, values(c.big, c.fortran)));
    expect_same_bits(gridkit::read_npy(path), want);
  }
}

// What a refused file gives.
struct Refusal {
  const char* name;
  std::string file;
  // A file that ends too early is truncated, a dimension beyond int is shape_too_large, and the
  // other refusals here, a surplus byte among them, are bad_npy.
  Kind kind;
  std::string text;     // text()
  // Looked for as a substring, so an empty string matches any message and leaves the wording
  // unchecked.
  std::string message;  // a part of what()
};

TEST_F(Npy, RefusesWhatIsNoTwoDimensionalArrayOfDoubles) {
  const std::string good = dict_of("'<f8'", "False", "(2, 3)");
  // Six doubles of 8 bytes, the exact size for shape (2, 3): 47 bytes are too few and 49 too many.
  const std::string six(48, '\0');
  const auto v1 = [](const std::string& d, const std::string& v = {}) { return npy_file(1, d, v); };
  // Some cases rest on arithmetic. The length bytes 00 00 02 00 are 0x20000, or 131072. The shape
  // of 2147483647 squared has 4611686014132420609 values, and eight times that exceeds 2^64, so a
  // wrapped byte count could pass for a small one. Both errors at byte 58 count from the start of
  // the dictionary, whose text up to the blank after the shape's comma is 58 bytes long. In Python
  // "(6)" is a number in parentheses and only "(6,)" a tuple.
  const Refusal cases[] = {
      {"matrix text", " 1 2\n", Kind::bad_npy, "", "no .npy file: it does not begin with"},
      {"empty file", "", Kind::truncated, "", "ends inside its preamble"},
      {"cut in the magic", "\x93NUM", Kind::truncated, "", "ends inside its preamble"},
      {"cut in the length", "\x93NUMPY\x02\x00\x10\x00"s, Kind::truncated, "", "preamble"},
      {"version 4.0", npy_file(4, good, six), Kind::bad_npy, "version 4.0",
       ".npy version 4.0, not 1.0, 2.0 or 3.0"},
      {"version 1.1", "\x93NUMPY\x01\x01\x00\x00"s, Kind::bad_npy, "version 1.1", "version 1.1"},
      {"header too long", "\x93NUMPY\x02\x00\x00\x00\x02\x00"s, Kind::bad_npy, "",
       "a header of 131072 bytes"},
      {"cut in the header", v1(good).substr(0, 40), Kind::truncated, "", "inside its header"},
      {"int32", v1(dict_of("'<i4'", "False", "(2, 3)"), six), Kind::bad_npy, "'<i4'",
       "the values are '<i4', not doubles ('<f8' or '>f8')"},
      {"float32", v1(dict_of("'<f4'", "False", "(2, 3)"), six), Kind::bad_npy, "'<f4'", "'<f4'"},
      {"native order", v1(dict_of("'=f8'", "False", "(2, 3)"), six), Kind::bad_npy, "'=f8'", ""},
      {"structured", v1(dict_of("[('a', '<f8'), ('b', [('c', '<i4')])]", "False", "(2, 3)"), six),
       Kind::bad_npy, "a structured type", "the values are a structured type"},
      {"one dimension", v1(dict_of("'<f8'", "False", "(6,)"), six), Kind::bad_npy, "1 dimension",
       "the array has 1 dimension, not 2"},
      {"three dimensions", v1(dict_of("'<f8'", "False", "(1, 2, 3)"), six), Kind::bad_npy,
       "3 dimensions", "3 dimensions, not 2"},
      {"a scalar", v1(dict_of("'<f8'", "False", "()"), six.substr(0, 8)), Kind::bad_npy,
       "0 dimensions", "0 dimensions"},
      {"rows beyond int", v1(dict_of("'<f8'", "False", "(2147483648, 1)")), Kind::shape_too_large,
       "(2147483648, 1)", "beyond the int range of a matrix"},
      {"beyond 64 bits", v1(dict_of("'<f8'", "False", "(1, 99999999999999999999999)")),
       Kind::shape_too_large, "(1, 99999999999999999999999)", "beyond the int range"},
      {"bytes of the largest shape overflow 64 bits",
       v1(dict_of("'<f8'", "False", "(2147483647, 2147483647)"), six), Kind::truncated, "",
       "needs 4611686014132420609 values of 8 bytes"},
      {"values cut", v1(good, six.substr(0, 47)), Kind::truncated, "",
       "the shape (2, 3) needs 6 values of 8 bytes after the 70-byte header, and the file "
       "holds 47 bytes"},
      {"a byte too many", v1(good, six + "x"), Kind::bad_npy, "", "the file holds 49 bytes"},
      {"no closing brace", v1("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), "),
       Kind::bad_npy, "", "damaged header: the header ends where a key should come at byte 58"},
      {"unknown key", v1("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), 'x': 1}"),
       Kind::bad_npy, "", "the unknown key 'x' at byte 58"},
      {"key twice", v1("{'descr': '<f8', 'descr': '<f8', 'fortran_order': False}"), Kind::bad_npy,
       "", "the key 'descr' twice"},
      {"key missing", v1("{'descr': '<f8', 'fortran_order': False}"), Kind::bad_npy, "",
       "the header has no 'shape'"},
      {"order not a truth", v1(dict_of("'<f8'", "'no'", "(2, 3)")), Kind::bad_npy, "",
       "''' where True or False should come"},
      {"shape no tuple", v1(dict_of("'<f8'", "False", "(6)")), Kind::bad_npy, "",
       "a shape that is no tuple"},
      {"negative dimension", v1(dict_of("'<f8'", "False", "(-2, 3)")), Kind::bad_npy, "",
       "'-' where a dimension should come"},
      {"string unended", v1("{'descr': '<f8, }"), Kind::bad_npy, "", "the string's end"},
      {"escape in a string", v1("{'descr': '<\\x66', }"), Kind::bad_npy, "", "the string's end"},
      {"after the dictionary", v1(good + "x"), Kind::bad_npy, "", "the end of the header"},
      {"NUL padding", v1(good + "\0\0"s), Kind::bad_npy, "", "'\\x00' where the end"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_.write("bad.npy", c.file);
    try {
      (void)gridkit::read_npy(path);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << "read";
    } catch (const gridkit::text_file_error& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.text(), c.text) << e.what();
      EXPECT_EQ(e.path(), path);
      // rfind with position 0 can match only at the start, which makes this a test for the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("read_npy: '" + path + "': ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(Npy, ReadFailuresOfTheFileItself) {
  // The lambda returns a value, so it cannot use the ASSERT macros, which return nothing. If the
  // read succeeds it records a failure and returns a placeholder error for the checks that follow.
  const auto refused = [](const std::string& path) -> gridkit::text_file_error {
    try {
      (void)gridkit::read_npy(path);
    } catch (const gridkit::text_file_error& e) {
      return e;
    }
    ADD_FAILURE() << path << " was read";
    return {Kind::bad_npy, "", "", ""};
  };
  const gridkit::text_file_error missing = refused(scratch_.file("none.npy"));
  EXPECT_EQ(missing.kind(), Kind::cannot_read);
  EXPECT_EQ(missing.os_error().value(), ENOENT);
  EXPECT_EQ(std::string(missing.what()),
            "read_npy: cannot open '" + scratch_.file("none.npy") + "': No such file or directory");
  const gridkit::text_file_error dir = refused(scratch_.str());
  EXPECT_EQ(dir.kind(), Kind::cannot_read);
  EXPECT_EQ(dir.os_error().value(), EISDIR);
  // A C call would stop at the NUL and see only the name m.npy. That file does not exist here and
  // would give cannot_read as well, so the message is what proves that the NUL was noticed.
  const gridkit::text_file_error nul = refused(scratch_.file("m.npy") + "\0x"s);
  EXPECT_EQ(nul.kind(), Kind::cannot_read);
  EXPECT_NE(std::string(nul.what()).find("holds a NUL byte"), std::string::npos);
}

TEST_F(Npy, FailedWriteLeavesTheEarlierFile) {
  const std::string missing = scratch_.file("no/such/m.npy");
  try {
    gridkit::write_npy(missing, RealMatrix(1, 1));
    ADD_FAILURE() << "written";
  } catch (const gridkit::text_file_error& e) {
    EXPECT_EQ(e.kind(), Kind::cannot_write);
    EXPECT_EQ(std::string(e.what()).rfind("write_npy: cannot open '" + missing + "'", 0), 0u);
  }
  // Past the file-size limit, inside the values: the old file stays whole.
  const std::string path = scratch_.write("m.npy", "old file\n");
  // The limit and the signal setting hold for the whole process, and a lowered hard limit cannot
  // be raised again without privilege, so both are set in a child.
  const gridkit::test::ChildResult r = gridkit::test::run_in_child([&] {
    // By default SIGXFSZ kills the process; when it is ignored, the write fails with EFBIG
    // instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // The full file would take 128 + 100 * 100 * 8 = 80128 bytes, so the limit of 4096 falls after
    // the header and 3968 bytes of values.
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    try {
      gridkit::write_npy(path, varied(100, 100, 1));
    } catch (const gridkit::text_file_error& e) {
      // The exit status tells the outcomes apart: 0 for the expected error, 3 when the limit could
      // not be set, 4 for another error, 5 when the write succeeded.
      _exit(e.kind() == Kind::cannot_write && e.os_error().value() == EFBIG ? 0 : 4);
    }
    _exit(5);
  });
  EXPECT_TRUE(r.exited) << r.setup_error;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(gridkit::test::read_file(path), "old file\n");
  // The failed write must not leave a partial file under another name either.
  EXPECT_EQ(gridkit::test::names_in(scratch_.path()), std::vector<std::string>{"m.npy"});
}

#ifdef GRIDKIT_NUMPY_PYTHON
// numpy reads our file to the same bits, and we read numpy's files (each
// byte order, layout and version it writes) to the bits it stored beside
// them, row by row in little-endian order.
TEST_F(Npy, NumpyReadsAndWritesTheSameBits) {
  const RealMatrix m = varied(37, 53, 9);
  gridkit::write_npy(scratch_.file("ours.npy"), m);
  // The stream is a temporary that is closed at the end of this statement, so the bytes are in the
  // file before the command below runs.
  std::ofstream(scratch_.file("ours.raw"), std::ios::binary) << row_major_bytes(m);
  // The literals are joined at compile time, so both macros must expand to string literals. The 37
  // and 53 repeat the shape of m and must change with it.
  const std::string command = GRIDKIT_NUMPY_PYTHON " " GRIDKIT_TEST_DATA_DIR
                                                   "/npy_numpy_check.py " +
                              scratch_.str() + " 37 53";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  // Status 77 is taken to mean that numpy is missing and skips the test; any other nonzero status
  // fails it.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "numpy is not installed";
  ASSERT_EQ(WEXITSTATUS(status), 0) << command;
  int read = 0;
  for (const std::string& name : gridkit::test::names_in(scratch_.path())) {
    // Passes over ours.npy and the .raw files. Each remaining name loses its four-character ending
    // to find its partner: numpy_x.npy goes with numpy_x.raw.
    if (name.rfind("numpy_", 0) != 0 || !name.ends_with(".npy")) continue;
    SCOPED_TRACE(name);
    const RealMatrix got = gridkit::read_npy(scratch_.file(name));
    const std::string raw =
        gridkit::test::read_file(scratch_.file(name.substr(0, name.size() - 4) + ".raw"));
    EXPECT_EQ(row_major_bytes(got), raw);
    ++read;
  }
  // Without this count the test would pass when the loop found no file at all. It must change with
  // the number of files the script writes.
  EXPECT_EQ(read, 8) << "numpy's files were not all written";
}
#endif

}  // namespace
