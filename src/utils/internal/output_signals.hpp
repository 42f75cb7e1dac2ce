// Internal: the process's named temporary files, for their removal by a
// signal handler.
#pragma once

#include <signal.h>

#include <string_view>

namespace gridkit::detail {

// Records the temporary `name` in directory `dir`; returns its entry, or -1
// when every entry is taken (then nothing removes it but its owner). At most
// 64 are recorded at once. Allocates nothing.
int record_temporary(int dir, std::string_view name) noexcept;

// Forgets entry `entry` (nothing for -1). Call it after the file is gone or
// renamed and before `dir` is closed.
void forget_temporary(int entry) noexcept;

// While one lives, the calling thread takes no signal but those of a fault
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and the uncatchable
// ones: the others wait, blocked, until end() or the destructor; and the
// handler of OutputFile::remove_temporaries_on_signal, run on another
// thread, waits for that too before it removes anything. For steps that must
// all happen or none, such as renaming two files that belong together.
// Allocates nothing; one at a time in a process.
class DeferredSignals {
 public:
  DeferredSignals() noexcept;
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
  ~DeferredSignals() { end(); }

  // Lets the signals that waited in, now (a second call does nothing).
  void end() noexcept;

 private:
  sigset_t before_{};
  bool active_ = true;
};

}  // namespace gridkit::detail
