// OutputFile: an output file that is complete or untouched, and how it
// writes (OutputOptions).
//
// Example:
//
//   const std::string text = "1 2\n";
//   try {
//     gridkit::OutputFile out("mytool", "result.txt");
//     if (int err = out.write(text.data(), text.size()); err != 0) out.fail(err);
//     out.commit();  // only now does "result.txt" hold the new text
//   } catch (const gridkit::text_file_error& e) {
//     // "result.txt" keeps its earlier contents and no temporary is left.
//     std::cerr << e.what() << '\n';  // "mytool: cannot write 'result.txt': ..."
//   }
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "gridkit/export.hpp"
#include "gridkit/utils/text_file_error.hpp"

namespace gridkit {

// How an OutputFile writes.
struct OutputOptions {
  // Durable: fsync the file before it is renamed over the name, and its
  // directory after. Without it, any process failure still leaves the old
  // file or the new one, but after a power cut some file systems can show
  // the new name holding an empty or partial file; with it, the old file or
  // the new one survives that too. It costs a wait for the disk (on an ext4
  // disk, three times the time of writing a 26 MB file).
  bool sync = false;
  // The name "-" stands for standard output (descriptor 1), as for most
  // programs' command lines.
  bool dash_is_stdout = false;
  // For a file that other processes write too (the ranks of an MPI job): the
  // temporary is a named file from the open on, never an unnamed one, so
  // that they can open it by temporary_path(). Its name also tells the
  // process that made it (".", at most 150 bytes of the name, ".", 12 hex
  // digits, "." and a tag of the machine's boot, the PID namespace, the pid
  // and the process's start time), and the open first removes the shared
  // temporaries of the same name that a process of this machine made and
  // that no longer runs (killed by SIGKILL, say): none that another machine
  // made, none whose maker may live. Everything else is as for any
  // OutputFile.
  bool shared = false;
};

// An output file that is complete or untouched: the writer of savetxt and of
// the programs' own files.
//
// What a name gets:
// - A regular file, or a name not yet in use, gets its bytes through a new
//   temporary file in the same directory, which commit() renames over the
//   name once it is whole; on any failure the temporary goes and an earlier
//   file keeps its contents. On Linux the temporary is an unnamed file
//   (O_TMPFILE) that the kernel frees whatever ends the process, SIGKILL
//   included; it is given a hidden name only for the rename, from finish()
//   to replace() (microseconds, in which a SIGKILL leaves that name behind),
//   except with OutputOptions::shared.
//   Where the file system
//   has none, it is a hidden named file (".", at most 200 bytes of the name,
//   "." and 12 hex digits) that the destructor and fail() remove, and that a
//   signal removes only after remove_temporaries_on_signal().
// - A replaced file keeps its permission bits and, where the process may
//   set them, its owner, group, extended attributes and ACLs (but for those
//   named "user.gridkit.*", which describe its earlier contents); a new one gets
//   the caller's owner and the bits the umask leaves of 0666. The file is a
//   new one: other hard links to an earlier file keep the earlier bytes, and
//   the name is no longer one of them.
// - A symbolic link is followed (at most 40 in a row, as open(2) does; more
//   is ELOOP) and stays a link; the file it finally names is replaced.
// - Refused before anything is written, with the reason: an existing file
//   that the caller may not write; one in a directory where no temporary can
//   be made (a read-only or unwritable directory: writing the file in place
//   would leave it in part written on a failure); one that belongs to
//   another user in a sticky directory (the rename would be refused); one
//   that is a mount point (a bind-mounted file: the rename would fail with
//   EBUSY).
// - A name that stands for an open descriptor ("/dev/stdout",
//   "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N", or a link to one of
//   them) is written through that
//   descriptor at its current offset, whatever it is open to (a file, a
//   pipe, a socket, a terminal), as a shell's redirection would; the file
//   behind it is never replaced. So is anything else that is no regular file
//   (a FIFO, a device), opened under its name. There, what was written before
//   a failure stays written.
// - Names are worked on relative to a descriptor of their directory, so a
//   path of up to PATH_MAX - 1 bytes works whatever the temporary's name.
// Nothing but temporaries of the process's own OutputFile objects is ever
// removed, and with OutputOptions::shared the stale shared temporaries of
// the same name that it names. The object never takes descriptors 0, 1 or 2, even when they are
// closed.
//
// Signals: a process past its file-size limit (RLIMIT_FSIZE) gets SIGXFSZ,
// which ends it unless ignored; a program that wants the write to fail with
// EFBIG and be reported ignores SIGXFSZ, as gridkit's programs do.
//
// Errors: the constructor without std::nothrow, fail(), commit(), finish()
// and replace() throw gridkit::text_file_error (gridkit/utils/
// text_file_error.hpp) of kind cannot_write, with path() the name as given
// and os_error() the errno (std::system_category). Its what() begins with
// `who` and a colon, names the file as given and ends with the reason; bytes
// that are no printable ASCII show as \xHH. Before it is thrown, the file is
// closed and the temporary removed, so the name keeps its earlier file (or
// none; a failure to sync the directory comes after the name is replaced);
// the object then only reports that failure again: write() and
// write_at() return its errno, commit() and finish() throw it again. The
// std::nothrow constructor and commit(), write() and write_at() never throw
// it. Nothing here ends the process.
class GRIDKIT_EXPORT OutputFile {
 public:
  // Opens `name` for writing as above. A name that holds a NUL byte, one that
  // cannot be opened (the empty name included) or is refused throws
  // "<who>: cannot open '<name>': <reason>" or, for a refusal,
  // "<who>: cannot replace '<name>' safely: <why>"; nothing is opened or
  // created then. Memory that cannot be had while opening fails it as
  // ENOMEM.
  OutputFile(std::string_view who, std::string_view name, const OutputOptions& options = {});
  // The same, except that a name that cannot be opened throws nothing:
  // open_error() then holds the reason, write() and write_at() return it,
  // and fail() and commit() throw the open's error. For a caller that
  // finishes other work before it reports.
  OutputFile(std::string_view who, std::string_view name, std::nothrow_t /*tag*/,
             const OutputOptions& options = {});
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Without a successful commit(): closes the file and removes the temporary,
  // so the name keeps its earlier file (or none); so an exception that
  // leaves the object's scope takes the temporary with it. A process that
  // ends while the object lives (exit, a signal) runs no destructor: an
  // unnamed temporary goes with the process; a named one stays unless a
  // signal ends it after remove_temporaries_on_signal().
  ~OutputFile();

  // 0 when the file is open, else the errno of the failed open (EINVAL for a
  // name that holds a NUL byte).
  [[nodiscard]] int open_error() const noexcept { return open_error_; }

  // After a refused open (open_error() set): why a safe replacement is
  // impossible, as "cannot replace '<name>' safely: <why>" gives it; empty
  // for an open that failed otherwise.
  [[nodiscard]] const std::string& refusal() const noexcept { return refusal_; }

  // The name as given.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

  // A path of the temporary, from the directory the name was looked up in
  // (the working directory for a relative name, symbolic links followed),
  // while it has a name: from the open with OutputOptions::shared, else
  // from finish() to replace(); empty otherwise.
  [[nodiscard]] std::string temporary_path() const;

  // True when write_at() may be used: the bytes go to a temporary. False for
  // descriptors, FIFOs, devices and sockets, which take write() alone, in
  // order.
  [[nodiscard]] bool positional() const noexcept { return positional_; }

  // Appends `size` bytes, all of them (short writes and EINTR are retried).
  // Returns 0, or the errno of the failure (EIO for a write that takes no
  // byte; after the object's failure, that failure's errno; after commit(),
  // EBADF). Never throws, so that worker threads may call it; allocates
  // nothing.
  [[nodiscard]] int write(const char* data, std::size_t size) noexcept;

  // Writes `size` bytes at `offset` (pwrite, retried like write()); only when
  // positional(). Safe from several threads at once on disjoint ranges. Does
  // not move the position write() appends at. Returns 0 or the errno.
  [[nodiscard]] int write_at(std::uint64_t offset, const char* data, std::size_t size) noexcept;

  // Writes the `count` buffers of `parts` one after another from `offset`
  // (pwritev, in calls of at most IOV_MAX buffers, each retried like
  // write_at() over what is left), as write_at() of each would, in fewer
  // system calls; only when positional(). Returns 0 or the errno.
  [[nodiscard]] int write_at(std::uint64_t offset, const iovec* parts, int count) noexcept;

  // finish() then replace(): the name now holds what was written.
  void commit();

  // commit() for a caller that reports failures itself: returns 0, or the
  // errno of the failure with *step set to "cannot open", "cannot write",
  // "cannot close", "cannot replace" or "cannot sync", the temporary then
  // being removed (memory that cannot be had is ENOMEM). Never throws.
  [[nodiscard]] int commit(std::nothrow_t /*tag*/, const char** step) noexcept;

  // The first half of commit(), everything that can fail for want of room or
  // through the disk: in durable mode fsyncs the file, gives an unnamed
  // temporary its hidden name, and closes the file. Calling it again does
  // nothing. Failures throw
  // "<who>: cannot write '<name>': <reason>" or "<who>: cannot close ...",
  // the temporary removed; a file that could not be opened throws the open's
  // error.
  //
  // Files that belong together (a picture and its window) are committed
  // by commit_pair().
  void finish();

  // The second half of commit(), after finish(): renames the temporary over
  // the name, then in durable mode fsyncs the directory. A failure of the
  // rename removes the temporary and throws "<who>: cannot replace
  // '<name>': <reason>", one of the fsync (the name already replaced)
  // "<who>: cannot sync '<name>': <reason>". Nothing to rename for a
  // descriptor, FIFO or device.
  void replace();

  // commit() of two files that belong together (a picture and its
  // window): both are finished, then both names replaced, `first` first, or
  // neither. A failure of either's finish() or rename leaves both names as
  // they were, and throws that file's error; so does any catchable signal,
  // which waits, blocked in the calling thread, until both renames are done
  // (and then ends the process as it would have, the pair whole). Only
  // SIGKILL in the tenth of a millisecond between the renames, or a file system
  // that cannot exchange two names (RENAME_EXCHANGE; NFS, for one) and then
  // fails the second rename, can leave the first replaced and the second
  // not. Other threads of the caller should block those signals or leave
  // them to remove_temporaries_on_signal()'s handler, which waits for the
  // renames. In durable mode both directories are synced after both renames.
  // Where either is a descriptor, a FIFO or a device, the other is
  // committed alone.
  static void commit_pair(OutputFile& first, OutputFile& second);

  // Gives the file the extended attribute `name` with `value` (fsetxattr),
  // for a caller that describes the contents there; only before finish()
  // and when positional(). Returns 0, or the errno (ENOTSUP where the file
  // system keeps no such attributes; EBADF when no temporary is open).
  // Never throws.
  [[nodiscard]] int set_attribute(const char* name, std::string_view value) noexcept;

  // For the caller's own write failures (an errno that write() or write_at()
  // returned): removes the temporary, then throws
  // "<who>: cannot write '<name>': strerror(err)", or the open's error when
  // the file could not be opened. Always throws.
  [[noreturn]] void fail(int err);

  // The descriptor that `name` stands for ("/dev/stdout" and "-" when
  // options.dash_is_stdout give 1, "/dev/fd/3" gives 3), else -1.
  [[nodiscard]] static int descriptor_named(std::string_view name,
                                            const OutputOptions& options = {}) noexcept;

  // For a program's main, before anything else: opens /dev/null on each of
  // descriptors 0, 1 and 2 that is closed, so that no file opened later
  // takes the place of a standard stream (and progress lines meant for
  // standard output never land in a data file). Returns false when one could
  // not be opened.
  static bool open_standard_descriptors() noexcept;

  // Opt-in, for a program (a library never installs handlers behind its
  // caller's back): on SIGINT, SIGTERM, SIGHUP and SIGPIPE, named temporaries
  // of live OutputFile objects are removed, then the process dies of the same
  // signal, so that its parent sees the usual status. A signal that is
  // ignored when this is called stays ignored; a handler the program set
  // for one of them is replaced. The handler makes only async-signal-safe
  // calls; it knows up to 64 named temporaries at once (beyond that, their
  // objects alone remove them). Call it once, before any OutputFile is made
  // and before threads are started.
  static void remove_temporaries_on_signal() noexcept;

 private:
  // Opens the file; returns 0 or the errno, leaving the object closed.
  int open_file() noexcept;
  int open_path();
  // Records a failed open, leaving nothing behind; returns `err`.
  int open_failed(int err) noexcept;
  // With dir_ and base_ set: the temporary (or the file, when it is no
  // regular one); returns 0 or the errno, refusal_ set for a refusal.
  int open_target();
  // finish() and replace() without the throw: 0, or the errno with `what`
  // naming the step that failed.
  int finish_step(const char*& what);
  int replace_step(const char*& what);
  // What write() returns without a descriptor.
  [[nodiscard]] int closed_error() const noexcept;
  // Keeps the first failure for later calls, and leaves nothing behind.
  void give_up(const char* what, int err) noexcept;
  [[noreturn]] void throw_step(const char* what, int err);
  [[noreturn]] void throw_opening() const;
  // Throws "<who>: <what> '<name>'<after>: <reason>".
  [[noreturn]] void throw_with(const char* what, std::string_view reason, const char* after,
                               int err) const;
  // Closes the file and removes the temporary, if any.
  void discard() noexcept;

  std::string who_;
  std::string name_;
  OutputOptions options_;
  std::string base_;     // the last component of the file replaced, links followed
  std::string where_;    // the path of dir_, as the name and its links give it
  std::string temp_;     // the temporary's name in dir_, while it has one
  std::string refusal_;  // why a safe replacement is impossible, for the diagnostic
  int dir_ = -1;         // the directory of the file replaced
  int fd_ = -1;
  int slot_ = -1;  // the temporary's entry for the signal handler
  int mode_ = -1;  // the permission bits to give the file, if not the umask's
  int open_error_ = 0;
  bool positional_ = false;
  bool unnamed_ = false;   // the temporary is an O_TMPFILE file not yet linked
  bool finished_ = false;  // finish() has run
  // The first failure after the open, which later calls report again.
  const char* failed_step_ = nullptr;
  int failed_err_ = 0;
};

// For a process that writes into a temporary another process made (the
// ranks of an MPI job, into rank 0's OutputFile with OutputOptions::shared):
// while the object lives, the handler of
// OutputFile::remove_temporaries_on_signal() removes that file too, so that
// a job ended by signals leaves none behind whichever of its processes lives
// longest. Removing a temporary that is already renamed or gone does
// nothing (its name is unique). Allocates the name's directory descriptor;
// counts among the handler's 64 entries.
class GRIDKIT_EXPORT SignalCleanup {
 public:
  explicit SignalCleanup(std::string_view path) noexcept;
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;
  ~SignalCleanup();

 private:
  int dir_ = -1;
  int slot_ = -1;
};

}  // namespace gridkit
