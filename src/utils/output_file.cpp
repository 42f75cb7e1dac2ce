#include "gridkit/utils/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gridkit/utils/stop_error.hpp"

namespace gridkit {
namespace {

// The path that `name` finally names once symbolic links are followed. A link
// loop or an unreadable link is left for open() to report.
std::string follow_links(const std::string& name) {
  std::string path = name;
  std::string target(PATH_MAX, '\0');
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) == target.size()) return path;
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next.front() != '/') next.insert(0, path.substr(0, path.rfind('/') + 1));
    path = std::move(next);
  }
  return path;
}

// A name for a temporary beside `path` that is unlikely to exist; creation
// with O_EXCL settles it.
std::string temporary_name(const std::string& path) {
  static std::atomic<std::uint64_t> calls{0};
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::uint64_t h =
      static_cast<std::uint64_t>(::getpid()) << 32 ^ calls.fetch_add(1, std::memory_order_relaxed) ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  h *= 0x9E3779B97F4A7C15u;
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(h >> 16));
  // Short enough for any NAME_MAX of 255 bytes.
  return path.substr(0, base) + "." + path.substr(base, 200) + suffix;
}

}  // namespace

OutputFile::OutputFile(std::string_view who, std::string_view name) : who_(who), name_(name) {
  if (open_file() != 0) stop_opening();
}

OutputFile::OutputFile(std::string_view who, std::string_view name, std::nothrow_t /*tag*/)
    : who_(who), name_(name) {
  (void)open_file();
}

int OutputFile::open_file() {
  // Records a failure and leaves nothing behind.
  const auto failed = [this](int err) {
    discard();
    positional_ = false;
    open_error_ = err;
    return err;
  };
  // The C library would see the name cut at its first NUL, another file.
  if (name_.find('\0') != std::string::npos) return failed(EINVAL);
  // An empty name names nothing; a temporary beside it would be created.
  if (name_.empty()) return failed(ENOENT);
  path_ = follow_links(name_);
  struct stat st {};
  bool exists = ::stat(path_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return failed(errno);
  // A link whose target is no path, such as /dev/stdout's to a pipe
  // ("pipe:[...]"), is followed by the kernel alone.
  if (!exists) exists = ::stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return failed(errno);
    return 0;
  }
  if (exists) {
    // The same refusal a read-only file gives when written in place.
    const int probe = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return failed(errno);
    ::close(probe);
  }
  positional_ = true;
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temp_ = temporary_name(path_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
      const int err = errno;
      temp_.clear();
      // A file that may be written in a directory that may not: it is still
      // replaced, in place, as any writer would (without the
      // complete-or-untouched guarantee, which needs the directory).
      if (exists && (err == EACCES || err == EPERM)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) return failed(errno);
        return 0;
      }
      return failed(err);
    }
  }
  // A replaced file keeps its permissions (best effort: some file systems
  // have none to set).
  if (exists) (void)::fchmod(fd_, st.st_mode & 07777);
  return 0;
}

OutputFile::~OutputFile() { discard(); }

// Not const although it changes no member: it changes the file.
// NOLINTNEXTLINE(readability-make-member-function-const)
int OutputFile::write(const char* data, std::size_t size) noexcept {
  if (open_error_ != 0) return open_error_;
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
  if (open_error_ != 0) return open_error_;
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

void OutputFile::commit() {
  if (open_error_ != 0) stop_opening();
  const char* step = nullptr;
  if (const int err = commit(std::nothrow, &step)) stop(step, err);
}

int OutputFile::commit(std::nothrow_t /*tag*/, const char** step) noexcept {
  const auto failed = [&](const char* what, int err) {
    *step = what;
    discard();
    return err;
  };
  if (open_error_ != 0) return failed("cannot open", open_error_);
  if (::close(std::exchange(fd_, -1)) != 0) return failed("cannot close", errno);
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return failed("cannot replace", errno);
    temp_.clear();
  }
  return 0;
}

void OutputFile::fail(int err) {
  if (open_error_ != 0) stop_opening();
  stop("cannot write", err);
}

void OutputFile::stop_opening() {
  // The C library would have seen the name cut at its first NUL: another file.
  if (name_.find('\0') != std::string::npos) {
    fatal_diagnostic({who_ + ": cannot open '" + name_ + "': the file name holds a NUL byte"});
  }
  stop("cannot open", open_error_);
}

void OutputFile::stop(const char* what, int err) {
  discard();
  fatal_diagnostic({who_ + ": " + what + " '" + name_ + "': " + std::strerror(err)});
}

void OutputFile::discard() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace gridkit
