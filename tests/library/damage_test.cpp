// The damage that makes a text no matrix, and which fault a read reports.
#include "matrix_text/internal/damage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "gridkit/matrix_text/savetxt.hpp"
#include "support/param_name.hpp"

namespace {

using namespace std::string_literals;
using gridkit::detail::ReadError;
using Kind = gridkit::error_kind;

// Sets only the kind and the line, the two fields that FirstFault compares.
std::optional<ReadError> fault(Kind kind, std::int64_t line) {
  ReadError e;
  e.kind = kind;
  e.line = line;
  return e;
}

// One call of first_fault with its expected result; a 0 in nul_line or cut_line stands for no such
// damage.
struct FaultCase {
  std::string name;
  std::optional<ReadError> read;  // the read's own failure
  std::int64_t nul_line;
  std::int64_t cut_line;
  std::optional<ReadError> want;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FirstFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FirstFault, PicksTheFaultReported) {
  const FaultCase& c = GetParam();
  const auto got = gridkit::detail::first_fault(c.read, c.nul_line, c.cut_line);
  // An ASSERT, so that a mismatch ends the test here and c.want is dereferenced below only when it
  // holds a value.
  ASSERT_EQ(got.has_value(), c.want.has_value());
  if (!got) return;
  EXPECT_EQ(got->kind, c.want->kind);
  EXPECT_EQ(got->line, c.want->line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstFault,
    ::testing::ValuesIn(std::vector<FaultCase>{
        {"nothing", std::nullopt, 0, 0, std::nullopt},
        {"nul_beyond_the_read", std::nullopt, 5, 0, fault(Kind::nul_byte, 5)},
        {"nul_before_a_cut_on_its_line", std::nullopt, 7, 7, fault(Kind::nul_byte, 7)},
        {"nul_before_a_later_cut", std::nullopt, 3, 7, fault(Kind::nul_byte, 3)},
        {"cut_alone", std::nullopt, 0, 7, fault(Kind::truncated, 7)},
        {"read_failure_before_the_cut", fault(Kind::not_a_number, 3), 0, 7,
         fault(Kind::not_a_number, 3)},
        {"cut_before_a_failure_on_its_line", fault(Kind::not_a_number, 7), 0, 7,
         fault(Kind::truncated, 7)},
        {"cut_explains_a_row_left_short", fault(Kind::ends_inside_row, 7), 0, 7,
         fault(Kind::truncated, 7)},
        {"nul_in_the_read_before_the_cut", fault(Kind::nul_byte, 7), 0, 7,
         fault(Kind::nul_byte, 7)},
        {"failure_without_damage", fault(Kind::ends_inside_row, 4), 0, 0,
         fault(Kind::ends_inside_row, 4)},
    }),
    gridkit::test::name_by(&FaultCase::name));

// A line of the writer's layout for one value.
std::string layout_line(double x) {
  // Byte 0 stays a space and the field must fit the 25 bytes after it; the line-feed makes 27.
  std::string line(26, ' ');
  gridkit::format_field(x, line.data() + 1);
  return line + "\n";
}

TEST(DamageScan, CutLastLineOfTheWritersLayout) {
  const std::string two = layout_line(1.5) + layout_line(-2.0);
  struct Case {
    std::string text;
    std::int64_t want;
  };
  for (const Case& c : {Case{two + two.substr(0, 10), 3}, Case{two, 0}, Case{two + " 1", 3},
                        Case{two.substr(0, 30), 2}, Case{two.substr(0, 20), 0},
                        // a line-feed where the layout has none
                        Case{" 1\n" + two.substr(0, 30), 0},
                        // a last line one byte short of whole is no cut: its line-feed is
                        Case{two + two.substr(0, 26), 0}}) {
    const gridkit::detail::Input in = gridkit::detail::memory_input(c.text);
    gridkit::detail::Window w(in, 256);
    EXPECT_EQ(gridkit::detail::cut_line(w, in, 1), c.want) << c.text;
  }
}

TEST(DamageScan, LineOfTheFirstNulFromAnOffset) {
  // The s suffix keeps the embedded NULs, at offsets 4 and 8 of 9 bytes.
  const std::string text = "1\n2\n\0 3\n\0"s;
  const gridkit::detail::Input in = gridkit::detail::memory_input(text);
  gridkit::detail::Window w(in, 256);
  EXPECT_EQ(gridkit::detail::nul_line_from(w, 0), 3);
  // The line counts from the start of the text, not from the offset: 4, not 2.
  EXPECT_EQ(gridkit::detail::nul_line_from(w, 5), 4);
  EXPECT_EQ(gridkit::detail::nul_line_from(w, text.size()), 0);
  // Goes back below the earlier offsets on the same window.
  EXPECT_EQ(gridkit::detail::nul_line_from(w, 1), 3);
}

}  // namespace
