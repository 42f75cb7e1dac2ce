// The floor of writing a file of N bytes from inside a process: the bytes
// made in memory, then one write(2) into FILE, a new file (an earlier one is
// removed first: truncating it instead makes ext4 flush the new bytes at
// close, and a rename over it does too, as a program's safe replacement
// pays). tools/bench_fractal.sh times fractal's .npy run against it.
//
//   write_floor N FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: write_floor N FILE\n", stderr);
    return 2;
  }
  const auto n = static_cast<std::size_t>(std::strtoull(argv[1], nullptr, 10));
  const auto bytes = std::make_unique<char[]>(n);  // zeroed: every page touched, as a writer's
  ::unlink(argv[2]);
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.get(), n) != static_cast<ssize_t>(n) || ::close(fd) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
