// loadtxt with LoadOptions: the table cases of table_cases/ (the ones numpy
// agrees with and the ones where the table rules differ on purpose), the same
// results and faults for every thread count, chunk size and input kind, and
// the options that are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gridkit/utils.hpp"
#include "matrix_text/internal/stream_line.hpp"
#include "matrix_text/internal/table_reader.hpp"
#include "support/param_name.hpp"
#include "support/scratch_dir.hpp"
#include "support/stream_window.hpp"
#include "support/text_pipe.hpp"

namespace {

using gridkit::LoadOptions;
using gridkit::RealMatrix;
using gridkit::detail::MatrixTextRead;
using gridkit::detail::MatrixTextTuning;
using gridkit::detail::ReadError;
using Status = gridkit::detail::MatrixTextRead::Status;

// Same double, bit for bit; any NaN matches any NaN.
bool same(double a, double b) {
  // NaNs are settled first because their payloads may differ in memcmp. For the rest, memcmp keeps
  // 0.0 and -0.0 apart, which == would not.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(s);
  while (std::getline(in, piece, sep)) out.push_back(piece);
  // getline gives no piece after a final separator, so the empty one is added here: "a|b|" gives
  // "a", "b" and "". An empty string gives no pieces at all, which is how an empty column list
  // leaves usecols empty.
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

struct TableCase {
  std::string name;
  LoadOptions options;
  std::string note;
  // Holds either "error: " and a regex for the message, or the row count, the column count and the
  // values row by row.
  std::string expected;  // the .expected file
};

std::string read_all(const std::string& path) { return gridkit::test::read_file(path); }

// Reads one case from each line, in the order name, delimiter, comments, skiprows, usecols,
// max_rows, note. The matrix text and its expected result are files named after the case.
std::vector<TableCase> table_cases() {
  std::vector<TableCase> out;
  std::istringstream in(read_all(GRIDKIT_TABLE_CASES "/cases.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split(line, '|');
    // ASSERT needs a function returning void, so a malformed line is recorded as a failure here
    // and then passed over by the next line, before f is indexed.
    EXPECT_EQ(f.size(), 7u) << line;
    if (f.size() != 7) continue;
    TableCase c;
    c.name = f[0];
    // An empty field gives '\0', the delimiter value for fields separated by blanks. A tab is
    // spelled as a backslash and a t, since a bare tab would be hard to see in the list; otherwise
    // the first character counts.
    c.options.delimiter = f[1].empty() ? '\0' : f[1] == "\\t" ? '\t' : f[1][0];
    c.options.comments = f[2];
    // stoi throws on an empty string, so the skiprows and max_rows fields must hold a number in
    // each case line.
    c.options.skiprows = std::stoi(f[3]);
    for (const std::string& u : split(f[4], ',')) c.options.usecols.push_back(std::stoi(u));
    c.options.max_rows = std::stoll(f[5]);
    c.note = f[6];
    c.expected = read_all(GRIDKIT_TABLE_CASES "/" + c.name + ".expected");
    out.push_back(std::move(c));
  }
  return out;
}

// The stored matrix, row by row.
bool parse_expected(const std::string& text, int& rows, int& cols, std::vector<double>& v) {
  std::istringstream in(text);
  if (!(in >> rows >> cols)) return false;
  for (std::string w; in >> w;) {
    double x = 0;
    // from_chars reads words such as "nan" and "inf", which stream extraction into a double need
    // not accept. The end pointer is checked as well, so that "1.5x" is refused instead of being
    // read as 1.5.
    const auto res = std::from_chars(w.data(), w.data() + w.size(), x);
    if (res.ec != std::errc() || res.ptr != w.data() + w.size()) return false;
    v.push_back(x);
  }
  // A header of 2 and 3 needs exactly six values. The factors are widened before the product so
  // that it cannot overflow int.
  return v.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
}

TEST(LoadOptionsTable, EveryCaseGivesItsStoredResult) {
  const std::vector<TableCase> cases = table_cases();
  // With an empty list the loop would run no checks and the test would pass.
  ASSERT_FALSE(cases.empty());
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name + " (" + c.note + ")");
    const std::string path = GRIDKIT_TABLE_CASES "/" + c.name + ".txt";
    // rfind from position 0 can match only at the start, so this is a prefix test. The prefix is 7
    // characters long, which is where the regex begins below.
    if (c.expected.rfind("error: ", 0) == 0) {
      std::string regex = c.expected.substr(7);
      while (!regex.empty() && regex.back() == '\n') regex.pop_back();
      // In process: the error read_matrix throws, whose what() loadtxt prints.
      try {
        (void)gridkit::read_matrix(path, c.options);
        // Reached only when read_matrix returns normally, which is a failure for a case that
        // expects an error.
        ADD_FAILURE() << "no error";
      } catch (const gridkit::text_file_error& e) {
        // regex_search accepts a match anywhere in the message, so a stored regex may give just
        // the telling part of it.
        EXPECT_TRUE(std::regex_search(e.what(), std::regex(regex))) << e.what();
      }
      continue;
    }
    int rows = 0;
    int cols = 0;
    std::vector<double> want;
    ASSERT_TRUE(parse_expected(c.expected, rows, cols, want));
    RealMatrix d;
    gridkit::loadtxt(path, d, c.options);
    ASSERT_TRUE(d.is_set());
    ASSERT_EQ(d.rows(), rows);
    ASSERT_EQ(d.cols(), cols);
    for (int i = 1; i <= rows; ++i) {
      for (int j = 1; j <= cols; ++j) {
        // The matrix is indexed from 1 and the stored values from 0, row by row: with 3 columns,
        // element (2,1) is want[3].
        EXPECT_TRUE(same(d(i, j), want[static_cast<std::size_t>((i - 1) * cols + j - 1)]))
            << "(" << i << "," << j << ") = " << d(i, j);
      }
    }
  }
}

// The text as a regular file that lives in memory only, or through a pipe.
MatrixTextRead read_text(const std::string& text, RealMatrix& d, const LoadOptions& o,
                         const MatrixTextTuning& tuning = {}, bool through_pipe = false) {
  // The write leaves the descriptor's offset at the end of the file and nothing rewinds it, so
  // reading a regular file must not depend on the current offset.
  if (!through_pipe) {
    const int fd = memfd_create("table", MFD_CLOEXEC);
    // EXPECT is used because the function returns a value, which rules out ASSERT.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const MatrixTextRead r = gridkit::detail::read_table(fd, d, o, tuning);
    ::close(fd);
    return r;
  }
  // The pipe object must outlive the read, since it owns the descriptor that read_table works on.
  const gridkit::test::TextPipe pipe(text);
  EXPECT_GE(pipe.fd(), 0);
  return gridkit::detail::read_table(pipe.fd(), d, o, tuning);
}

// The ways of reading one text that must agree: every thread count, chunks
// and buffers small enough that their boundaries fall everywhere, and a pipe.
struct Way {
  int threads;
  MatrixTextTuning tuning;
  bool pipe;
};
// The tuning gives the chunk size, then the buffer size. A chunk of 97 bytes is about as long as
// one generated row, so many rows straddle two chunks. The last way is the only one that goes
// through a pipe.
const Way ways[] = {{1, {}, false},          {2, {}, false},          {4, {97, 256}, false},
                    {3, {1000, 300}, false}, {8, {4096, 256}, false}, {1, {0, 256}, true}};

// A table of random doubles with everything the rules pass over: skipped
// lines, comments, blank lines, CR LF, blanks around fields, a text column
// that is not picked.
struct Generated {
  std::string text;
  std::vector<double> values;  // the rows picked, row by row, columns as usecols picks them
  int rows = 0;
};

Generated generate(int rows, std::uint64_t seed, char delimiter) {
  // The seed is given by the caller, so each run builds the same table and a failure can be
  // repeated.
  std::mt19937_64 rng(seed);
  Generated g;
  // The first line is removed only by skiprows and the second only by the comment marker, so both
  // options have to work before any row is right.
  g.text = "junk line, not a row\n# x, y, z\n";
  const std::string sep = delimiter == '\0' ? " \t " : std::string(" ") + delimiter + " ";
  for (int i = 0; i < rows; ++i) {
    if (rng() % 7 == 0) g.text += "   # a comment line\n";
    if (rng() % 11 == 0) g.text += rng() % 2 == 0 ? "\n" : " \t\r\n";
    double v[3];
    for (double& x : v) {
      // Random bits reach very large, very small and subnormal doubles. Infinities and NaNs are
      // replaced by a multiple of 1/8 below 125.
      const std::uint64_t bits = rng();
      std::memcpy(&x, &bits, sizeof x);
      if (!std::isfinite(x)) x = static_cast<double>(bits % 1000) / 8;
    }
    // The longest text is 24 characters: a sign, 17 digits with their point, and an exponent such
    // as e-308. That leaves room for the closing NUL. Seventeen significant digits give back the
    // same double, so the tests can compare bit for bit.
    char buf[3][32];
    for (int k = 0; k < 3; ++k) {
      *std::to_chars(buf[k], buf[k] + 31, v[k], std::chars_format::scientific, 16).ptr = '\0';
    }
    // The fields are v[0], a name, v[1] and v[2]. Columns 4, 1, 4 therefore pick v[2], v[0], v[2],
    // the order stored in values.
    g.text += std::string(rng() % 3, ' ') + buf[0] + sep + "name" + std::to_string(i) + sep +
              buf[1] + sep + buf[2];
    if (rng() % 5 == 0) g.text += " # tail, 1 2";
    g.text += rng() % 4 == 0 ? "\r\n" : "\n";
    // usecols 4, 1, 4
    g.values.insert(g.values.end(), {v[2], v[0], v[2]});
    ++g.rows;
  }
  return g;
}

// These options must match what generate writes. Column 2 holds names and is no number, so usecols
// has to leave it out; column 4 is picked twice to cover repeats and an order other than the
// file's.
LoadOptions generated_options(char delimiter) {
  LoadOptions o;
  o.delimiter = delimiter;
  o.comments = "#";
  o.skiprows = 1;
  o.usecols = {4, 1, 4};
  return o;
}

TEST(LoadOptionsThreads, SameMatrixEveryWay) {
  for (const char delimiter : {'\0', ','}) {
    const Generated g = generate(3000, 7 + static_cast<unsigned>(delimiter), delimiter);
    for (const Way& way : ways) {
      SCOPED_TRACE(testing::Message()
                   << "delimiter " << int(delimiter) << ", threads " << way.threads << ", chunk "
                   << way.tuning.chunk_bytes << (way.pipe ? ", pipe" : ""));
      gridkit::set_thread_count(way.threads);
      RealMatrix d;
      const MatrixTextRead r =
          read_text(g.text, d, generated_options(delimiter), way.tuning, way.pipe);
      // The count set above would stay in force for later tests. It is reset before the first
      // ASSERT, because a failing ASSERT leaves the test at once.
      gridkit::set_thread_count(0);
      ASSERT_EQ(r.status, Status::ok);
      ASSERT_EQ(d.rows(), g.rows);
      ASSERT_EQ(d.cols(), 3);
      for (int i = 1; i <= g.rows; ++i) {
        for (int j = 1; j <= 3; ++j) {
          ASSERT_TRUE(same(d(i, j), g.values[static_cast<std::size_t>((i - 1) * 3 + j - 1)]))
              << "(" << i << "," << j << ")";
        }
      }
    }
  }
}

// max_rows stops at its row, whichever chunk holds it; what follows is not read.
TEST(LoadOptionsThreads, MaxRowsEveryWay) {
  Generated g = generate(2000, 11, ',');
  g.text += "not, a, row, at all\n";
  LoadOptions o = generated_options(',');
  for (const long long max_rows : {0LL, 1LL, 1234LL, 2000LL, 5000LL}) {
    o.max_rows = max_rows;
    const long long want = max_rows == 5000 ? -1 : std::min<long long>(max_rows, g.rows);
    for (const Way& way : ways) {
      SCOPED_TRACE(testing::Message() << "max_rows " << max_rows << ", threads " << way.threads
                                      << ", chunk " << way.tuning.chunk_bytes);
      gridkit::set_thread_count(way.threads);
      RealMatrix d;
      const MatrixTextRead r = read_text(g.text, d, o, way.tuning, way.pipe);
      gridkit::set_thread_count(0);
      if (want < 0) {  // the last line is read and is faulty
        ASSERT_EQ(r.status, Status::bad_text);
        EXPECT_EQ(r.error.kind, gridkit::error_kind::not_a_number);
        EXPECT_EQ(r.error.text, "not");  // the first field picked, in field order
        EXPECT_EQ(r.error.column, 1);
        EXPECT_FALSE(d.is_set());
        continue;
      }
      ASSERT_EQ(r.status, Status::ok);
      ASSERT_EQ(d.rows(), want == 0 ? 0 : want);
      ASSERT_EQ(d.cols(), want == 0 ? 0 : 3);
      if (want > 0) {
        EXPECT_TRUE(same(d(static_cast<int>(want), 2), g.values[(want - 1) * 3 + 1]));
      }
    }
  }
}

// Two faults far apart: the first in file order is reported, whatever the
// threads and chunks, with its line and column.
TEST(LoadOptionsThreads, FirstFaultEveryWay) {
  std::string text = "a b c\n";
  for (int i = 0; i < 4000; ++i) {
    if (i == 2500) {
      text += "1 2\n";  // line 2502: a field short
    } else if (i == 3500) {
      text += "1 2 zz\n";
    } else {
      text += "1.25 -3 4e5\n";
    }
  }
  for (const bool bad_late_only : {false, true}) {
    std::string t = text;
    if (bad_late_only) t.replace(t.find("\n1 2\n") + 1, 4, "5 6 7\n");
    for (const Way& way : ways) {
      SCOPED_TRACE(testing::Message() << "threads " << way.threads << ", chunk "
                                      << way.tuning.chunk_bytes << (way.pipe ? ", pipe" : ""));
      gridkit::set_thread_count(way.threads);
      RealMatrix d;
      LoadOptions o;
      o.skiprows = 1;
      const MatrixTextRead r = read_text(t, d, o, way.tuning, way.pipe);
      gridkit::set_thread_count(0);
      ASSERT_EQ(r.status, Status::bad_text);
      EXPECT_FALSE(d.is_set());
      if (bad_late_only) {
        EXPECT_EQ(r.error.kind, gridkit::error_kind::not_a_number);
        EXPECT_EQ(r.error.line, 3502);
        EXPECT_EQ(r.error.column, 3);
        EXPECT_EQ(r.error.text, "zz");
      } else {
        EXPECT_EQ(r.error.kind, gridkit::error_kind::field_count);
        EXPECT_EQ(r.error.line, 2502);
        EXPECT_EQ(r.error.column, 3);
        EXPECT_EQ(r.error.fields, 2);
        EXPECT_EQ(r.error.first_fields, 3);
        EXPECT_EQ(r.error.first_line, 2);
      }
    }
  }
}

// A line longer than the read buffer, and a last line without a line-feed.
TEST(LoadOptionsCore, LongLinesAndNoFinalLineFeed) {
  std::string text;
  for (int k = 0; k < 3000; ++k) text += (k ? ", " : "") + std::to_string(k) + ".5";
  // The right side is built before it is appended, which gives the row, a line-feed and the row
  // again, with no line-feed at the end.
  text += "\n" + text;
  LoadOptions o;
  o.delimiter = ',';
  for (const Way& way : ways) {
    RealMatrix d;
    const MatrixTextRead r = read_text(text, d, o, way.tuning, way.pipe);
    ASSERT_EQ(r.status, Status::ok);
    ASSERT_EQ(d.rows(), 2);
    ASSERT_EQ(d.cols(), 3000);
    // The last field of the last line, which is ended by the end of the text alone.
    EXPECT_EQ(d(2, 3000), 2999.5);
    EXPECT_EQ(d(1, 1), 0.5);
  }
}

// A stream is read a piece of a line at a time: every text and option set
// read through a pipe with the least buffer gives what the file gives,
// faults included, whether or not buffer boundaries split a comment marker,
// a field longer than the buffer, a carriage return or a faulty row.
TEST(LoadOptionsCore, PipeReadsAsTheFileDoes) {
  struct Text {
    std::string text;
    LoadOptions options;
  };
  std::vector<Text> texts;
  auto opts = [](char delimiter, std::string comments, std::vector<int> usecols = {},
                 int skiprows = 0, long long max_rows = -1) {
    LoadOptions o;
    o.delimiter = delimiter;
    o.comments = std::move(comments);
    o.usecols = std::move(usecols);
    o.skiprows = skiprows;
    o.max_rows = max_rows;
    return o;
  };
  std::string row;  // 60 fields, about 420 bytes: longer than the least buffer
  for (int k = 0; k < 60; ++k) row += (k ? " " : "") + std::to_string(k) + ".25";
  const std::string csv_row = [&] {
    std::string r = row;
    for (char& ch : r) ch = ch == ' ' ? ',' : ch;
    return r;
  }();
  const std::string digits = "1." + std::string(700, '3');  // a value longer than the buffer
  // Lines shifted byte by byte, so that the boundaries fall everywhere.
  for (int shift = 0; shift < 260; ++shift) {
    const std::string pad(static_cast<std::size_t>(shift), ' ');
    texts.push_back({pad + row + " // tail\n" + row + "\n" + pad + "// all\n", opts('\0', "//")});
    texts.push_back({pad + row + "\r\n" + row + "\r\n" + row, opts('\0', "#")});
    texts.push_back({pad + row + "\n" + row + " 7 8 9 10\n", opts('\0', "#")});
    texts.push_back({pad + row + "\n" + row + "\n" + pad + "1 2\n", opts('\0', "", {60, 1})});
    texts.push_back({pad + csv_row + "\n" + csv_row + ",,\n", opts(',', "#")});
    texts.push_back({pad + csv_row + "\r\n" + csv_row + " ,\r\n", opts(',', "#", {2, 60})});
    texts.push_back({pad + "1 " + digits + "\n2 -" + digits + "e-3\n", opts('\0', "#")});
    texts.push_back({pad + "1," + digits + pad + "  \n2, " + digits + "x\n", opts(',', "#")});
    texts.push_back({pad + "1," + digits + pad + "  7\n", opts(',', "#")});
    texts.push_back({pad + digits + "//c\n2//\n" + digits + "\r\n", opts('\0', "//")});
    texts.push_back({pad + "1," + digits + std::string(300, ' ') + "5\n", opts(',', "#")});
    texts.push_back({pad + "1,2.5\t" + std::string(300, ' ') + "x\n", opts(',', "#")});
    texts.push_back({pad + "1," + digits + std::string(300, '\t') + "\r\n2,3\n", opts(',', "#")});
    texts.push_back({pad + "1 2\n" + row + "#x\n", opts('\0', "#")});
    texts.push_back({pad + row + " x\n1\n", opts('\0', "", {1})});
    texts.push_back({pad + row + " x\n1\n", opts('\0', "", {61})});
    texts.push_back({pad + row + " x\n1\n", opts('\0', "", {62})});
    texts.push_back({pad + row + " x\n1\n", opts('\0', "", {-2})});
    texts.push_back({pad + "a " + row + "\nb " + row + "\n", opts('\0', "#", {-1, 2, -61})});
    texts.push_back({pad + "\t\t" + row + "\n", opts('\t', "", {-1})});
    texts.push_back({"skip " + row + "\n" + pad + "\t" + csv_row + "\n3\n", opts('\t', "", {}, 1)});
    texts.push_back({pad + "\t\t" + row + "\n", opts('\t', "")});
    texts.push_back({pad + row + "\n" + row + "\n" + row + "\nq\n", opts('\0', "#", {}, 0, 2)});
    texts.push_back({pad + std::string(600, ' ') + "\r\n" + row + "\n", opts('\0', "#")});
  }
  for (const Text& t : texts) {
    SCOPED_TRACE(testing::Message()
                 << "delimiter " << int(t.options.delimiter) << ": " << t.text.substr(0, 80));
    RealMatrix want;
    const MatrixTextRead file = read_text(t.text, want, t.options, {0, 256});
    RealMatrix got;
    const MatrixTextRead pipe = read_text(t.text, got, t.options, {0, 256}, true);
    ASSERT_EQ(pipe.status, file.status);
    if (file.status == Status::bad_text) {
      EXPECT_EQ(pipe.error.kind, file.error.kind);
      EXPECT_EQ(pipe.error.line, file.error.line);
      EXPECT_EQ(pipe.error.column, file.error.column);
      EXPECT_EQ(pipe.error.fields, file.error.fields);
      EXPECT_EQ(pipe.error.first_fields, file.error.first_fields);
      EXPECT_EQ(pipe.error.first_line, file.error.first_line);
      EXPECT_EQ(pipe.error.text, file.error.text);
      EXPECT_EQ(pipe.error.text_length, file.error.text_length);
      continue;
    }
    ASSERT_EQ(file.status, Status::ok);
    ASSERT_EQ(got.rows(), want.rows());
    ASSERT_EQ(got.cols(), want.cols());
    for (int i = 1; i <= want.rows(); ++i) {
      for (int j = 1; j <= want.cols(); ++j) {
        ASSERT_TRUE(same(got(i, j), want(i, j))) << "(" << i << "," << j << ")";
      }
    }
  }
  // The stored cases too.
  for (const TableCase& c : table_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = read_all(GRIDKIT_TABLE_CASES "/" + c.name + ".txt");
    RealMatrix want;
    const MatrixTextRead file = read_text(text, want, c.options, {0, 256});
    RealMatrix got;
    const MatrixTextRead pipe = read_text(text, got, c.options, {0, 256}, true);
    ASSERT_EQ(pipe.status, file.status);
    EXPECT_EQ(pipe.error.kind, file.error.kind);
    EXPECT_EQ(pipe.error.line, file.error.line);
    EXPECT_EQ(pipe.error.column, file.error.column);
    EXPECT_EQ(pipe.error.text, file.error.text);
    EXPECT_EQ(got.is_set(), want.is_set());
    if (!want.is_set()) continue;
    ASSERT_EQ(got.rows(), want.rows());
    ASSERT_EQ(got.cols(), want.cols());
    for (int i = 1; i <= want.rows(); ++i) {
      for (int j = 1; j <= want.cols(); ++j) ASSERT_TRUE(same(got(i, j), want(i, j)));
    }
  }
}

// A stream's line is read field by field: a first line far longer than the
// read buffer, with no line-feed, leaves the buffer at its size and gives its
// values.
// Blank-separated fields already read are found again by their bytes: a
// text of few distinct fields, near twins among them (equal for their first
// 16 or 24 bytes, one longer than the cache's key), reads on every thread
// count as the pipe, which keeps no such values, reads it, and to the values
// the fields name.
TEST(LoadOptionsCore, RepeatedFieldsReadAsThePipeReadsThem) {
  const std::vector<std::string> fields = {
      "0.69314718055994529", "0.69314718055994530", "2.3025850929940459",
      "1.000000000000000000000001", "1.000000000000000000000003", "1.00000000000000000000001",
      "-0.0", "1e-320", "12345678901234567890123", "7", "0.6931471805599452900000"};
  std::mt19937_64 rng(25);
  std::string text;
  std::vector<double> want;
  const int rows = 400;
  const int cols = 30;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      const std::string& f = fields[rng() % fields.size()];
      text += std::string(1 + rng() % 6, rng() % 4 == 0 ? '\t' : ' ') + f;
      double x = 0;
      std::from_chars(f.data(), f.data() + f.size(), x);
      want.push_back(x);
    }
    text += rng() % 3 == 0 ? "   \n" : "\n";
  }
  LoadOptions o;
  for (const int threads : {1, 3}) {
    gridkit::set_thread_count(threads);
    RealMatrix d;
    const MatrixTextRead r = read_text(text, d, o, {4096, 256});
    gridkit::set_thread_count(0);
    RealMatrix piped;
    ASSERT_EQ(read_text(text, piped, o, {0, 256}, true).status, Status::ok);
    ASSERT_EQ(r.status, Status::ok);
    ASSERT_EQ(d.rows(), rows);
    ASSERT_EQ(d.cols(), cols);
    for (int i = 1; i <= rows; ++i) {
      for (int j = 1; j <= cols; ++j) {
        ASSERT_TRUE(same(d(i, j), want[static_cast<std::size_t>((i - 1) * cols + j - 1)]))
            << "(" << i << "," << j << ")";
        ASSERT_TRUE(same(d(i, j), piped(i, j)));
      }
    }
  }
  // A field that differs from one read before by a byte where that one had
  // its blank is no number.
  const std::string twins = "0.69314718055994529      1\n0.69314718055994529x     1\n";
  RealMatrix d;
  const MatrixTextRead r = read_text(twins, d, o);
  ASSERT_EQ(r.status, Status::bad_text);
  EXPECT_EQ(r.error.kind, gridkit::error_kind::not_a_number);
  EXPECT_EQ(r.error.line, 2);
  EXPECT_EQ(r.error.column, 1);
  EXPECT_EQ(r.error.text, "0.69314718055994529x");
}

// Rows in the writer's layout (a blank, then 25-byte fields) are read the
// fast way; rows that leave the layout anywhere are read field by field. Each
// text, layout rows among near misses, reads on every way as the pipe (which
// has no fast way) reads it, faults included.
TEST(LoadOptionsCore, LayoutRowsReadAsThePipeReadsThem) {
  auto field = [](const std::string& v) {  // right-aligned, as the writer puts it
    return " " + std::string(v.size() < 25 ? 25 - v.size() : 0, ' ') + v;
  };
  auto row = [&](std::initializer_list<std::string> values) {
    std::string r;
    for (const std::string& v : values) r += field(v);
    return r;
  };
  const std::string plain = row({"0.69314718055994529", "-2.5E+00", "4.9E-324"});
  const std::string full = row({"0.6931471805599452900000001", "1", "2"});  // 25 bytes and more
  std::string left = " 0.69314718055994529";  // left-aligned fields, blanks after
  left += std::string(6, ' ') + " 1" + std::string(24, ' ') + " 2" + std::string(24, ' ');
  const std::vector<std::string> near = {
      row({"1e400", "1", "2"}),                     // beyond the double range
      row({"nan", "inf", "1d3"}),                   // no plain decimals
      row({"0x10", "1", "2"}),                      // no number
      " " + std::string(20, ' ') + "1 2.5" + row({"1", "2"}),  // two fields in one
      " " + std::string(23, ' ') + "1\t" + row({"1", "2"}),    // a tab after a field
      row({"1", "2"}),                                          // a field short
      row({"1", "2", "3", "4"}),                                // a field more
      row({"1", "2"}) + "    3",                                // a narrow last field
      "1" + row({"2", "3"}).substr(1) + " ",                    // no blank first
  };
  std::vector<std::pair<std::string, LoadOptions>> texts;
  LoadOptions hash;
  hash.comments = "#";
  LoadOptions picked = hash;
  picked.usecols = {3, -3};
  for (const std::string& n : near) {
    for (const LoadOptions& o : {hash, picked}) {
      texts.push_back({plain + "\n" + n + "\n" + plain + "\n", o});
      texts.push_back({plain + "\r\n" + plain + " # note\r\n" + n + "  \r\n", o});
      texts.push_back({n + "\n" + plain + "\n" + full + "\n" + left + "\n", o});
    }
  }
  // A row whose first field holds the bytes a shorter field was kept under
  // (its value, those bytes, then more fields): no field of the layout.
  const std::string shorter = "1.5 2.5 3.5 4.5 5.5 6.5 7 8";
  texts.push_back({shorter + "\n " + shorter.substr(0, 25) + row({"1", "2", "3", "4", "5", "6",
                                                                   "7"}) + "\n", hash});
  for (const auto& [text, o] : texts) {
    SCOPED_TRACE(text);
    RealMatrix piped;
    const MatrixTextRead pipe = read_text(text, piped, o, {0, 256}, true);
    for (const Way& way : ways) {
      gridkit::set_thread_count(way.threads);
      RealMatrix d;
      const MatrixTextRead r = read_text(text, d, o, way.tuning, way.pipe);
      gridkit::set_thread_count(0);
      ASSERT_EQ(r.status, pipe.status);
      if (r.status != Status::ok) {
        EXPECT_EQ(r.error.kind, pipe.error.kind);
        EXPECT_EQ(r.error.line, pipe.error.line);
        EXPECT_EQ(r.error.column, pipe.error.column);
        EXPECT_EQ(r.error.text, pipe.error.text);
        continue;
      }
      ASSERT_EQ(d.rows(), piped.rows());
      ASSERT_EQ(d.cols(), piped.cols());
      for (int i = 1; i <= d.rows(); ++i) {
        for (int j = 1; j <= d.cols(); ++j) ASSERT_TRUE(same(d(i, j), piped(i, j)));
      }
    }
  }
  // The last text is a row of 14 fields after one of 8.
  RealMatrix d;
  const MatrixTextRead r = read_text(texts.back().first, d, hash);
  ASSERT_EQ(r.status, Status::bad_text);
  EXPECT_EQ(r.error.kind, gridkit::error_kind::field_count);
  EXPECT_EQ(r.error.line, 2);
}

// A stream's line is read field by field: a first line far longer than the
// read buffer, with no line-feed, leaves the buffer at its size and gives its
// values.
TEST(LoadOptionsCore, StreamFirstLineIsNotHeldWhole) {
  constexpr int cols = 100000;
  const std::string text = gridkit::test::wide_first_line(cols);
  {
    gridkit::test::StreamWindow stream(text);
    ASSERT_EQ(stream.described, 0);
    // Makes sure that the test takes the stream path; a regular file would prove nothing about it.
    ASSERT_FALSE(stream.in.regular);
    gridkit::detail::Window& w = stream.window;
    w.open(0, UINT64_MAX);
    gridkit::detail::StreamLines lines(w, '\0', "#");
    gridkit::detail::PieceField piece;
    ASSERT_TRUE(lines.at_line());
    ASSERT_TRUE(lines.skip_blanks(false));
    int j = 0;
    // A field is read and the blanks after it are skipped on each turn; skip_blanks returns false
    // once the line has ended. The count is raised after the last field too, so j ends equal to
    // the number of columns.
    for (bool more = true; more; ++j) {
      bool delimited = false;
      double x = 0;
      // An ASSERT inside the lambda leaves only the lambda. If the callback does not run, x keeps
      // its 0, which differs from every j + 0.25, so the check below fails.
      const bool pieces = lines.field(true, piece, delimited, [&](const char* s, const char* t) {
        ASSERT_EQ(std::from_chars(s, t, x).ptr, t);
      });
      // Short values must reach the callback whole, including those that lie across the end of the
      // buffer.
      ASSERT_FALSE(pieces);
      ASSERT_EQ(x, j + 0.25) << j;
      more = lines.skip_blanks(false);
    }
    EXPECT_EQ(j, cols);
    // The window must not have grown, although the line is far longer than the buffer.
    EXPECT_EQ(w.capacity(), gridkit::detail::min_buffer_bytes);
  }
  RealMatrix d;
  const MatrixTextRead r =
      read_text(text, d, LoadOptions{}, {0, gridkit::detail::min_buffer_bytes}, true);
  ASSERT_EQ(r.status, Status::ok);
  ASSERT_EQ(d.rows(), 1);
  ASSERT_EQ(d.cols(), cols);
  // Quarters are exact in binary, so plain equality is enough.
  for (int j = 0; j < cols; ++j) ASSERT_EQ(d(1, j + 1), j + 0.25) << j;
}

TEST(LoadOptionsCore, AlreadySetComesFirst) {
  // A matrix built as 0 by 0 counts as set although it holds no elements.
  RealMatrix d(0, 0);
  LoadOptions o;
  // Column 9 does not exist in a row of two fields, so the read would also fail on the text;
  // already_set has to be reported in its place.
  o.usecols = {9};
  EXPECT_EQ(read_text("1 2\n", d, o).status, Status::already_set);
}

struct RefusedCase {
  const char* why;
  LoadOptions options;
  const char* message;  // regex on standard error
  // Names the file that the test writes. Only the missing file case replaces it, with a name that
  // is never created.
  const char* file = "t.txt";
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.why; }

class LoadOptionsRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(LoadOptionsRefused, StopsNamingTheOption) {
  const gridkit::test::ScratchDir dir;
  // The table is valid under default options, so a refusal can come only from the option under
  // test.
  dir.write("t.txt", "1 2\n");
  const std::string path = dir.file(GetParam().file);
  // The statement runs in a child process, so the exit with status 2 does not end the test
  // program. The regex is matched against what the child wrote to standard error.
  EXPECT_EXIT(
      {
        RealMatrix d;
        gridkit::loadtxt(path, d, GetParam().options);
      },
      ::testing::ExitedWithCode(2), GetParam().message);
}

// Takes a plain function pointer, which a lambda without captures converts to, so each table row
// can set one option in place.
LoadOptions with(void (*set)(LoadOptions&)) {
  LoadOptions o;
  set(o);
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadOptionsRefused,
    ::testing::Values(RefusedCase{"skiprows", with([](LoadOptions& o) { o.skiprows = -1; }),
                                  "^loadtxt: '.*t.txt': skiprows is -1; it must be 0 or more\n$"},
                      RefusedCase{"max_rows", with([](LoadOptions& o) { o.max_rows = -2; }),
                                  "max_rows is -2; it must be -1 \\(all\\) or 0 or more"},
                      RefusedCase{"usecols", with([](LoadOptions& o) {
                                    o.usecols = {1, 0};
                                  }),
                                  "usecols holds 0; columns are numbered from 1, or from -1 at "
                                  "the end"},
                      RefusedCase{"delimiter", with([](LoadOptions& o) { o.delimiter = '\n'; }),
                                  "the delimiter cannot be a line end"},
                      RefusedCase{"comments", with([](LoadOptions& o) { o.comments = "#\r"; }),
                                  "the comments marker cannot hold a line end"},
                      RefusedCase{"missing file", with([](LoadOptions& o) { o.comments = "#"; }),
                                  "^loadtxt: cannot open '.*nothing.txt': No such file",
                                  "nothing.txt"}),
    gridkit::test::name_by(&RefusedCase::why));

}  // namespace
