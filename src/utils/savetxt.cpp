#include "gridkit/utils/savetxt.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gridkit/utils/stop_error.hpp"
#include "utils/file_name.hpp"

namespace gridkit {
namespace {

[[noreturn]] void fail(const char* what, const std::string& name, int err) {
  const std::string line =
      std::string("savetxt: ") + what + " '" + name + "': " + std::strerror(err);
  fatal_diagnostic({line});
}

}  // namespace

void savetxt(std::string_view filename, const RealMatrix& d) {
  const std::string name = detail::file_name(filename);
  const int rows = d.rows();
  const int cols = d.cols();
  // One line: a blank, cols fields each followed by a separator; the last
  // separator becomes the line-feed. A row with no columns is an empty line.
  // Had before the file is opened, so that an existing file survives a lack
  // of memory.
  std::vector<char> line;
  try {
    line.resize(cols == 0 ? 1 : static_cast<std::size_t>(cols) * (field_width + 1) + 1);
  } catch (const std::bad_alloc&) {
    fail("cannot allocate a line buffer for", name, ENOMEM);
  }

  std::FILE* f = std::fopen(name.c_str(), "w");
  if (f == nullptr) fail("cannot open", name, errno);
  for (int i = 1; i <= rows; ++i) {
    std::size_t len = 0;
    if (cols > 0) {
      line[len++] = ' ';
      for (int j = 1; j <= cols; ++j) {
        format_field(d(i, j), line.data() + len);
        len += field_width;
        line[len++] = ' ';
      }
      --len;
    }
    line[len++] = '\n';
    if (std::fwrite(line.data(), 1, len, f) != len) {
      const int err = errno;
      std::fclose(f);
      fail("cannot write", name, err);
    }
  }
  if (std::fclose(f) != 0) fail("cannot close", name, errno);
}

}  // namespace gridkit
