#include <cstdio>
#include <string>

#include "gridkit/constants.hpp"
#include "gridkit/mesh.hpp"
#include "gridkit/utils.hpp"

int main() {
  const gridkit::RealVector v = gridkit::linspace(-1.5, 1.5, 3);
  char field[gridkit::field_width];
  gridkit::format_field(v(1), field);
  const std::string text(field, sizeof field);
  std::printf("%d %s\n", v.size(), text.substr(1, 19).c_str());
  return 0;
}
