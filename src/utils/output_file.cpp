// How a name is opened: a descriptor name is duplicated; anything else is
// resolved here, link by link, to a descriptor of the final file's directory
// and the file's last component, so that every later call (the checks, the
// temporary, the rename) works relative to that directory and only the last
// component's length counts. The temporary is an O_TMPFILE file where the
// file system makes one; finish() names it by linkat through /proc/self/fd
// (which needs no privilege, unlike AT_EMPTY_PATH) and replace() renames that
// name over the file. Named temporaries are recorded for the signal handler
// (output_signals.cpp). A failure closes the file and removes the temporary
// before it is thrown, and is kept, so that a later commit() reports it again
// instead of succeeding on nothing.
#include "gridkit/utils/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "gridkit/utils/text_file_error.hpp"
#include "utils/internal/file_replacement.hpp"
#include "utils/internal/output_signals.hpp"
#include "utils/internal/stale_temporaries.hpp"
#include "utils/internal/stop_error.hpp"

namespace gridkit {
int OutputFile::descriptor_named(std::string_view name, const OutputOptions& options) noexcept {
  if (options.dash_is_stdout && name == "-") return 1;
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return 1;
  if (name == "/dev/stderr") return 2;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    int fd = -1;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (!digits.empty() && digits[0] != '+' && r.ec == std::errc{} &&
        r.ptr == digits.data() + digits.size()) {
      return fd;
    }
  }
  return -1;
}

OutputFile::OutputFile(std::string_view who, std::string_view name, const OutputOptions& options)
    : who_(who), name_(name), options_(options) {
  if (open_file() != 0) throw_opening();
}

OutputFile::OutputFile(std::string_view who, std::string_view name, std::nothrow_t /*tag*/,
                       const OutputOptions& options)
    : who_(who), name_(name), options_(options) {
  (void)open_file();
}

int OutputFile::open_file() noexcept {
  try {
    return open_path();
  } catch (const std::bad_alloc&) {
    return open_failed(ENOMEM);
  }
}

int OutputFile::open_failed(int err) noexcept {
  discard();
  positional_ = false;
  open_error_ = err;
  return err;
}

int OutputFile::open_path() {
  // The C library would see the name cut at its first NUL, another file.
  if (name_.find('\0') != std::string::npos) return open_failed(EINVAL);
  // An empty name names nothing; a temporary beside it would be created.
  if (name_.empty()) return open_failed(ENOENT);
  // Link by link to the final file's directory and name, or to a descriptor
  // (also through a link to "/dev/stdout").
  constexpr int max_links = 40;  // as the kernel follows in one open
  std::string path = name_;
  where_.clear();
  for (int links = 0;; ++links) {
    if (const int n = descriptor_named(path, links == 0 ? options_ : OutputOptions{}); n >= 0) {
      // Written where the descriptor stands, as a shell's redirection is.
      if (dir_ >= 0) ::close(std::exchange(dir_, -1));
      const int flags = ::fcntl(n, F_GETFL);
      if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return open_failed(EBADF);
      fd_ = ::fcntl(n, F_DUPFD_CLOEXEC, 3);
      return fd_ < 0 ? open_failed(errno) : 0;
    }
    const std::size_t slash = path.rfind('/');
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string dir_path = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : path.substr(0, slash);
    // A relative link's target is relative to the link's own directory.
    const int next = detail::open_directory(dir_ >= 0 ? dir_ : AT_FDCWD, dir_path.c_str());
    const int err = errno;
    where_ = where_.empty() || dir_path.front() == '/' ? dir_path : where_ + "/" + dir_path;
    if (dir_ >= 0) ::close(dir_);
    dir_ = next;
    if (dir_ < 0) return open_failed(err);
    if (base.empty()) base.push_back('.');  // "dir/": the directory itself
    struct stat st {};
    if (::fstatat(dir_, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      base_ = std::move(base);
      break;
    }
    if (links == max_links) return open_failed(ELOOP);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir_, base.c_str(), target.data(), target.size());
    if (n < 0) return open_failed(errno);
    if (n == 0 || static_cast<std::size_t>(n) == target.size()) return open_failed(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    path = std::move(target);
  }
  const int err = open_target();
  return err == 0 ? 0 : open_failed(err);
}

int OutputFile::open_target() {
  struct stat st {};
  const bool exists = ::fstatat(dir_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) {
    // A FIFO, a device, a socket: written in order under its name.
    fd_ = detail::above_standard(::openat(dir_, base_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    return fd_ < 0 ? errno : 0;
  }
  int earlier = -1;
  if (exists) {
    // The same refusal a read-only file gives when written in place.
    earlier =
        detail::above_standard(::openat(dir_, base_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (earlier < 0) return errno;
    struct stat dir_st {};
    int err = 0;
    if (::fstat(dir_, &dir_st) != 0) {
      err = errno;
    } else if (detail::is_mount_point(dir_, base_, st, dir_st)) {
      refusal_ = "it is a mount point (a file mounted over the name), which no rename can replace";
      err = EBUSY;
    } else if ((dir_st.st_mode & S_ISVTX) != 0 && st.st_uid != ::geteuid() &&
               dir_st.st_uid != ::geteuid() && !detail::may_override_sticky()) {
      refusal_ =
          "it belongs to another user in a sticky directory, where only its owner may "
          "replace it";
      err = EPERM;
    }
    if (err != 0) {
      ::close(earlier);
      return err;
    }
  }
  const mode_t mode = exists ? 0600 : 0666;
  if (detail::proc_fd_usable() && !options_.shared) {
    fd_ = detail::above_standard(::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    unnamed_ = fd_ >= 0;
  }
  // No O_TMPFILE on this file system (or no /proc): a named temporary.
  if (fd_ < 0 && (options_.shared || !detail::proc_fd_usable() || errno == EOPNOTSUPP ||
                  errno == EISDIR || errno == EINVAL)) {
    // A shared temporary, named from the start, names its maker: those of
    // makers that died without removing theirs go now.
    if (options_.shared) detail::remove_stale_temporaries(dir_, base_);
    for (int attempt = 0; fd_ < 0; ++attempt) {
      temp_ = options_.shared ? detail::owned_temporary_name(base_) : detail::temporary_name(base_);
      slot_ = detail::record_temporary(dir_, temp_);
      fd_ = detail::above_standard(
          ::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode));
      if (fd_ >= 0) break;
      const int err = errno;
      detail::forget_temporary(std::exchange(slot_, -1));
      temp_.clear();
      errno = err;
      if (err != EEXIST || attempt == 100) break;
    }
  }
  if (fd_ < 0) {
    const int err = errno;
    if (exists && (err == EACCES || err == EPERM || err == EROFS)) {
      refusal_ = std::string("no temporary file can be made in its directory (") +
                 std::strerror(err) +
                 "), and writing it in place would leave it in part written after a failure";
    }
    if (earlier >= 0) ::close(earlier);
    return err;
  }
  if (exists) {
    detail::copy_owner_and_attributes(earlier, fd_, st);
    ::close(earlier);
    mode_ = static_cast<int>(st.st_mode & 07777);
  }
  positional_ = true;
  return 0;
}

OutputFile::~OutputFile() { discard(); }

std::string OutputFile::temporary_path() const {
  return temp_.empty() ? std::string() : where_ + "/" + temp_;
}

// Not const although it changes no member: it changes the file.
// NOLINTNEXTLINE(readability-make-member-function-const)
int OutputFile::write(const char* data, std::size_t size) noexcept {
  if (fd_ < 0) return closed_error();
  while (size > 0) {
    const ssize_t done = ::write(fd_, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

// NOLINTNEXTLINE(readability-make-member-function-const)
int OutputFile::write_at(std::uint64_t offset, const char* data, std::size_t size) noexcept {
  if (fd_ < 0) return closed_error();
  while (size > 0) {
    const ssize_t done = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    data += done;
    size -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return 0;
}

// NOLINTNEXTLINE(readability-make-member-function-const)
int OutputFile::write_at(std::uint64_t offset, const iovec* parts, int count) noexcept {
  if (fd_ < 0) return closed_error();
  for (;;) {
    // Empty buffers alone would be a write of nothing.
    while (count > 0 && parts->iov_len == 0) {
      ++parts;
      --count;
    }
    if (count == 0) return 0;
    const ssize_t done =
        ::pwritev(fd_, parts, std::min(count, IOV_MAX), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    offset += static_cast<std::uint64_t>(done);
    auto left = static_cast<std::size_t>(done);
    for (; count > 0 && left >= parts->iov_len; ++parts, --count) left -= parts->iov_len;
    if (left > 0) {
      // A buffer written in part: the rest of it alone.
      const std::size_t rest = parts->iov_len - left;
      if (const int err = write_at(offset, static_cast<const char*>(parts->iov_base) + left, rest);
          err != 0) {
        return err;
      }
      offset += rest;
      ++parts;
      --count;
    }
  }
}

// NOLINTNEXTLINE(readability-make-member-function-const)
int OutputFile::set_attribute(const char* name, std::string_view value) noexcept {
  if (fd_ < 0 || !positional_) return EBADF;
  return ::fsetxattr(fd_, name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

void OutputFile::commit() {
  finish();
  replace();
}

int OutputFile::commit(std::nothrow_t /*tag*/, const char** step) noexcept {
  const char* what = "cannot write";
  int err = 0;
  try {
    err = finish_step(what);
    if (err == 0) err = replace_step(what);
  } catch (const std::bad_alloc&) {
    err = ENOMEM;
  }
  if (err != 0) {
    *step = what;
    give_up(what, err);
  }
  return err;
}

void OutputFile::finish() {
  if (open_error_ != 0) throw_opening();
  const char* what = nullptr;
  if (const int err = finish_step(what); err != 0) throw_step(what, err);
}

void OutputFile::replace() {
  finish();
  const char* what = nullptr;
  if (const int err = replace_step(what); err != 0) throw_step(what, err);
}

int OutputFile::finish_step(const char*& what) {
  if (open_error_ != 0) {
    what = "cannot open";
    return open_error_;
  }
  if (failed_err_ != 0) {
    what = failed_step_;
    return failed_err_;
  }
  if (finished_) return 0;
  finished_ = true;
  what = "cannot write";
  if (positional_) {
    // The permission bits last: a write by a process without CAP_FSETID
    // would clear a set-user-ID bit.
    if (mode_ >= 0) (void)::fchmod(fd_, static_cast<mode_t>(mode_));
    if (options_.sync && ::fsync(fd_) != 0) return errno;
  }
  // The name comes last but for the close: a directory entry can fail for
  // want of room too.
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; unnamed_; ++attempt) {
      temp_ = detail::temporary_name(base_);
      slot_ = detail::record_temporary(dir_, temp_);
      if (::linkat(AT_FDCWD, self.c_str(), dir_, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        unnamed_ = false;
        break;
      }
      const int err = errno;
      detail::forget_temporary(std::exchange(slot_, -1));
      temp_.clear();
      if (err != EEXIST || attempt == 100) return err;
    }
  }
  what = "cannot close";
  return ::close(std::exchange(fd_, -1)) != 0 ? errno : 0;
}

int OutputFile::replace_step(const char*& what) {
  if (!temp_.empty()) {
    what = "cannot replace";
    if (::renameat(dir_, temp_.c_str(), dir_, base_.c_str()) != 0) return errno;
    temp_.clear();
    detail::forget_temporary(std::exchange(slot_, -1));
    what = "cannot sync";
    if (options_.sync && ::fsync(dir_) != 0) return errno;
  }
  discard();
  return 0;
}

void OutputFile::fail(int err) {
  if (open_error_ != 0) throw_opening();
  throw_step("cannot write", err);
}

int OutputFile::closed_error() const noexcept {
  if (open_error_ != 0) return open_error_;
  return failed_err_ != 0 ? failed_err_ : EBADF;
}

void OutputFile::give_up(const char* what, int err) noexcept {
  if (failed_err_ == 0) {
    failed_step_ = what;
    failed_err_ = err;
  }
  discard();
}

void OutputFile::throw_opening() const {
  // The C library would have seen the name cut at its first NUL: another file.
  if (name_.find('\0') != std::string::npos) {
    throw_with("cannot open", "the file name holds a NUL byte", "", open_error_);
  }
  if (!refusal_.empty()) throw_with("cannot replace", refusal_, " safely", open_error_);
  throw_with("cannot open", std::strerror(open_error_), "", open_error_);
}

void OutputFile::throw_step(const char* what, int err) {
  give_up(what, err);
  throw_with(what, std::strerror(err), "", err);
}

void OutputFile::throw_with(const char* what, std::string_view reason, const char* after,
                            int err) const {
  throw text_file_error(text_file_error::Kind::cannot_write, detail::escaped(who_),
                        std::string(what) + " '" + detail::escaped(name_) + "'" + after + ": " +
                            detail::escaped(reason),
                        name_, 0, 0, {}, std::error_code(err, std::system_category()));
}

void OutputFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  unnamed_ = false;
  if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
  temp_.clear();
  detail::forget_temporary(std::exchange(slot_, -1));
  if (dir_ >= 0) ::close(std::exchange(dir_, -1));
}

}  // namespace gridkit
