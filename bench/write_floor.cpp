// The floor of writing a file of N bytes from inside a process: the bytes
// made in memory, then one write(2) into FILE, a new file (an earlier one is
// removed first: truncating it instead makes ext4 flush the new bytes at
// close, and a rename over it does too, as a program's safe replacement
// pays). With --replace, the file is replaced as
// gridkit::OutputFile replaces it: the bytes go to an unnamed temporary in
// FILE's directory, which is linked under a hidden name and renamed over
// FILE. With --piece P, a buffer of P bytes is written again and again
// instead, so that only P bytes of memory are touched. tools/bench_fractal.sh
// times fractal's runs against it.
//
//   write_floor [--replace] [--piece P] N FILE
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// n bytes from data[0, piece), written again and again.
bool write_pieces(int fd, const char* data, std::size_t piece, std::size_t n) {
  while (n > 0) {
    const std::size_t size = std::min(piece, n);
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) return false;
    n -= size;
  }
  return true;
}

// The temporary, its hidden name and the rename, as OutputFile does them.
bool replace(const char* file, const char* data, std::size_t piece, std::size_t n) {
  const std::string path = file;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 || !write_pieces(fd, data, piece, n)) return false;
  const std::string hidden = dir + "/.write_floor.tmp";
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0 &&
         ::close(fd) == 0 && ::rename(hidden.c_str(), file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool renamed = false;
  std::size_t piece = 0;
  int a = 1;
  for (; a + 2 < argc; ++a) {
    if (std::strcmp(argv[a], "--replace") == 0) {
      renamed = true;
    } else if (std::strcmp(argv[a], "--piece") == 0 && a + 3 < argc) {
      piece = static_cast<std::size_t>(std::strtoull(argv[++a], nullptr, 10));
    } else {
      break;
    }
  }
  if (argc - a != 2) {
    std::fputs("usage: write_floor [--replace] [--piece P] N FILE\n", stderr);
    return 2;
  }
  const auto n = static_cast<std::size_t>(std::strtoull(argv[a], nullptr, 10));
  const char* const file = argv[a + 1];
  if (piece == 0 || piece > n) piece = std::max<std::size_t>(n, 1);
  const auto bytes = std::make_unique<char[]>(piece);  // zeroed: every page touched, as a writer's
  bool ok = false;
  if (renamed) {
    ok = replace(file, bytes.get(), piece, n);
  } else {
    ::unlink(file);
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ok = fd >= 0 && write_pieces(fd, bytes.get(), piece, n) && ::close(fd) == 0;
  }
  if (!ok) {
    std::perror(file);
    return 1;
  }
  return 0;
}
