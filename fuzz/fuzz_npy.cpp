// read_npy on arbitrary bytes: it returns a matrix or throws text_file_error,
// never crashes, and allocates no more than the file holds. A matrix read
// has its values' bytes at the file's end, and write_npy and read_npy give
// it back to the bit.
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gridkit/utils.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_npy: %s\n", what);
    std::abort();
  }
}

// A file in memory, named through /proc/self/fd.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz_npy", MFD_CLOEXEC)) {
    check(fd_ >= 0, "memfd_create failed");
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void hold(const std::uint8_t* data, std::size_t size) const {
    check(ftruncate(fd_, 0) == 0, "ftruncate failed");
    check(pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size), "pwrite failed");
  }
  [[nodiscard]] std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

const std::string& scratch_file() {
  static const std::string name = "/tmp/gridkit_fuzz_npy_" + std::to_string(getpid()) + ".npy";
  static const bool removed_at_exit = std::atexit([] { std::remove(name.c_str()); }) == 0;
  (void)removed_at_exit;
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  file.hold(data, size);
  gridkit::RealMatrix m;
  try {
    m = gridkit::read_npy(file.name());
  } catch (const gridkit::text_file_error& e) {
    using Kind = gridkit::text_file_error::Kind;
    check(e.kind() == Kind::bad_npy || e.kind() == Kind::truncated ||
              e.kind() == Kind::shape_too_large,
          "a refusal of another kind");
    return 0;
  }
  check(m.is_set(), "an unset matrix read");
  const std::size_t values = m.size() * sizeof(double);
  check(size >= values + 10 && std::memcmp(data, "\x93NUMPY", 6) == 0, "no .npy file read");
  // Every value read is one of the file's last `values` bytes' doubles, in
  // either byte order: its bytes occur there, reversed or not.
  const std::string tail(reinterpret_cast<const char*>(data) + size - values, values);
  for (std::size_t k = 0; k < m.size() && k < 64; ++k) {
    std::uint64_t b = std::bit_cast<std::uint64_t>(m.data()[k]);
    std::uint64_t r = __builtin_bswap64(b);
    const std::string_view as_is(reinterpret_cast<const char*>(&b), 8);
    const std::string_view reversed(reinterpret_cast<const char*>(&r), 8);
    check(tail.find(as_is) != std::string::npos || tail.find(reversed) != std::string::npos,
          "a value that is not in the file");
  }
  gridkit::write_npy(scratch_file(), m);
  const gridkit::RealMatrix back = gridkit::read_npy(scratch_file());
  check(back.rows() == m.rows() && back.cols() == m.cols(), "the round trip changed the shape");
  check(m.size() == 0 || std::memcmp(back.data(), m.data(), values) == 0,
        "the round trip changed the bits");
  return 0;
}
