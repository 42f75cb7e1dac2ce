#include "read_values.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "gridkit/matrix_text/read_matrix.hpp"
#include "gridkit/matrix_text/read_npy.hpp"

namespace fractal_png {
namespace {

// True when `path` is a regular file that begins with the .npy magic; a
// file that cannot be looked into is left to the text reader to report.
bool is_npy(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr char magic[] = "\x93NUMPY";
  char head[sizeof magic - 1] = {};
  const bool npy = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                   std::memcmp(head, magic, sizeof head) == 0;
  ::close(fd);
  return npy;
}

}  // namespace

gridkit::RealMatrix read_values(const std::string& path) {
  return is_npy(path) ? gridkit::read_npy(path) : gridkit::read_matrix(path);
}

}  // namespace fractal_png
