// The new file goes through a temporary beside the name, so an earlier file
// of the name does not lend its space: the whole text must fit in what is
// free.
#include "run_limits.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>

#include "cgroup_memory.hpp"

namespace fractal::detail {

int threads_to_start(int wanted, std::uint64_t tiles) noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const std::uint64_t cap = static_cast<std::uint64_t>(std::max(cpus, 1)) * threads_per_cpu;
  const std::uint64_t n = std::min({static_cast<std::uint64_t>(std::max(wanted, 1)), tiles, cap});
  return static_cast<int>(std::max<std::uint64_t>(n, 1));
}

std::uint64_t storage_limit() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::optional<std::uint64_t> memory;
  if (pages > 0 && page > 0) {
    memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  }
  try {
    if (const std::optional<std::uint64_t> group = cgroup_memory_limit()) {
      memory = memory ? std::min(*memory, *group) : *group;
    }
  } catch (const std::bad_alloc&) {
    // The groups' files cannot be read: the physical memory alone.
  }
  return memory ? *memory / 4 * 3 : 0;
}

std::string free_space_problem(const std::string& path, std::uint64_t bytes) {
  struct stat st {};
  std::string where = path;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return {};
  } else {
    const std::size_t slash = path.rfind('/');
    where = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  struct statvfs fs {};
  if (::statvfs(where.c_str(), &fs) != 0) return {};  // the open reports what is wrong
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * unit;
  if (bytes <= free) return {};
  return "cannot write '" + path + "': it needs " + std::to_string(bytes) +
         " bytes, its file system has " + std::to_string(free) + " bytes free";
}

}  // namespace fractal::detail
