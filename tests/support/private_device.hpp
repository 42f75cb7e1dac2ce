// Test support: private copies of device files, so that no test writes to,
// replaces or removes the machine's own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace gridkit::test {

// Creates at `path` a character device like /dev/full (1, 7): it opens for
// writing and every write fails with ENOSPC. Needs the privilege to make
// device nodes and a file system that honours them. Returns an empty text on
// success, else why not (nothing is left at `path` then).
inline std::string make_full_device(const std::string& path) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    return std::string("mknod: ") + std::strerror(errno);
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::string why = std::string("open: ") + std::strerror(errno);
    unlink(path.c_str());
    return why;
  }
  const char byte = ' ';
  const bool full = write(fd, &byte, 1) < 0 && errno == ENOSPC;
  close(fd);
  if (!full) {
    unlink(path.c_str());
    return "the device node does not behave as a full device";
  }
  return {};
}

}  // namespace gridkit::test
