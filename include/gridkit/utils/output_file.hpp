#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "gridkit/export.hpp"

namespace gridkit {

// An output file that is complete or untouched: the writer of savetxt and of
// the programs' own files.
//
// A regular file, or a name not yet in use, gets its bytes through a new
// temporary file in the same directory, with a unique name (".", at most 200
// bytes of the file's name, "." and 12 hex digits), which commit()
// renames over the name once it is whole and closed; on any failure the
// temporary is removed and an earlier file keeps its contents. A replaced
// file keeps its permission bits, a new one gets those the umask leaves of
// 0666; either way the file is a new one, owned by the caller, and other hard
// links to an earlier file keep the earlier bytes. A symbolic link is followed
// and stays a link; the file it names is replaced. An existing file that the
// caller may not write is refused, even where its directory would allow the
// replacement. A file that the caller may write in a directory that it may not
// is rewritten in place, and then a failure can leave it in part written.
// Anything else that is no regular file (a FIFO, a device, a socket) is opened
// under the name and written in order, and what was written before a failure
// stays written there. Nothing but the object's own temporary is ever removed.
//
// Diagnostics begin with `who` and a colon, name the file as given and end
// with the operating system's reason; each stops the process through
// fatal_diagnostic (exit status 2).
class GRIDKIT_EXPORT OutputFile {
 public:
  // Opens `name` for writing as above. A name that holds a NUL byte, or one
  // that cannot be opened (the empty name included), stops the process with
  // "<who>: cannot open '<name>': <reason>".
  OutputFile(std::string_view who, std::string_view name);
  // The same, except that a name that cannot be opened does not stop the
  // process: open_error() then holds the reason, write() and write_at() return
  // it, and fail() and commit() stop with that "cannot open" diagnostic. For a
  // caller that finishes other work (its standard output, say) before it
  // reports.
  OutputFile(std::string_view who, std::string_view name, std::nothrow_t /*tag*/);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without a successful commit(): closes the file and removes the temporary,
  // so the name keeps its earlier file (or none). A process that ends while
  // the object lives (exit, a signal) runs no destructor: stop through fail()
  // to take the temporary away first.
  ~OutputFile();

  // 0 when the file is open, else the errno of the failed open (EINVAL for a
  // name that holds a NUL byte).
  [[nodiscard]] int open_error() const noexcept { return open_error_; }

  // The name as given.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

  // True when write_at() may be used: the bytes go to a regular file (the
  // temporary, or the file itself in place). False for FIFOs, devices and
  // sockets, which take write() alone, in order.
  [[nodiscard]] bool positional() const noexcept { return positional_; }

  // Appends `size` bytes, all of them (short writes and EINTR are retried).
  // Returns 0, or the errno of the failure (EIO for a write that takes no
  // byte). Never stops the process, so that worker threads may call it;
  // allocates nothing.
  [[nodiscard]] int write(const char* data, std::size_t size) noexcept;

  // Writes `size` bytes at `offset` (pwrite, retried like write()); only when
  // positional(). Safe from several threads at once on disjoint ranges. Does
  // not move the position write() appends at. Returns 0 or the errno.
  [[nodiscard]] int write_at(std::uint64_t offset, const char* data, std::size_t size) noexcept;

  // Closes the file, then renames the temporary over the name. A failure
  // removes the temporary and stops: "<who>: cannot close '<name>': <reason>"
  // or "<who>: cannot replace '<name>': <reason>".
  void commit();

  // commit() for a caller that reports failures itself (write_matrix throws
  // them as text_file_error): returns 0, or the errno of the failure with
  // *step set to "cannot open", "cannot close" or "cannot replace", the
  // temporary then being removed. Never stops the process.
  [[nodiscard]] int commit(std::nothrow_t /*tag*/, const char** step) noexcept;

  // For the caller's own write failures (an errno that write() or write_at()
  // returned): removes the temporary, then stops with
  // "<who>: cannot write '<name>': strerror(err)", or with the open's
  // diagnostic when the file could not be opened.
  [[noreturn]] void fail(int err);

 private:
  // Opens the file; returns 0 or the errno, leaving the object closed.
  int open_file();
  [[noreturn]] void stop(const char* what, int err);
  [[noreturn]] void stop_opening();
  // Closes the file and removes the temporary, if any.
  void discard() noexcept;

  std::string who_;
  std::string name_;
  std::string path_;  // the file written, links followed
  std::string temp_;  // the temporary while it exists
  int fd_ = -1;
  int open_error_ = 0;
  bool positional_ = false;
};

}  // namespace gridkit
