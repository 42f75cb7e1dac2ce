// One output file written by every rank of a communicator through MPI-IO,
// complete or untouched.
//
// Example:
//
//   int rank = 0;
//   MPI_Comm_rank(MPI_COMM_WORLD, &rank);
//   const std::string text = "line of rank " + std::to_string(rank % 10) + "\n";
//   gridkit::mpi::SharedOutputFile out(MPI_COMM_WORLD, "fractal", "big.dat");
//   // Each rank writes its own ranges, here one line of 15 bytes; a failure
//   // is kept for commit().
//   out.write_at(15 * static_cast<std::uint64_t>(rank), text.data(), text.size());
//   out.commit();  // every rank; throws collective_error on all if any failed
#pragma once

#include <mpi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "gridkit/utils/error.hpp"
#include "gridkit/utils/output_file.hpp"

namespace gridkit::mpi {

// Collective over `comm` (every rank calls the constructor, finish() and
// replace(), or commit(), with the same name). Rank 0 opens the name with a
// gridkit::OutputFile (gridkit/utils/output_file.hpp) with
// OutputOptions::shared, so that the file is complete or untouched as for
// gridkit's other writers, and replaced as they replace it: a symbolic link
// followed (a dangling one gets its target made), the temporary in the
// final file's directory (named as OutputOptions::shared says, which also
// removes those that rank 0 of a job killed on this machine left), a
// replaced file's permission bits, owner, group and extended attributes
// kept, and the same refusals before anything is written (a file the caller
// may not write, a mount point, another user's file in a sticky
// directory). Then every rank opens the temporary with MPI-IO; once every
// rank has written and closed it without error, rank 0 renames it over the
// name; otherwise the temporary is removed and an earlier file keeps its
// contents. The file system must show every rank the same directory (a
// shared file system for ranks on several machines). A name that exists but
// is no regular file (a FIFO, a device, a descriptor's name such as
// "/dev/stdout") is refused: MPI-IO writes at offsets.
//
// Ranks but rank 0 hold a gridkit::SignalCleanup of the temporary, so that
// in a program that called OutputFile::remove_temporaries_on_signal() a job
// ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE on any rank that lives
// (Open MPI ends a job's other ranks with SIGTERM when one dies) leaves no
// temporary.
//
// Messages begin with `who` and a colon and name the file as given:
// "<who>: cannot open '<name>': <reason>", "cannot write" (the system's
// reason where MPI leaves it in errno, as "File too large"), "cannot close",
// "cannot replace", and OutputFile's refusals.
class SharedOutputFile {
 public:
  // Collective. A failure to create or open does not throw here: error()
  // holds its message and finish() reports it. options.sync: every rank
  // syncs the file before it is closed, and rank 0 the directory after the
  // rename (durable, as OutputOptions::sync).
  SharedOutputFile(MPI_Comm comm, std::string_view who, std::string_view name,
                   const OutputOptions& options = {});
  SharedOutputFile(const SharedOutputFile&) = delete;
  SharedOutputFile& operator=(const SharedOutputFile&) = delete;
  // Without a commit(): must be reached by every rank (it closes the file
  // collectively); rank 0 removes the temporary.
  ~SharedOutputFile();

  // Empty, or this rank's first failure (to open, write or close, or the
  // caller's own), as finish() would report it. Not for concurrent callers
  // of write_at().
  [[nodiscard]] const std::string& error() const noexcept { return error_; }

  // Writes `size` bytes at `offset`. Thread-safe: where MPI runs with
  // MPI_THREAD_MULTIPLE, threads write at once (on disjoint ranges); else the
  // calls of one rank take turns, which MPI_THREAD_SERIALIZED allows. After
  // this rank's first failure it writes nothing more; returns false then.
  bool write_at(std::uint64_t offset, const char* data, std::size_t size) noexcept;

  // Records a failure of the caller's own ("<who>: <message>"), so that
  // finish() leaves the earlier file.
  void fail(const std::string& message);

  // Collective: closes the file on every rank, then rank 0 finishes its
  // OutputFile (OutputFile::finish()). Throws collective_error on every rank
  // when any failed, with the lowest failing rank's message; the temporary
  // is removed then.
  void finish();

  // Collective, after finish(): rank 0 renames the temporary over the name.
  // Throws collective_error on every rank when that failed.
  void replace();

  // finish(), then replace().
  void commit();

  // Rank 0's file, for a caller that replaces it together with files of its
  // own between finish() and replace() (whose rank 0 then renames nothing
  // more); nullptr on the other ranks and after a failure.
  [[nodiscard]] OutputFile* local_file() noexcept { return file_ ? &*file_ : nullptr; }

 private:
  void record(std::string message) noexcept;
  // Agrees on error_ across the ranks; on a failure rank 0 removes the
  // temporary and every rank throws.
  void settle();
  // Collective: rank 0's file takes `step` (a failure recorded), then settle().
  void on_rank_0(void (OutputFile::*step)());

  MPI_Comm comm_;
  int rank_ = 0;
  std::string who_;
  std::string name_;
  OutputOptions options_;
  std::optional<OutputFile> file_;        // rank 0's
  std::optional<SignalCleanup> cleanup_;  // the other ranks'
  MPI_File mpi_file_ = MPI_FILE_NULL;
  bool concurrent_ = false;  // MPI_THREAD_MULTIPLE: writes need no turns
  std::mutex lock_;
  std::atomic<bool> failed_{false};
  std::string error_;
  bool closed_ = false;  // finish() has closed the file
};

// Agrees on a failure across `comm`: every rank passes its message (empty for
// none) and its kind; when any message is non-empty, throws collective_error
// on every rank with the lowest failing rank's message and kind. Collective.
void agree(MPI_Comm comm, const std::string& message,
           error_kind kind = error_kind::cannot_write);

}  // namespace gridkit::mpi
