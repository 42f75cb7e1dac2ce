// Throw mode: every public routine, called with each of its documented
// failures, throws the documented kind and what() and leaves its arguments as
// they were; the process goes on to the next case.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gridkit/mesh.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"
#include "gridkit/utils/error.hpp"
#include "support/child_process.hpp"
#include "support/param_name.hpp"
#include "support/sanitizers.hpp"

namespace {

using gridkit::error_kind;
using gridkit::failure_mode;
using gridkit::RealMatrix;
using gridkit::RealVector;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct FailureCase {
  std::string name;
  error_kind kind;
  std::string what;
  // Makes the failing call. Checks of the arguments after the failure go
  // in a handler that rethrows.
  std::function<void()> call;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Calls c.call() in throw mode: it must throw gridkit::error of c.kind with
// what() c.what, and write nothing to either stream.
void expect_thrown(const FailureCase& c) {
  const gridkit::failure_mode_guard throwing(failure_mode::throw_error);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    c.call();
    ADD_FAILURE() << c.name << ": nothing thrown";
  } catch (const gridkit::error& e) {
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(std::string(e.what()), c.what) << c.name;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
}

// `piece` repeated `copies` times in one range of memory that holds it once:
// a text of gigabytes without gigabytes of memory.
class RepeatedText {
 public:
  RepeatedText(std::string_view piece, std::size_t copies) : size_(piece.size() * copies) {
    const int fd = memfd_create("repeated_text", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(piece.size())) != 0 ||
        write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      throw std::runtime_error("repeated_text: cannot make the piece");
    }
    void* at = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) throw std::runtime_error("repeated_text: no address space");
    base_ = static_cast<char*>(at);
    for (std::size_t k = 0; k < copies; ++k) {
      if (mmap(base_ + k * piece.size(), piece.size(), PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) ==
          MAP_FAILED) {
        throw std::runtime_error("repeated_text: cannot map a copy");
      }
    }
    close(fd);
  }
  ~RepeatedText() { munmap(base_, size_); }
  RepeatedText(const RepeatedText&) = delete;
  RepeatedText& operator=(const RepeatedText&) = delete;

  [[nodiscard]] std::string_view text() const { return {base_, size_}; }

 private:
  std::size_t size_;
  char* base_ = nullptr;
};

constexpr std::size_t mib = std::size_t{1} << 20;

// A text of more than INT_MAX words ("a a a ..."), and one whose single word
// runs past position INT_MAX.
std::string_view many_words() {
  static const RepeatedText text([] {
    std::string s(mib, ' ');
    for (std::size_t k = 0; k < s.size(); k += 2) s[k] = 'a';
    return s;
  }(), 4097);
  return text.text();
}
std::string_view long_word() {
  static const RepeatedText text(std::string(mib, 'a'), 2049);
  return text.text();
}

// The classic routines and their failures, with the argument checks of each.
std::vector<FailureCase> classic_cases() {
  const auto mesh = [](const char* name, const char* what, double a, int N) {
    return FailureCase{name, error_kind::bad_argument, what,
                       [=] { (void)gridkit::meshexp(0, 1, a, N); }};
  };
  const auto der = [](const std::string& routine, const char* what, double a, int N) {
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
         RealMatrix x2(2, 3);
         RealMatrix y2(3, 2);
         x2(1, 1) = 7;
         try {
           gridkit::meshgrid(gridkit::linspace(0, 1, 3), gridkit::linspace(0, 1, 2), x2, y2);
         } catch (...) {
           EXPECT_EQ(x2(1, 1), 7);
           EXPECT_EQ(x2(2, 3), 0);
           throw;
         }
       }},
      {"get_meshexp_pars_one_point", error_kind::bad_argument,
       "get_meshexp_pars: R must hold at least 2 points",
       [] {
         double rmin = 1;
         double rmax = 2;
         double a = 3;
         int N = 4;
         try {
           gridkit::get_meshexp_pars(RealVector(1), rmin, rmax, a, N);
         } catch (...) {
           EXPECT_EQ(rmin + rmax + a + N, 10);
           throw;
         }
       }},
      {"RealVector_negative_size", error_kind::bad_argument, "RealVector: n >= 0 required",
       [] { (void)RealVector(-1); }},
      {"RealMatrix_negative_shape", error_kind::bad_argument,
       "RealMatrix: rows >= 0 and cols >= 0 required", [] { (void)RealMatrix(2, -1); }},
      {"arange_zero_step", error_kind::bad_argument, "arange: (b - a) / dx is not finite",
       [] {
         RealVector u;
         try {
           gridkit::arange(0, 1, 0, u);
         } catch (...) {
           EXPECT_FALSE(u.is_set());
           throw;
         }
       }},
      {"arange_count_beyond_int", error_kind::bad_argument,
       "arange: (b - a) / dx does not fit in a 32-bit integer",
       [] {
         RealVector u;
         gridkit::arange(0, 1e10, 1, u);
       }},
      {"arange_already_set", error_kind::already_set,
       "arange: Attempting to allocate already allocated variable 'u'",
       [] {
         RealVector u(2);
         u(1) = 7;
         try {
           gridkit::arange(0, 1, 0.5, u);
         } catch (...) {
           EXPECT_EQ(u.size(), 2);
           EXPECT_EQ(u(1), 7);
           throw;
         }
       }},
      {"assert_false", error_kind::assertion_failed, "Assert failed.",
       [] { (gridkit::assert)(false); }},
      {"newunit_every_unit_bound", error_kind::no_free_unit,
       "newunit ERROR: available unit not found.",
       [] {
         std::vector<std::unique_ptr<gridkit::unit_binding>> bound;
         for (int n = gridkit::first_unit; n <= gridkit::last_unit; ++n) {
           bound.push_back(std::make_unique<gridkit::unit_binding>(n, stdout));
         }
         int unit = 3;
         try {
           gridkit::newunit(unit);
         } catch (...) {
           EXPECT_EQ(unit, 3);
           throw;
         }
       }},
      {"unit_binding_out_of_range", error_kind::bad_argument,
       "unit_binding: unit must be in 10 ... 999",
       [] { const gridkit::unit_binding b(9, stdout); }},
      {"unit_binding_no_file", error_kind::bad_argument, "unit_binding: file required",
       [] { const gridkit::unit_binding b(10, nullptr); }},
      {"unit_binding_bound", error_kind::bad_argument, "unit_binding: unit 10 is already bound",
       [] {
         const gridkit::unit_binding first(10, stdout);
         try {
           const gridkit::unit_binding second(10, stderr);
         } catch (...) {
           EXPECT_EQ(gridkit::unit_file(10), stdout);
           throw;
         }
       }},
      {"set_thread_count_negative", error_kind::bad_argument,
       "set_thread_count: n >= 0 required",
       [] {
         gridkit::set_thread_count(3);
         try {
           gridkit::set_thread_count(-1);
         } catch (...) {
           EXPECT_EQ(gridkit::thread_count(), 3);
           gridkit::set_thread_count(0);
           throw;
         }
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
      {"numstrings_beyond_int", error_kind::text_overflow,
       "numstrings: more than 2147483647 words", [] { (void)gridkit::numstrings(many_words()); }},
      {"getstring_beyond_int", error_kind::text_overflow,
       "getstring: position beyond 2147483647",
       [] {
         int pos = 1;
         std::string str = "xy";
         try {
           gridkit::getstring(long_word(), pos, str);
         } catch (...) {
           EXPECT_EQ(pos, 1);
           EXPECT_EQ(str, "xy");
           throw;
         }
       }},
      {"stop_error_default_kind", error_kind::bad_argument, "my_grid: n >= 0 required",
       [] { gridkit::stop_error("my_grid: n >= 0 required"); }},
      {"stop_error_kind", error_kind::no_free_unit, "x",
       [] { gridkit::stop_error("x", error_kind::no_free_unit); }},
      {"fatal_diagnostic_lines", error_kind::cannot_write, "a\\x1bb\nc",
       [] { gridkit::fatal_diagnostic({"a\x1b" "b", "c"}, error_kind::cannot_write); }},
  };
  for (const char* routine : {"meshexp_der", "meshexp_der2"}) {
    cases.push_back(der(routine, "a > 0 required", -1, 4));
    cases.push_back(der(routine, "a == 1 not implemented", 1, 4));
    cases.push_back(der(routine, "N > 1 required", 2, 1));
    cases.push_back(der(routine, "N + 1 values exceed the largest count", 2, INT_MAX));
  }
  return cases;
}

class ThrowMode : public testing::TestWithParam<FailureCase> {};

TEST_P(ThrowMode, ThrowsTheDocumentedError) { expect_thrown(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Classic, ThrowMode, testing::ValuesIn(classic_cases()),
                         gridkit::test::name_by(&FailureCase::name));

// Memory that cannot be had: under an address-space limit a little above
// what the process holds, for the one call.
class AddressLimit {
 public:
  AddressLimit() {
    getrlimit(RLIMIT_AS, &saved_);
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                     (rlim_t{256} << 20);
    setrlimit(RLIMIT_AS, &limit);
  }
  ~AddressLimit() { setrlimit(RLIMIT_AS, &saved_); }
  AddressLimit(const AddressLimit&) = delete;
  AddressLimit& operator=(const AddressLimit&) = delete;

 private:
  rlimit saved_{};
};

class ThrowModeNoMemory : public testing::TestWithParam<FailureCase> {};

TEST_P(ThrowModeNoMemory, ThrowsTheDocumentedError) {
#ifdef GRIDKIT_ASAN
  GTEST_SKIP() << "the sanitizer's operator new aborts on a failed allocation instead of "
                  "throwing std::bad_alloc, and its shadow memory rules out an address limit";
#endif
  expect_thrown(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Classic, ThrowModeNoMemory,
    testing::Values(
        FailureCase{"arange", error_kind::no_memory,
                    "arange: Error allocating 17179869176 bytes: " + std::string(std::strerror(ENOMEM)),
                    [] {
                      RealVector u;
                      try {
                        const AddressLimit limit;
                        gridkit::arange(0, 2147483647, 1, u);
                      } catch (...) {
                        EXPECT_FALSE(u.is_set());
                        throw;
                      }
                    }},
        FailureCase{"str_real_n", error_kind::no_memory,
                    "str_real_n: cannot obtain memory for a text of 1500000002 characters", [] {
                      const AddressLimit limit;
                      (void)gridkit::str_real_n(1.0, 1500000000);
                    }}),
    gridkit::test::name_by(&FailureCase::name));

TEST(FailureMode, SetReturnsThePreviousModeAndTheGuardRestoresIt) {
  ASSERT_EQ(gridkit::get_failure_mode(), failure_mode::stop);
  EXPECT_EQ(gridkit::set_failure_mode(failure_mode::throw_error), failure_mode::stop);
  EXPECT_EQ(gridkit::set_failure_mode(failure_mode::throw_error), failure_mode::throw_error);
  EXPECT_EQ(gridkit::set_failure_mode(failure_mode::stop), failure_mode::throw_error);
  {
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
  const auto r = gridkit::test::run_in_child([] {
    try {
      const gridkit::failure_mode_guard throwing(failure_mode::throw_error);
      (void)gridkit::linspace(0, 1, -1);
    } catch (const gridkit::error&) {
    }
    (void)gridkit::linspace(0, 1, -1);
  });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " linspace: n >= 0 required\n");
  EXPECT_EQ(r.err, "STOP 1\n");
}

// Threads that fail while another sets the mode read it without a race (the
// thread sanitizer's run checks it) and each throws on its own thread.
TEST(FailureMode, ReadFromManyThreads) {
  const gridkit::failure_mode_guard throwing(failure_mode::throw_error);
  std::atomic<int> caught{0};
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
  for (int k = 0; k < 100; ++k) gridkit::set_failure_mode(failure_mode::throw_error);
  threads.clear();
  EXPECT_EQ(caught.load(), 400);
}

// A text_file_error is a gridkit::error, with its kind.
TEST(FailureMode, TextFileErrorIsAnError) {
  try {
    (void)gridkit::parse_matrix(" 1 2\n 3 x\n");
    FAIL() << "nothing thrown";
  } catch (const gridkit::error& e) {
    EXPECT_EQ(e.kind(), error_kind::not_a_number);
    ASSERT_NE(dynamic_cast<const gridkit::text_file_error*>(&e), nullptr);
  }
}

}  // namespace
