// The programs' shared command-line scanner on an option table of its own,
// where two long options share a prefix.
#include "scanner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using command_line::Argument;

// Codes start at 256, above every 8-bit character, so they cannot clash with a short option's
// code, which is its character: 113 for q, 111 for o.
enum : int { size_long = 256, sync_long, quiet_long };
// The entry with a null name ends the table, as getopt_long's convention requires. Only --size
// takes a value.
const option long_options[] = {
    {"size", required_argument, nullptr, size_long},
    {"sync", no_argument, nullptr, sync_long},
    {"quiet", no_argument, nullptr, quiet_long},
    {nullptr, 0, nullptr, 0},
};

// Every argument the scanner reads from `args`, as "kind code shown=value".
std::vector<std::string> scan(std::vector<std::string_view> args) {
  // The short options are in getopt notation: q is a flag, and the colon gives o a value.
  command_line::Scanner scanner("prog", args, "qo:", long_options);
  std::vector<std::string> seen;
  while (const std::optional<Argument> a = scanner.next()) {
    // Indexed by the numeric value of kind, so the order here must match the enumerators.
    static const char* const kinds[] = {"option", "operand", "unknown", "ambiguous", "missing"};
    // An argument without a value still ends in '=', as in "option 257 --sync=".
    seen.push_back(std::string(kinds[static_cast<int>(a->kind)]) + ' ' + std::to_string(a->code) +
                   ' ' + a->shown + '=' + a->value);
  }
  return seen;
}

struct ScanCase {
  const char* name;
  std::vector<std::string_view> args;
  std::vector<std::string> want;
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
class Scanner : public testing::TestWithParam<ScanCase> {};

// Comparing whole vectors also catches a lost, extra or reordered argument.
TEST_P(Scanner, ReadsEachArgument) { EXPECT_EQ(scan(GetParam().args), GetParam().want); }

// Some cases fix where a value comes from. --siz takes the next word, -5, despite its dash, while
// the ambiguous --s takes none, so the 1 after it is an operand. In -qofile, q is a flag, so
// reading goes on to o, which takes the rest, "file". After "--", even --size and -q are operands.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scanner,
    testing::Values(
        ScanCase{"FullNames",
                 {"--size", "3", "--sync", "--quiet"},
                 {"option 256 --size=3", "option 257 --sync=", "option 258 --quiet="}},
        // A unique prefix is the option, shown by its full name.
        ScanCase{"UniquePrefixes",
                 {"--si=4", "--sy", "--q", "--siz", "-5"},
                 {"option 256 --size=4",
                  "option 257 --sync=", "option 258 --quiet=", "option 256 --size=-5"}},
        ScanCase{
            "SharedPrefix", {"--s", "1"}, {"ambiguous 0 --s='--size', '--sync'", "operand 0 =1"}},
        ScanCase{"SharedPrefixWithValue", {"--s=1"}, {"ambiguous 0 --s='--size', '--sync'"}},
        ScanCase{"NoSuchOption", {"--sizes", "--x=1"}, {"unknown 0 --sizes=", "unknown 0 --x=1="}},
        ScanCase{"ValueForAFlag", {"--qu=yes"}, {"unknown 0 --qu=yes="}},
        ScanCase{"MissingValue", {"--si"}, {"missing 256 --size="}},
        ScanCase{"ShortOptions",
                 {"-qofile", "-o", "x", "-y", "-o"},
                 {"option 113 -q=", "option 111 -o=file", "option 111 -o=x",
                  "unknown 0 -y=", "missing 111 -o="}},
        ScanCase{"OperandsInOrder",
                 {"a", "--quiet", "b", "--", "--size", "-q"},
                 {"operand 0 =a", "option 258 --quiet=", "operand 0 =b", "operand 0 =--size",
                  "operand 0 =-q"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
