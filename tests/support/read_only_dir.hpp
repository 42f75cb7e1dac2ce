// Test support: make a directory read-only for the calling process, in a way
// that holds even for root (permission bits alone do not stop root).
//
// Both functions change the calling process for good (its mount namespace or
// its identity): call them only in a child process, e.g. from a ChildSetup or
// inside a death-test statement.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/private_mount.hpp"

namespace gridkit::test {

namespace detail {

// The honest check: can a file be created in the current directory?
inline std::string still_writable() {
  const int fd = open("read_only_probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  close(fd);
  unlink("read_only_probe");
  return "the directory is still writable";
}

}  // namespace detail

// Mounts `dir` read-only over itself in a private mount namespace (a user
// namespace too when not privileged) and enters it again: creating a file
// there then fails with EROFS. Returns an empty text on success, else why not.
inline std::string read_only_mount(const std::string& dir) {
  if (std::string why = enter_private_mounts(); !why.empty()) return why;
  if (mount(dir.c_str(), dir.c_str(), "none", MS_BIND, nullptr) != 0) {
    return std::string("bind mount: ") + std::strerror(errno);
  }
  // A remount inside a user namespace must keep the flags it inherited.
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return std::string("statvfs: ") + std::strerror(errno);
  unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
  if ((fs.f_flag & ST_NOSUID) != 0) flags |= MS_NOSUID;
  if ((fs.f_flag & ST_NODEV) != 0) flags |= MS_NODEV;
  if ((fs.f_flag & ST_NOEXEC) != 0) flags |= MS_NOEXEC;
  if ((fs.f_flag & ST_NOATIME) != 0) flags |= MS_NOATIME;
  if ((fs.f_flag & ST_RELATIME) != 0) flags |= MS_RELATIME;
  if (mount("none", dir.c_str(), "none", flags, nullptr) != 0) {
    return std::string("read-only remount: ") + std::strerror(errno);
  }
  // The working directory still points into the writable mount underneath.
  if (chdir(dir.c_str()) != 0) return std::string("chdir: ") + std::strerror(errno);
  return detail::still_writable();
}

// Takes write permission away from `dir` (mode 0555) and, when running as
// root, becomes the user "nobody" so that the mode applies: creating a file
// there then fails with EACCES. Returns an empty text on success, else why not.
inline std::string no_write_permission(const std::string& dir) {
  if (chmod(dir.c_str(), 0555) != 0) return std::string("chmod: ") + std::strerror(errno);
  if (geteuid() == 0) {
    const passwd* pw = getpwnam("nobody");
    if (pw == nullptr) return "no user 'nobody' to drop root privileges to";
    if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) {
      return std::string("dropping root privileges: ") + std::strerror(errno);
    }
  }
  return detail::still_writable();
}

}  // namespace gridkit::test
