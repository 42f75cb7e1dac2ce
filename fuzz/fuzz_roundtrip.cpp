// The writer and the reader together: any small matrix of arbitrary doubles
// written by savetxt reads back through loadtxt with the same shape and the
// same bits (a NaN as a NaN: the text form keeps no payload or sign). The
// writer's text is the field formatter's, line by line, whatever block size
// and thread count it is written with. The same holds for the options
// overloads: a delimiter, a header and footer, fixed or shortest fields,
// read back with the matching LoadOptions.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gridkit/utils.hpp"
#include "matrix_text/internal/savetxt.hpp"
#include "support/field_text.hpp"
#include "support/scratch_dir.hpp"

namespace {

const std::string& scratch_file() {
  static const std::string name =
      "/tmp/gridkit_fuzz_roundtrip_" + std::to_string(getpid()) + ".dat";
  // Registered after the name is complete, so that it runs before the name is
  // destroyed.
  static const bool removed_at_exit = std::atexit([] { std::remove(name.c_str()); }) == 0;
  (void)removed_at_exit;
  return name;
}

void check(bool ok) {
  if (!ok) std::abort();
}

using gridkit::test::read_file;
using gridkit::test::text_by_fields;

// d, read back, is m; no rows, or rows of no columns (empty lines), read back
// as 0 x 0.
void check_same(const gridkit::RealMatrix& m, const gridkit::RealMatrix& d) {
  check(d.is_set());
  const bool empty = m.rows() == 0 || m.cols() == 0;
  check(d.rows() == (empty ? 0 : m.rows()));
  check(d.cols() == (empty ? 0 : m.cols()));
  for (std::size_t k = 0; k < d.size(); ++k) {
    const double a = m.data()[k];
    const double b = d.data()[k];
    check(std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int rows = in.ConsumeIntegralInRange(0, 12);
  const int cols = in.ConsumeIntegralInRange(0, 12);
  const std::size_t block_fields = in.ConsumeIntegralInRange<std::size_t>(1, 40);
  const int threads = in.ConsumeIntegralInRange(1, 5);
  gridkit::RealMatrix m(rows, cols);
  for (std::size_t k = 0; k < m.size(); ++k) {
    // Raw bit patterns reach every exponent, subnormals, infinities and NaNs.
    const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
    std::memcpy(m.data() + k, &bits, sizeof bits);
  }

  gridkit::detail::savetxt_blocks(scratch_file(), m, block_fields, threads);
  const std::string text = read_file(scratch_file());
  check(text == text_by_fields(m));
  gridkit::savetxt(scratch_file(), m);
  check(read_file(scratch_file()) == text);

  gridkit::RealMatrix d;
  gridkit::loadtxt(scratch_file(), d);
  check_same(m, d);

  // The options path: a layout drawn from the rest of the input.
  struct Layout {
    const char* save;
    char load;
  };
  static constexpr Layout layouts[] = {{",", ','}, {"; ", ';'}, {" ", '\0'}, {"\t", '\t'}};
  const Layout layout = layouts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(layouts) - 1)];
  gridkit::SaveOptions so;
  so.delimiter = layout.save;
  so.shortest = in.ConsumeBool();
  if (in.ConsumeBool()) so.header = "x y\n\nz";
  if (in.ConsumeBool()) so.footer = "end";
  gridkit::detail::savetxt_blocks(scratch_file(), m, block_fields, threads, so);
  gridkit::LoadOptions lo;
  lo.delimiter = layout.load;
  lo.comments = "#";
  gridkit::RealMatrix e;
  gridkit::loadtxt(scratch_file(), e, lo);
  check_same(m, e);
  return 0;
}
