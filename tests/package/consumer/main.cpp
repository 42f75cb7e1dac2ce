// A program outside gridkit that uses every routine of its API once, so that
// building it against a shared gridkit shows that each one is exported, and
// running it that each works from there. Prints "consumer ok" when every
// result is as expected, otherwise the first wrong one (exit status 1). Run in
// a scratch directory: it writes consumer.dat and consumer.txt there.
#include <cstdio>
#include <string>

#include "gridkit/constants.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/types.hpp"
#include "gridkit/utils.hpp"

namespace {

bool failed(bool wrong, const char* what) {
  if (wrong) std::printf("consumer: wrong %s\n", what);
  return wrong;
}

}  // namespace

int main(int argc, char** argv) {
  // The routines that end the program, linked but only called on request.
  if (argc > 1) {
    if (std::string(argv[1]) == "stop") gridkit::stop_error("consumer stop");
    gridkit::fatal_diagnostic({"consumer", "fatal"});
  }

  const gridkit::RealVector v = gridkit::linspace(-1.5, 1.5, 3);
  char field[gridkit::field_width];
  gridkit::format_field(v(1), field);
  if (failed(std::string(field, sizeof field) != " -1.5000000000000000     ", "format_field"))
    return 1;

  const gridkit::RealVector r = gridkit::meshexp(1.0, 10.0, 4.0, 3);
  double rmin = 0;
  double rmax = 0;
  double a = 0;
  int n = 0;
  gridkit::get_meshexp_pars(r, rmin, rmax, a, n);
  if (failed(rmin != 1.0 || n != 3, "get_meshexp_pars")) return 1;
  if (failed(gridkit::meshexp_der(1.0, 10.0, 4.0, 3).size() != 4 ||
                 gridkit::meshexp_der2(1.0, 10.0, 4.0, 3).size() != 4,
             "meshexp_der"))
    return 1;

  gridkit::RealMatrix x2(2, 3);
  gridkit::RealMatrix y2(2, 3);
  gridkit::meshgrid(v, gridkit::RealVector(2), x2, y2);
  if (failed(x2.rows() != 2 || x2.cols() != 3 || x2(2, 3) != 1.5, "meshgrid")) return 1;

  gridkit::set_thread_count(2);
  if (failed(gridkit::thread_count() != 2, "thread_count")) return 1;
  gridkit::savetxt("consumer.dat", x2);
  gridkit::RealMatrix back;
  gridkit::loadtxt("consumer.dat", back);
  if (failed(back.rows() != 2 || back.cols() != 3 || back(1, 1) != -1.5, "loadtxt")) return 1;

  {
    gridkit::OutputFile out("consumer", "consumer.txt");
    if (failed(!out.positional() || out.write("ab", 2) != 0 || out.write_at(2, "c\n", 2) != 0,
               "OutputFile"))
      return 1;
    out.commit();
  }
  std::FILE* text = std::fopen("consumer.txt", "r");
  char line[8] = {};
  const bool read = text != nullptr && std::fgets(line, sizeof line, text) != nullptr;
  if (text != nullptr) std::fclose(text);
  if (failed(!read || std::string(line) != "abc\n", "OutputFile text")) return 1;

  gridkit::RealVector u;
  gridkit::arange(0.0, 1.0, 0.25, u);
  if (failed(u.size() != 4, "arange")) return 1;

  if (failed(gridkit::str_int(-42) != "-42" || gridkit::str_int_len(-42) != 3 ||
                 gridkit::str_real(2.5) != "2.500000" || gridkit::str_real_n(2.5, 1) != "2.5" ||
                 gridkit::str_real_len(2.5, "(f0.1)") != 3,
             "number texts"))
    return 1;

  int pos = 1;
  std::string word(3, ' ');
  gridkit::getstring(" ab Cd", pos, word);
  if (failed(gridkit::blank("a") || gridkit::numstrings(" ab Cd") != 2 || word != "ab " ||
                 gridkit::lowcase("Cd") != "cd" || gridkit::upcase("Cd") != "CD",
             "text routines"))
    return 1;

  (gridkit::assert)(true);
  const int unit = gridkit::newunit();
  int same = 0;
  gridkit::newunit(same);
  {
    const gridkit::unit_binding binding(unit, stdout);
    if (failed(same != unit || !gridkit::unit_connected(unit) || gridkit::unit_file(unit) != stdout,
               "unit registry"))
      return 1;
  }
  if (failed(gridkit::unit_connected(unit), "unit release")) return 1;

  std::printf("consumer ok\n");
  return 0;
}
