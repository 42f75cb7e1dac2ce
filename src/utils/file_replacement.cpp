#include "utils/internal/file_replacement.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace gridkit::detail {

// `fd` moved above the standard descriptors, which stay free for the
// streams they stand for.
int above_standard(int fd) noexcept {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

// A directory descriptor that fsync accepts, or one for paths alone where
// the directory may not be read.
int open_directory(int at, const char* path) noexcept {
  int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return above_standard(fd);
}

// A name for a temporary beside `base` that is unlikely to exist; creation
// with O_EXCL (or linkat) settles it. Short enough for a NAME_MAX of 255.
std::string temporary_name(const std::string& base) {
  static std::atomic<std::uint64_t> calls{0};
  std::uint64_t h =
      static_cast<std::uint64_t>(::getpid()) << 32 ^ calls.fetch_add(1, std::memory_order_relaxed) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  h *= 0x9E3779B97F4A7C15u;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(h >> 16));
  std::string name(1, '.');
  name.append(base, 0, 200);
  name += suffix;
  return name;
}

// True when the process may replace another user's file in a sticky
// directory (CAP_FOWNER).
bool may_override_sticky() noexcept {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// True when `base` in `dir` is the root of a mount, such as a file
// bind-mounted over the name.
bool is_mount_point(int dir, const std::string& base, const struct stat& st,
                    const struct stat& dir_st) noexcept {
  struct statx x {};
  if (::statx(dir, base.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &x) == 0 &&
      (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return st.st_dev != dir_st.st_dev;
}

// The earlier file's owner, group and extended attributes (ACLs among them)
// onto the temporary, where the process may set them.
void copy_owner_and_attributes(int from, int to, const struct stat& st) {
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(to, st.st_uid, st.st_gid) != 0) {
    (void)::fchown(to, static_cast<uid_t>(-1), st.st_gid);
  }
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got <= 0) return;
  names.resize(static_cast<std::size_t>(got));
  std::string value;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* const name = names.c_str() + at;
    if (std::string_view(name).starts_with("user.gridkit.")) continue;
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    value.resize(static_cast<std::size_t>(length));
    const ssize_t n = ::fgetxattr(from, name, value.data(), value.size());
    if (n >= 0) (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(n), 0);
  }
}

// Whether /proc/self/fd can name an O_TMPFILE file for linkat.
bool proc_fd_usable() noexcept {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

}  // namespace gridkit::detail
