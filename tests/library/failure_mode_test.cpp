// Throw mode: every public routine, called with each of its documented
// failures, throws the documented kind and what() and leaves its arguments as
// they were; the process goes on to the next case.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gridkit/matrix_text/read_npy.hpp"
#include "gridkit/matrix_text/write_npy.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"
#include "gridkit/utils/error.hpp"
#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/sanitizers.hpp"
#include "support/scratch_dir.hpp"

namespace {

using gridkit::error_kind;
using gridkit::failure_mode;
using gridkit::RealMatrix;
using gridkit::RealVector;

// Feeds meshexp a ratio for which each ordered comparison is false: a check written as `a <= 0`
// would let it through, while one written as `!(a > 0)` rejects it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// One row of the case tables. The call builds its own arguments, so a row can be copied freely and
// run more than once, as AlwaysThrows does in its two modes.
struct FailureCase {
  std::string name;
  error_kind kind;
  // The whole text, compared for equality and not as a part of it. It may hold $DIR, since the
  // tables are built without asking for the scratch directory; expect_thrown puts the path in.
  std::string what;
  // Makes the failing call, and checks through checked() that the
  // arguments are as they were.
  std::function<void()> call;
};

// googletest finds this by argument-dependent lookup and prints the case's name in its reports;
// without it, it would fall back to dumping the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Declared ahead because expect_thrown needs the path for $DIR, while the definition stands
// further down beside the environment that removes the directory.
const gridkit::test::ScratchDir& scratch();

// Calls c.call() in `mode`: it must throw gridkit::error of c.kind with what()
// c.what, and write nothing to either stream.
void expect_thrown(const FailureCase& c, failure_mode mode = failure_mode::throw_error) {
  // Stays empty when nothing is thrown or when the exception is of another type. An empty optional
  // equals no error_kind, so the comparison below then fails, and `what` tells which of the two
  // happened.
  std::optional<error_kind> kind;
  std::string what;
  // Capture starts before the call and ends after the handlers. A check that fails inside c.call()
  // also reports to the captured stdout, so its text turns up in `out`.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    // The guard lives inside the try block, so unwinding puts the earlier mode back before a
    // handler runs, and a failing case can't leave its mode to the next test.
    const gridkit::failure_mode_guard throwing(mode);
    c.call();
    // Reached just when the call returns normally; `kind` is still empty then.
    what = "nothing thrown";
  } catch (const gridkit::error& e) {
    kind = e.kind();
    what = e.what();
  } catch (const std::exception& e) {
    // The kind stays empty on purpose: the right text from the wrong exception type must not pass.
    what = std::string("another exception: ") + e.what();
  }
  // Both streams are given back before the first EXPECT below, so that the report of a failure
  // reaches the real stdout and not the capture.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The texts name the scratch directory as $DIR.
  std::string want = c.what;
  // For "loadtxt: cannot open '$DIR/absent.dat'..." the search gives at = 22 and the 4 characters
  // there become the path. Each round searches from the start again, so the loop ends only if the
  // path does not itself contain $DIR. A text without $DIR never calls scratch(), and so makes no
  // directory.
  for (std::size_t at; (at = want.find("$DIR")) != std::string::npos;) {
    want.replace(at, 4, scratch().str());
  }
  EXPECT_EQ(kind, c.kind) << what;
  EXPECT_EQ(what, want);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

// Runs call(); when it throws, checks with unchanged() that the arguments are
// as they were, and lets the exception go on.
template <class Call, class Check>
void checked(Call&& call, Check&& unchanged) {
  // If call() returns, unchanged() is not run; expect_thrown then reports that nothing was thrown.
  // The arguments must be declared outside call(), or unwinding would destroy them before they can
  // be checked.
  try {
    call();
  } catch (...) {
    unchanged();
    // A bare throw passes on the same exception object, so expect_thrown still sees its real type,
    // kind and text.
    throw;
  }
}

// `piece` repeated `copies` times in one range of memory that holds it once:
// a text of gigabytes without gigabytes of memory.
class RepeatedText {
 public:
  // The piece's size must be a multiple of the page size, as each copy is mapped at base_ + k *
  // piece.size() and MAP_FIXED takes page-aligned addresses only. Both texts below use pieces of 1
  // MiB.
  RepeatedText(std::string_view piece, std::size_t copies) : size_(piece.size() * copies) {
    // The piece lives in an anonymous memory file, because several mappings can share the pages of
    // one file, which private memory can't offer.
    const int fd = memfd_create("repeated_text", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(piece.size())) != 0 ||
        write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      throw std::runtime_error("repeated_text: cannot make the piece");
    }
    // Reserves the whole range first, without access rights or backing memory. This finds one
    // contiguous free stretch, and the MAP_FIXED mappings that follow then replace parts of this
    // reservation and nothing else in the process.
    void* at = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) throw std::runtime_error("repeated_text: no address space");
    base_ = static_cast<char*>(at);
    // Each copy maps offset 0 of the same file, so all of them show the same physical pages; they
    // are read-only, as a write through one would appear in the others.
    for (std::size_t k = 0; k < copies; ++k) {
      if (mmap(base_ + k * piece.size(), piece.size(), PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) ==
          MAP_FAILED) {
        throw std::runtime_error("repeated_text: cannot map a copy");
      }
    }
    // The mappings keep the file's memory alive by themselves, so the descriptor is no longer
    // needed.
    close(fd);
  }
  // One munmap over the full range removes every copy, since they lie side by side inside the
  // reservation.
  ~RepeatedText() { munmap(base_, size_); }
  RepeatedText(const RepeatedText&) = delete;
  RepeatedText& operator=(const RepeatedText&) = delete;

  // The view points into the mapping and is valid only as long as this object; the two texts below
  // are static for that reason.
  [[nodiscard]] std::string_view text() const { return {base_, size_}; }

 private:
  // Length of the whole range, copies included, not of the piece.
  std::size_t size_;
  char* base_ = nullptr;
};

// A whole number of pages, as RepeatedText needs, and even, so that a piece of "a " pairs ends
// with a blank and words don't merge where two copies meet.
constexpr std::size_t mib = std::size_t{1} << 20;

// A text of more than INT_MAX words ("a a a ..."), and one whose single word
// runs past position INT_MAX.
std::string_view many_words() {
  // A piece holds 524288 words, so 4097 copies hold 2148007936, which is 524289 more than INT_MAX;
  // 4096 copies would pass it by just one. The static is made on the first call, so a run that
  // skips the case never maps the range.
  static const RepeatedText text(
      [] {
        std::string s(mib, ' ');
        // Puts an 'a' at each even index and leaves the blanks at the odd ones, the last index
        // included.
        for (std::size_t k = 0; k < s.size(); k += 2) s[k] = 'a';
        return s;
      }(),
      4097);
  return text.text();
}
std::string_view long_word() {
  // 2049 copies of 1 MiB make 2148532224 characters, above INT_MAX by 1048577. With no blank in
  // the piece, the copies join into a single word.
  static const RepeatedText text(std::string(mib, 'a'), 2049);
  return text.text();
}

// The classic routines and their failures, with the argument checks of each.
std::vector<FailureCase> classic_cases() {
  // The interval 0 to 1 is held fixed and valid, so the ratio a or the count N is what fails. The
  // lambda captures by value because it runs after this function has returned.
  const auto mesh = [](const char* name, const char* what, double a, int N) {
    return FailureCase{name, error_kind::bad_argument, what,
                       [=] { (void)gridkit::meshexp(0, 1, a, N); }};
  };
  // Both derivative routines share their messages apart from the leading routine name. The message
  // is made part of the case name too, which keeps the four cases of one routine apart.
  const auto der = [](const std::string& routine, const char* what, double a, int N) {
    // The two functions have the same signature, so the choice yields one plain function pointer
    // that the lambda can copy.
    const auto f = routine == "meshexp_der" ? gridkit::meshexp_der : gridkit::meshexp_der2;
    return FailureCase{routine + "_" + what, error_kind::bad_argument, routine + ": " + what,
                       [=] { (void)f(0, 1, a, N); }};
  };
  std::vector<FailureCase> cases = {
      {"linspace_negative_count", error_kind::bad_argument, "linspace: n >= 0 required",
       [] { (void)gridkit::linspace(0, 1, -1); }},
      mesh("meshexp_zero_ratio", "meshexp: a > 0 required", 0, 4),
      mesh("meshexp_nan_ratio", "meshexp: a > 0 required", nan, 4),
      mesh("meshexp_uniform_below_minus_one", "meshexp: N >= -1 required for a == 1", 1, -2),
      mesh("meshexp_no_interval", "meshexp: N >= 1 required", 2, 0),
      mesh("meshexp_largest_count", "meshexp: N + 1 points exceed the largest count", 1, INT_MAX),
      {"meshgrid_shape", error_kind::bad_argument,
       "meshgrid: x2 and y2 must have size(y) rows and size(x) columns",
       [] {
         // With 3 values in x and 2 in y, both outputs must be 2 x 3. x2 has that shape and y2
         // does not, so the test can see whether the good matrix was filled before the bad one was
         // noticed: the 7 at (1, 1) and the 0 at (2, 3) must survive.
         RealMatrix x2(2, 3);
         RealMatrix y2(3, 2);
         x2(1, 1) = 7;
         checked(
             [&] {
               gridkit::meshgrid(gridkit::linspace(0, 1, 3), gridkit::linspace(0, 1, 2), x2, y2);
             },
             [&] {
               EXPECT_EQ(x2(1, 1), 7);
               EXPECT_EQ(x2(2, 3), 0);
             });
       }},
      {"get_meshexp_pars_one_point", error_kind::bad_argument,
       "get_meshexp_pars: R must hold at least 2 points",
       [] {
         // The four outputs get distinct values adding up to 1 + 2 + 3 + 4 = 10, which one
         // comparison then checks after the failure.
         double rmin = 1;
         double rmax = 2;
         double a = 3;
         int N = 4;
         checked([&] { gridkit::get_meshexp_pars(RealVector(1), rmin, rmax, a, N); },
                 [&] { EXPECT_EQ(rmin + rmax + a + N, 10); });
       }},
      {"RealVector_negative_size", error_kind::bad_argument, "RealVector: n >= 0 required",
       [] { (void)RealVector(-1); }},
      {"RealMatrix_negative_shape", error_kind::bad_argument,
       "RealMatrix: rows >= 0 and cols >= 0 required", [] { (void)RealMatrix(2, -1); }},
      {"arange_zero_step", error_kind::bad_argument, "arange: (b - a) / dx is not finite",
       [] {
         // A step of 0 makes (1 - 0) / 0 infinite, and the failure must come before u is
         // allocated.
         RealVector u;
         checked([&] { gridkit::arange(0, 1, 0, u); }, [&] { EXPECT_FALSE(u.is_set()); });
       }},
      {"arange_count_beyond_int", error_kind::bad_argument,
       "arange: (b - a) / dx does not fit in a 32-bit integer",
       [] {
         // The quotient 1e10 is finite but above 2147483647, so it passes the finiteness check of
         // the case before and fails on the range.
         RealVector u;
         gridkit::arange(0, 1e10, 1, u);
       }},
      {"arange_already_set", error_kind::already_set,
       "arange: Attempting to allocate already allocated variable 'u'",
       [] {
         // Start, end and step are valid here; the failure comes solely from u being set already.
         // Its size and the 7 show that it was neither reallocated nor filled.
         RealVector u(2);
         u(1) = 7;
         checked([&] { gridkit::arange(0, 1, 0.5, u); },
                 [&] {
                   EXPECT_EQ(u.size(), 2);
                   EXPECT_EQ(u(1), 7);
                 });
       }},
      {"assert_false", error_kind::assertion_failed, "Assert failed.",
       [] { (gridkit::assert)(false); }},
      {"newunit_every_unit_bound", error_kind::no_free_unit,
       "newunit ERROR: available unit not found.",
       [] {
         // Holds the bindings until the lambda is unwound, so that no unit in the range is free
         // while newunit searches.
         std::vector<std::unique_ptr<gridkit::unit_binding>> bound;
         for (int n = gridkit::first_unit; n <= gridkit::last_unit; ++n) {
           bound.push_back(std::make_unique<gridkit::unit_binding>(n, stdout));
         }
         // 3 lies outside the range 10 ... 999 of units, so it can't be mistaken for a number that
         // newunit found.
         int unit = 3;
         checked([&] { gridkit::newunit(unit); }, [&] { EXPECT_EQ(unit, 3); });
       }},
      {"unit_binding_out_of_range", error_kind::bad_argument,
       "unit_binding: unit must be in 10 ... 999",
       [] { const gridkit::unit_binding b(9, stdout); }},
      {"unit_binding_no_file", error_kind::bad_argument, "unit_binding: file required",
       [] { const gridkit::unit_binding b(10, nullptr); }},
      {"unit_binding_bound", error_kind::bad_argument, "unit_binding: unit 10 is already bound",
       [] {
         // The second binding names another stream, so a replaced binding would show up as stderr
         // in the check.
         const gridkit::unit_binding first(10, stdout);
         checked([&] { const gridkit::unit_binding second(10, stderr); },
                 [&] { EXPECT_EQ(gridkit::unit_file(10), stdout); });
       }},
      {"set_thread_count_negative", error_kind::bad_argument, "set_thread_count: n >= 0 required",
       [] {
         // A count other than the default, so that the check can tell a kept value from a reset
         // one. Setting it back to 0 happens inside the check, because nothing after the throwing
         // call is run.
         gridkit::set_thread_count(3);
         checked([&] { gridkit::set_thread_count(-1); },
                 [&] {
                   EXPECT_EQ(gridkit::thread_count(), 3);
                   gridkit::set_thread_count(0);
                 });
       }},
      {"str_real_len_bad_format", error_kind::bad_argument,
       "str_real_len: format must be (f0.d) with d a digit count, got \"(f0.x)\"",
       [] { (void)gridkit::str_real_len(1, "(f0.x)"); }},
      {"str_real_len_overflow", error_kind::text_overflow,
       "str_real_len: text longer than 2147483647 characters",
       [] { (void)gridkit::str_real_len(1, "(f0.2147483647)"); }},
      {"str_real_n_negative", error_kind::bad_argument, "str_real_n: n >= 0 required",
       [] { (void)gridkit::str_real_n(1, -1); }},
      {"str_real_n_overflow", error_kind::text_overflow,
       "str_real_len: text longer than 2147483647 characters",
       [] { (void)gridkit::str_real_n(1, INT_MAX); }},
      {"stop_error_default_kind", error_kind::bad_argument, "my_grid: n >= 0 required",
       [] { gridkit::stop_error("my_grid: n >= 0 required"); }},
      {"stop_error_kind", error_kind::no_free_unit, "x",
       [] { gridkit::stop_error("x", error_kind::no_free_unit); }},
      {"fatal_diagnostic_lines", error_kind::cannot_write, "\na\\x1bb\nc",
       [] {
         // The lines are joined by line-feeds, so the empty first one gives the leading "\n", and
         // the control byte comes out as the four characters \x1b. The literal is split after
         // "\x1b" because a hex escape takes in every hex digit that follows: "\x1bb" would be one
         // escape of value 0x1bb.
         gridkit::fatal_diagnostic({"",
                                    "a\x1b"
                                    "b",
                                    "c"},
                                   error_kind::cannot_write);
       }},
  };
  // The same four failures for each of the two routines, eight cases in all.
  for (const char* routine : {"meshexp_der", "meshexp_der2"}) {
    cases.push_back(der(routine, "a > 0 required", -1, 4));
    cases.push_back(der(routine, "a == 1 not implemented", 1, 4));
    cases.push_back(der(routine, "N > 1 required", 2, 1));
    // With N at INT_MAX, the number of values N + 1 can't be held in an int, so the routine has to
    // refuse before computing it.
    cases.push_back(der(routine, "N + 1 values exceed the largest count", 2, INT_MAX));
  }
  return cases;
}

// Instantiated twice: as Classic with the argument checks, and as Files with the file calls
// further down.
class ThrowMode : public testing::TestWithParam<FailureCase> {};

TEST_P(ThrowMode, ThrowsTheDocumentedError) { expect_thrown(GetParam()); }

// The third argument names each test after its case, so a single failure can be picked by a
// filter.
INSTANTIATE_TEST_SUITE_P(Classic, ThrowMode, testing::ValuesIn(classic_cases()),
                         gridkit::test::name_by(&FailureCase::name));

// Texts of gigabytes, mapped from one piece of memory.
class ThrowModeHugeText : public testing::TestWithParam<FailureCase> {};

TEST_P(ThrowModeHugeText, ThrowsTheDocumentedError) {
#ifdef GRIDKIT_TSAN
  // Returning here means the case's lambda is never called, so the static text behind it is never
  // mapped.
  GTEST_SKIP() << "the thread sanitizer's shadow of the text takes memory for every copy";
#endif
  expect_thrown(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Classic, ThrowModeHugeText,
    testing::Values(FailureCase{"numstrings_beyond_int", error_kind::text_overflow,
                                "numstrings: more than 2147483647 words",
                                [] { (void)gridkit::numstrings(many_words()); }},
                    FailureCase{"getstring_beyond_int", error_kind::text_overflow,
                                "getstring: position beyond 2147483647",
                                [] {
                                  // Starts at the first character. The word fills positions 1 to
                                  // 2148532224, so the position after it can't be stored in an
                                  // int; pos and str must then keep their values.
                                  int pos = 1;
                                  std::string str = "xy";
                                  checked([&] { gridkit::getstring(long_word(), pos, str); },
                                          [&] {
                                            EXPECT_EQ(pos, 1);
                                            EXPECT_EQ(str, "xy");
                                          });
                                }}),
    gridkit::test::name_by(&FailureCase::name));

// The scratch directory of the file cases, made by the first case that needs
// it and removed once every test has run (not by the exit of a child process
// that a test forks, as a static object would be).
gridkit::test::ScratchDir* scratch_dir = nullptr;

// Removes the directory at the end of the test run. It has no SetUp, as scratch() registers it
// only once a test is already running.
class ScratchEnvironment : public testing::Environment {
 public:
  void TearDown() override {
    delete scratch_dir;
    // Back to null, so a later call of scratch() makes a new directory and does not return a
    // deleted one.
    scratch_dir = nullptr;
  }
};

const gridkit::test::ScratchDir& scratch() {
  if (scratch_dir == nullptr) {
    scratch_dir = new gridkit::test::ScratchDir;
    // googletest takes ownership of the environment and deletes it. It is registered together with
    // the directory, so a run that needs no files has nothing to remove.
    testing::AddGlobalTestEnvironment(new ScratchEnvironment);
  }
  return *scratch_dir;
}
// Gives the path only and creates nothing, which the cases with an absent file or directory rely
// on.
std::string in_scratch(std::string_view name) { return scratch().file(name); }

// A file `name` holding `text`, written when the call is made.
std::string file_with(std::string_view name, std::string_view text) {
  // Many cases share the name bad.dat with different contents. Writing at call time, and not while
  // the table is built, gives each of them its own text.
  return scratch().write(name, text);
}

// A file of the writer's for a 2 x 1 matrix, cut inside its last line.
std::string cut_text() {
  // The complete line has 26 characters, a blank followed by the formatted value. The second holds
  // its first 12 and no line-feed, the two signs by which the reader tells a truncated file.
  std::string line(26, ' ');
  gridkit::format_field(1.5, line.data() + 1);
  return line + "\n" + line.substr(0, 12);
}

gridkit::LoadOptions csv() {
  gridkit::LoadOptions o;
  o.delimiter = ',';
  return o;
}

// loadtxt of `path` into d, by the table rules of `options` when given.
void loadtxt_by(const std::string& path, RealMatrix& d, const gridkit::LoadOptions* options) {
  if (options != nullptr) {
    gridkit::loadtxt(path, d, *options);
  } else {
    gridkit::loadtxt(path, d);
  }
}

// Reads `path` by loadtxt into a set matrix, which must stay as it was.
void loadtxt_into_set(const std::string& path, const gridkit::LoadOptions* options = nullptr) {
  // The 7 in a 1 x 1 matrix marks the old contents; both the shape and the value are checked after
  // the failure.
  RealMatrix d(1, 1);
  d(1, 1) = 7;
  checked([&] { loadtxt_by(path, d, options); },
          [&] {
            EXPECT_EQ(d.rows(), 1);
            EXPECT_EQ(d(1, 1), 7);
          });
}

// Reads `path` by loadtxt into an unset matrix, which must stay unset.
void loadtxt_unset(const std::string& path, const gridkit::LoadOptions* options = nullptr) {
  RealMatrix d;
  checked([&] { loadtxt_by(path, d, options); }, [&] { EXPECT_FALSE(d.is_set()); });
}

// Writes by `write` into a directory that does not exist: nothing is made.
void write_nowhere(const std::function<void(const std::string&)>& write) {
  // Nothing in these tests creates "absent", so opening the file has to fail, and the check makes
  // sure the writer did not create the parent directory on the way.
  checked([&] { write(in_scratch("absent/m.dat")); },
          [&] { EXPECT_FALSE(std::filesystem::exists(in_scratch("absent"))); });
}

// The classic file calls: throw mode only.
std::vector<FailureCase> classic_file_cases() {
  using gridkit::LoadOptions;
  // Static, because the lambdas below take the addresses of these options and run long after this
  // function has returned. Statics also need no capture.
  static const LoadOptions table_csv = csv();
  // Default options still count as options: passing their address selects the table reader, where
  // a null pointer would not.
  static const LoadOptions table_blanks;
  static const LoadOptions bad_skip = [] {
    LoadOptions o;
    o.skiprows = -1;
    return o;
  }();
  // Names column 3, while the file of that case has rows of 2 fields.
  static const LoadOptions beyond = [] {
    LoadOptions o;
    o.usecols = {3};
    return o;
  }();
  const std::string absent = "$DIR/absent.dat";
  const std::string bad = "$DIR/bad.dat";
  const std::string cut = "$DIR/cut.dat";
  const std::string dir = "$DIR/absent";
  return {
      {"loadtxt_cannot_open", error_kind::cannot_read,
       "loadtxt: cannot open '" + absent + "': No such file or directory",
       [] { loadtxt_unset(in_scratch("absent.dat")); }},
      {"loadtxt_nul_in_name", error_kind::cannot_read,
       "loadtxt: cannot open '" + absent + "\\x00x': the file name holds a NUL byte",
       [] { loadtxt_unset(in_scratch("absent.dat") + std::string(1, '\0') + "x"); }},
      {"loadtxt_already_set", error_kind::already_set,
       "loadtxt: Attempting to allocate already allocated variable 'd'",
       [] { loadtxt_into_set(file_with("set.dat", " 1 2\n")); }},
      {"loadtxt_not_a_number", error_kind::not_a_number,
       "loadtxt: read error in '" + bad +
           "' at line 2 (row 2, column 2)\n"
           "cannot read 'x' as a number",
       [] { loadtxt_unset(file_with("bad.dat", " 1 2\n 3 x\n")); }},
      {"loadtxt_set_and_not_a_number", error_kind::already_set,
       "loadtxt: Attempting to allocate already allocated variable 'd'",
       [] { loadtxt_into_set(file_with("bad.dat", " 1 2\n 3 x\n")); }},
      {"loadtxt_ends_inside_row", error_kind::ends_inside_row,
       "loadtxt: read error in '" + bad +
           "' at line 3 (row 2, column 2)\n"
           "the file ends before row 2 is complete",
       [] { loadtxt_unset(file_with("bad.dat", " 1 2\n 3\n")); }},
      {"loadtxt_nul_byte", error_kind::nul_byte,
       "loadtxt: read error in '" + bad +
           "' at line 2\n"
           "the file holds a NUL byte there: it is not text",
       [] { loadtxt_unset(file_with("bad.dat", std::string(" 1 2\n\0\n 3 4\n", 12))); }},
      {"loadtxt_truncated", error_kind::truncated,
       "loadtxt: read error in '" + cut +
           "' at line 2\n"
           "the file is truncated: its last line is shorter than the lines before it and has no "
           "line-feed",
       [] { loadtxt_unset(file_with("cut.dat", cut_text())); }},
      {"loadtxt_table_bad_option", error_kind::bad_option,
       "loadtxt: '" + bad + "': skiprows is -1; it must be 0 or more",
       [] { loadtxt_unset(file_with("bad.dat", "1 2\n"), &bad_skip); }},
      {"loadtxt_table_cannot_open", error_kind::cannot_read,
       "loadtxt: cannot open '" + absent + "': No such file or directory",
       [] { loadtxt_into_set(in_scratch("absent.dat"), &table_csv); }},
      {"loadtxt_table_already_set", error_kind::already_set,
       "loadtxt: Attempting to allocate already allocated variable 'd'",
       [] { loadtxt_into_set(file_with("set.dat", "1,2\n"), &table_csv); }},
      {"loadtxt_table_usecols_beyond", error_kind::bad_option,
       "loadtxt: '" + bad +
           "' line 1, column 3: usecols names column 3, the first row (line 1) "
           "has 2 fields",
       [] { loadtxt_unset(file_with("bad.dat", "1 2\n"), &beyond); }},
      {"loadtxt_table_not_a_number", error_kind::not_a_number,
       "loadtxt: '" + bad + "' line 2, column 2: cannot read 'x' as a number",
       [] { loadtxt_unset(file_with("bad.dat", "1,2\n3,x\n"), &table_csv); }},
      {"loadtxt_table_empty_field", error_kind::not_a_number,
       "loadtxt: '" + bad + "' line 2, column 2: the field is empty",
       [] { loadtxt_unset(file_with("bad.dat", "1,2\n3,\n"), &table_csv); }},
      {"loadtxt_table_field_count", error_kind::field_count,
       "loadtxt: '" + bad +
           "' line 2, column 3: the row has 3 fields, the first row (line 1) "
           "has 2 fields",
       [] { loadtxt_unset(file_with("bad.dat", "1 2\n3 4 5\n"), &table_blanks); }},
      {"savetxt_cannot_open", error_kind::cannot_write,
       "savetxt: cannot open '" + dir + "/m.dat': No such file or directory",
       [] { write_nowhere([](const std::string& p) { gridkit::savetxt(p, RealMatrix(1, 1)); }); }},
      {"savetxt_options_cannot_open", error_kind::cannot_write,
       "savetxt: cannot open '" + dir + "/m.dat': No such file or directory",
       [] {
         // Passing options selects the other savetxt overload, whose open failure must give the
         // same text as the plain one.
         write_nowhere([](const std::string& p) {
           gridkit::savetxt(p, RealMatrix(1, 1), gridkit::SaveOptions{.delimiter = ","});
         });
       }},
  };
}

// The calls that throw in either mode.
std::vector<FailureCase> throwing_cases() {
  // The leading $DIR is replaced by expect_thrown, while the lambdas build the real path through
  // in_scratch or file_with.
  const std::string absent = "$DIR/absent.dat";
  const std::string bad = "$DIR/bad.dat";
  const std::string dir = "$DIR/absent";
  // Builds a case for a writer that is given a path in a missing directory; `who` is the name its
  // message starts with. The inner lambda keeps its own copy of `write`, since the argument is
  // gone by the time the case runs.
  const auto write_case = [dir](const char* name, const char* who,
                                std::function<void(const std::string&)> write) {
    return FailureCase{
        name, error_kind::cannot_write,
        std::string(who) + ": cannot open '" + dir + "/m.dat': No such file or directory",
        [write] { write_nowhere(write); }};
  };
  return {
      {"read_matrix_cannot_open", error_kind::cannot_read,
       "read_matrix: cannot open '" + absent + "': No such file or directory",
       [] { (void)gridkit::read_matrix(in_scratch("absent.dat")); }},
      {"read_matrix_not_a_number", error_kind::not_a_number,
       "read_matrix: read error in '" + bad +
           "' at line 2 (row 2, column 2)\n"
           "cannot read 'x' as a number",
       [] { (void)gridkit::read_matrix(file_with("bad.dat", " 1 2\n 3 x\n")); }},
      {"read_matrix_table_field_count", error_kind::field_count,
       "read_matrix: '" + bad +
           "' line 2, column 3: the row has 3 fields, the first row (line "
           "1) has 2 fields",
       [] { (void)gridkit::read_matrix(file_with("bad.dat", "1 2\n3 4 5\n"), {}); }},
      {"parse_matrix_ends_inside_row", error_kind::ends_inside_row,
       "parse_matrix: read error in <text> at line 3 (row 2, column 2)\n"
       "the file ends before row 2 is complete",
       [] { (void)gridkit::parse_matrix(" 1 2\n 3\n"); }},
      {"parse_matrix_nul_byte", error_kind::nul_byte,
       "parse_matrix: read error in <text> at line 1\n"
       "the file holds a NUL byte there: it is not text",
       [] { (void)gridkit::parse_matrix(std::string(" 1\0", 3)); }},
      {"parse_matrix_truncated", error_kind::truncated,
       "parse_matrix: read error in <text> at line 2\n"
       "the file is truncated: its last line is shorter than the lines before it and has no "
       "line-feed",
       [] { (void)gridkit::parse_matrix(cut_text()); }},
      {"parse_matrix_table_bad_option", error_kind::bad_option,
       "parse_matrix: <text>: max_rows is -2; it must be -1 (all) or 0 or more",
       [] { (void)gridkit::parse_matrix("1\n", gridkit::LoadOptions{.max_rows = -2}); }},
      {"parse_matrix_table_empty_field", error_kind::not_a_number,
       "parse_matrix: <text> line 1, column 1: the field is empty",
       [] { (void)gridkit::parse_matrix(",1\n", csv()); }},
      write_case("write_matrix_cannot_open", "write_matrix",
                 [](const std::string& p) { gridkit::write_matrix(p, RealMatrix(1, 1)); }),
      write_case("write_matrix_options_cannot_open", "write_matrix",
                 [](const std::string& p) {
                   gridkit::write_matrix(p, RealMatrix(1, 1),
                                         gridkit::SaveOptions{.shortest = true});
                 }),
      write_case("write_npy_cannot_open", "write_npy",
                 [](const std::string& p) { gridkit::write_npy(p, RealMatrix(1, 1)); }),
      write_case("OutputFile_cannot_open", "mine",
                 [](const std::string& p) { const gridkit::OutputFile out("mine", p); }),
      {"read_npy_cannot_open", error_kind::cannot_read,
       "read_npy: cannot open '" + absent + "': No such file or directory",
       [] { (void)gridkit::read_npy(in_scratch("absent.dat")); }},
      {"read_npy_not_npy", error_kind::bad_npy,
       "read_npy: '" + bad + "': no .npy file: it does not begin with \\x93NUMPY",
       [] { (void)gridkit::read_npy(file_with("bad.dat", " 1 2\n 3 4\n")); }},
      {"read_npy_truncated", error_kind::truncated,
       "read_npy: '" + bad +
           "': the shape (2, 2) needs 4 values of 8 bytes after the 128-byte header, and the "
           "file holds 24 bytes",
       [] {
         // A 2 x 2 matrix needs 4 * 8 = 32 bytes of values after the header; the 24 given here
         // hold 3 of the 4.
         std::string npy = gridkit::npy_header(2, 2) + std::string(24, '\0');
         (void)gridkit::read_npy(file_with("bad.dat", npy));
       }},
  };
}

// For the routines whose failures don't depend on the mode. Each case runs once per mode and must
// give the same exception both times.
class AlwaysThrows : public testing::TestWithParam<FailureCase> {};

TEST_P(AlwaysThrows, InThrowMode) { expect_thrown(GetParam()); }
// A routine that obeyed stop mode here would end the whole test process, not just fail this test.
TEST_P(AlwaysThrows, InStopMode) { expect_thrown(GetParam(), failure_mode::stop); }

INSTANTIATE_TEST_SUITE_P(Files, ThrowMode, testing::ValuesIn(classic_file_cases()),
                         gridkit::test::name_by(&FailureCase::name));
INSTANTIATE_TEST_SUITE_P(Files, AlwaysThrows, testing::ValuesIn(throwing_cases()),
                         gridkit::test::name_by(&FailureCase::name));

// Memory that cannot be had: under an address-space limit a little above
// what the process holds, for the one call.
class AddressLimit {
 public:
  // Measures the process at this moment, so anything big that the call under test needs must be
  // made before the object, as tall_file() is.
  AddressLimit() {
    getrlimit(RLIMIT_AS, &saved_);
    long pages = 0;
    // The first number in statm is the total size of the process's address space in pages, the
    // quantity that RLIMIT_AS bounds.
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      // Without a reading, the limit becomes the 64 MiB margin alone.
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit limit = saved_;
    // Present size plus 64 MiB: 50000 pages of 4096 bytes would give 204800000 + 67108864 =
    // 271908864. Only the soft limit is lowered; the hard one stays, so the destructor may raise
    // the soft one again without privileges.
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                     (rlim_t{64} << 20);
    setrlimit(RLIMIT_AS, &limit);
  }
  // Runs during unwinding too, so the handlers and checks after a failed allocation have memory
  // again.
  ~AddressLimit() { setrlimit(RLIMIT_AS, &saved_); }
  AddressLimit(const AddressLimit&) = delete;
  AddressLimit& operator=(const AddressLimit&) = delete;

 private:
  rlimit saved_{};
};

// 24 MB of one value per line, whose matrix takes 96 MB: more than the
// limit leaves.
std::string tall_file() {
  const std::string path = in_scratch("tall.dat");
  // The two cases that read this file share one copy, as writing 24 MB is slow.
  if (!std::filesystem::exists(path)) {
    std::string text;
    // 12000000 lines of 2 bytes are 24000000 bytes, which fit in the 64 MiB margin; as doubles the
    // values take 12000000 * 8 = 96000000, which don't. The reader can thus count the values and
    // then fails on the matrix.
    for (int k = 0; k < 12000000; ++k) text += "1\n";
    scratch().write("tall.dat", text);
  }
  return path;
}

class ThrowModeNoMemory : public testing::TestWithParam<FailureCase> {
 protected:
  // One thread: the stacks of more would take address space of their own.
  void SetUp() override { gridkit::set_thread_count(1); }
  // Hands the choice of the thread count back to the library, whether the test passed, failed or
  // was skipped.
  void TearDown() override { gridkit::set_thread_count(0); }
};

TEST_P(ThrowModeNoMemory, ThrowsTheDocumentedError) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "the sanitizer's operator new aborts on a failed allocation instead of "
                  "throwing std::bad_alloc, and its shadow memory rules out an address limit";
#endif
  // The limit is set inside each call and not around this line, so that capturing and comparing
  // the texts are not short of memory.
  expect_thrown(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Classic, ThrowModeNoMemory,
    testing::Values(
        FailureCase{
            "arange", error_kind::no_memory,
            "arange: Error allocating 17179869176 bytes: " + std::string(std::strerror(ENOMEM)),
            [] {
              RealVector u;
              checked(
                  [&] {
                    // Destroyed while the exception leaves this inner lambda, so the check on u
                    // already runs without the limit.
                    const AddressLimit limit;
                    // The count 2147483647 is the largest that fits in an int, so the range check
                    // passes and the failure comes from the allocation of 2147483647 * 8 =
                    // 17179869176 bytes.
                    gridkit::arange(0, 2147483647, 1, u);
                  },
                  [&] { EXPECT_FALSE(u.is_set()); });
            }},
        FailureCase{"loadtxt", error_kind::no_memory,
                    "loadtxt: '$DIR/tall.dat' holds 12000000 x 1 values\nError allocating "
                    "96000000 bytes: " +
                        std::string(std::strerror(ENOMEM)),
                    [] {
                      RealMatrix d;
                      // Made before the limit is set: building the text takes tens of megabytes
                      // itself and could use up the margin.
                      const std::string path = tall_file();
                      checked(
                          [&] {
                            const AddressLimit limit;
                            gridkit::loadtxt(path, d);
                          },
                          [&] { EXPECT_FALSE(d.is_set()); });
                    }},
        FailureCase{"read_matrix", error_kind::no_memory,
                    "read_matrix: '$DIR/tall.dat' holds 12000000 x 1 values\nError allocating "
                    "96000000 bytes: " +
                        std::string(std::strerror(ENOMEM)),
                    [] {
                      // Again ahead of the limit. The matrix would be the return value, so no
                      // argument needs to be checked after the failure.
                      const std::string path = tall_file();
                      const AddressLimit limit;
                      (void)gridkit::read_matrix(path);
                    }},
        FailureCase{"str_real_n", error_kind::no_memory,
                    "str_real_n: cannot obtain memory for a text of 1500000002 characters",
                    [] {
                      // 1500000000 decimals plus "1." make the 1500000002 characters of the
                      // message. That is below 2147483647, so the case gets past the overflow
                      // check and fails on memory.
                      const AddressLimit limit;
                      (void)gridkit::str_real_n(1.0, 1500000000);
                    }}),
    gridkit::test::name_by(&FailureCase::name));

TEST(FailureMode, SetReturnsThePreviousModeAndTheGuardRestoresIt) {
  // Stop mode is the starting state, and each earlier test must have put it back; with another
  // mode the expectations below would mean nothing.
  ASSERT_EQ(gridkit::get_failure_mode(), failure_mode::stop);
  EXPECT_EQ(gridkit::set_failure_mode(failure_mode::throw_error), failure_mode::stop);
  // Setting the mode that is already in force returns that same mode.
  EXPECT_EQ(gridkit::set_failure_mode(failure_mode::throw_error), failure_mode::throw_error);
  EXPECT_EQ(gridkit::set_failure_mode(failure_mode::stop), failure_mode::throw_error);
  {
    // A guard restores the mode it found and not a fixed default: when the inner one ends, the
    // mode is throw_error again, and stop returns only with the end of the outer one.
    const gridkit::failure_mode_guard outer(failure_mode::throw_error);
    {
      const gridkit::failure_mode_guard inner(failure_mode::stop);
      EXPECT_EQ(gridkit::get_failure_mode(), failure_mode::stop);
    }
    EXPECT_EQ(gridkit::get_failure_mode(), failure_mode::throw_error);
  }
  EXPECT_EQ(gridkit::get_failure_mode(), failure_mode::stop);
}

// Back in stop mode after a guard, a failure ends the process again, with the
// classic bytes.
TEST(FailureMode, StopModeAfterAGuardStopsAgain) {
  // Runs in a child process because the second linspace call is meant to end it. The first one
  // throws and is caught, and its guard is gone by then.
  const auto r = gridkit::test::run_in_child([] {
    try {
      const gridkit::failure_mode_guard throwing(failure_mode::throw_error);
      (void)gridkit::linspace(0, 1, -1);
    } catch (const gridkit::error&) {
    }
    (void)gridkit::linspace(0, 1, -1);
  });
  EXPECT_EQ(r.exit_status, 1);
  // The message appears once, so the failure under the guard printed nothing.
  EXPECT_EQ(r.out, " linspace: n >= 0 required\n");
  EXPECT_EQ(r.err, "STOP 1\n");
}

// Threads that fail while another sets the mode read it without a race (the
// thread sanitizer's run checks it) and each throws on its own thread.
TEST(FailureMode, ReadFromManyThreads) {
  // Set before the threads start and held until they are joined. A thread that met stop mode would
  // end the whole process.
  const gridkit::failure_mode_guard throwing(failure_mode::throw_error);
  std::atomic<int> caught{0};
  // Declared after `caught`, so even on an early exit the threads are joined before the counter
  // they refer to is destroyed.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        try {
          (gridkit::assert)(false);
        } catch (const gridkit::error& e) {
          if (e.kind() == error_kind::assertion_failed) ++caught;
        }
      }
    });
  }
  // Writes the value that is already set: the threads see concurrent writes, yet the mode never
  // changes under them.
  for (int k = 0; k < 100; ++k) gridkit::set_failure_mode(failure_mode::throw_error);
  // Destroying a jthread joins it, so from here on the count is final: 4 threads times 100
  // failures make 400.
  threads.clear();
  EXPECT_EQ(caught.load(), 400);
}

// A text_file_error is a gridkit::error, with its kind.
TEST(FailureMode, TextFileErrorIsAnError) {
  // No guard here: parse_matrix throws in stop mode as well.
  try {
    (void)gridkit::parse_matrix(" 1 2\n 3 x\n");
    FAIL() << "nothing thrown";
  } catch (const gridkit::error& e) {
    EXPECT_EQ(e.kind(), error_kind::not_a_number);
    // Caught by reference to the base, the object keeps its real type, which the cast then checks.
    ASSERT_NE(dynamic_cast<const gridkit::text_file_error*>(&e), nullptr);
  }
}

}  // namespace
