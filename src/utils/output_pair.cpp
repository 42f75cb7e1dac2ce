// Two names replaced together. The earlier files are held open (O_PATH)
// while their names change, so that neither rename frees an earlier file's
// blocks (over a file of gigabytes that takes a large part of a second on
// ext4, inside the rename); they are freed at the close, after both renames.
// The first name is exchanged with its temporary (RENAME_EXCHANGE) instead of
// renamed over, so that its earlier file keeps the temporary's name until the
// second rename has worked, and a failure of that rename can put it back.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "gridkit/utils/output_file.hpp"
#include "utils/internal/file_replacement.hpp"
#include "utils/internal/output_signals.hpp"

namespace gridkit {

namespace {

// Keeps the file `base` in `dir`, if there is one, from being freed while
// the object lives.
class Held {
 public:
  Held(int dir, const std::string& base) noexcept
      : fd_(detail::above_standard(
            ::openat(dir, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

void OutputFile::commit_pair(OutputFile& first, OutputFile& second) {
  first.finish();
  second.finish();
  if (first.temp_.empty() || second.temp_.empty()) {
    // At most one name to change (the other is a descriptor, a FIFO or a
    // device): no pair to keep together.
    first.replace();
    second.replace();
    return;
  }
  struct stat st {};
  const bool first_existed = ::fstatat(first.dir_, first.base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const Held held_first(first.dir_, first.base_);
  const Held held_second(second.dir_, second.base_);
  detail::DeferredSignals deferred;
  const bool exchanged = ::renameat2(first.dir_, first.temp_.c_str(), first.dir_,
                                     first.base_.c_str(), RENAME_EXCHANGE) == 0;
  if (!exchanged &&
      ::renameat(first.dir_, first.temp_.c_str(), first.dir_, first.base_.c_str()) != 0) {
    const int err = errno;
    deferred.end();
    first.throw_step("cannot replace", err);
  }
  if (::renameat(second.dir_, second.temp_.c_str(), second.dir_, second.base_.c_str()) != 0) {
    const int err = errno;
    // The first name back as it was: its earlier file, or no file. Renamed
    // over an earlier file where the file system cannot exchange names, it
    // stays replaced.
    if (exchanged) {
      (void)::renameat2(first.dir_, first.temp_.c_str(), first.dir_, first.base_.c_str(),
                        RENAME_EXCHANGE);
    } else if (!first_existed) {
      (void)::renameat(first.dir_, first.base_.c_str(), first.dir_, first.temp_.c_str());
    }
    first.give_up("cannot replace", err);
    deferred.end();
    second.throw_step("cannot replace", err);
  }
  // The earlier file, still held: its blocks are freed at the close.
  if (exchanged) (void)::unlinkat(first.dir_, first.temp_.c_str(), 0);
  for (OutputFile* f : {&first, &second}) {
    f->temp_.clear();
    detail::forget_temporary(std::exchange(f->slot_, -1));
  }
  deferred.end();
  for (OutputFile* f : {&first, &second}) {
    if (f->options_.sync && ::fsync(f->dir_) != 0) f->throw_step("cannot sync", errno);
    f->discard();
  }
}

}  // namespace gridkit
