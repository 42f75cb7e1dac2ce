// Test support: mounts that only the calling process sees, for faults of a
// whole file system (read-only, full) that must not touch the machine's own.
//
// Each function changes the calling process for good (its mount namespace,
// and without privilege its user namespace): call them only in a child
// process, e.g. from a ChildSetup or inside a death-test statement.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace gridkit::test {

namespace detail {

inline std::string write_proc(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::string(path) + ": " + std::strerror(errno);
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int err = errno;
  close(fd);
  return ok ? std::string() : std::string(path) + ": " + std::strerror(err);
}

}  // namespace detail

// Enters a private mount namespace (a user namespace too when not
// privileged, in which the caller is root), with every mount made private so
// that none made from here on reaches the parent's namespace. Returns an
// empty text on success, else why not.
inline std::string enter_private_mounts() {
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("no private mount namespace: ") + std::strerror(errno);
    }
    for (const auto& [path, text] :
         {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
          {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
          {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}}) {
      if (std::string why = detail::write_proc(path, text); !why.empty()) return why;
    }
  }
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount private: ") + std::strerror(errno);
  }
  return {};
}

// Mounts a new tmpfs of `bytes` bytes (whole pages) over `dir` in a private
// mount namespace: a file system that fills up after that much, without
// touching any other. Returns an empty text on success, else why not.
inline std::string small_tmpfs(const std::string& dir, std::size_t bytes) {
  if (std::string why = enter_private_mounts(); !why.empty()) return why;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return std::string("tmpfs mount: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace gridkit::test
