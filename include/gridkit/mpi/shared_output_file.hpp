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
#include <string>
#include <string_view>

#include "gridkit/utils/error.hpp"

namespace gridkit::mpi {

// Collective over `comm` (every rank calls the constructor and commit() with
// the same name). Rank 0 creates a new temporary file in the directory of the
// file `name` names (symbolic links followed), with a unique name (".", the
// file's name, "." and 6 random characters) and the permission bits of the
// file it replaces, or those the umask leaves of 0666 for a new one; then
// every rank opens it with MPI-IO. commit() renames it over the name once
// every rank has written and closed it without error; otherwise the temporary
// is removed and an earlier file keeps its contents. The file system must
// show every rank the same directory (a shared file system for ranks on
// several machines). A name that exists but is no regular file (a FIFO, a
// device) is refused: MPI-IO writes at offsets; so is an existing file the
// caller may not write.
//
// Messages begin with `who` and a colon and name the file as given:
// "<who>: cannot open '<name>': <reason>", "cannot write", "cannot close",
// "cannot replace".
class SharedOutputFile {
 public:
  // Collective. A failure to create or open does not throw here: error()
  // holds its message and commit() reports it.
  SharedOutputFile(MPI_Comm comm, std::string_view who, std::string_view name);
  SharedOutputFile(const SharedOutputFile&) = delete;
  SharedOutputFile& operator=(const SharedOutputFile&) = delete;
  // Without a commit(): must be reached by every rank (it closes the file
  // collectively); rank 0 removes the temporary.
  ~SharedOutputFile();

  // Empty, or this rank's first failure (to open, write or close, or the
  // caller's own), as commit() would report it. Not for concurrent callers
  // of write_at().
  [[nodiscard]] const std::string& error() const noexcept { return error_; }

  // Writes `size` bytes at `offset`. Thread-safe: where MPI runs with
  // MPI_THREAD_MULTIPLE, threads write at once (on disjoint ranges); else the
  // calls of one rank take turns, which MPI_THREAD_SERIALIZED allows. After
  // this rank's first failure it writes nothing more; returns false then.
  bool write_at(std::uint64_t offset, const char* data, std::size_t size) noexcept;

  // Records a failure of the caller's own ("<who>: <message>"), so that
  // commit() leaves the earlier file.
  void fail(const std::string& message);

  // Collective: closes the file on every rank, then rank 0 renames the
  // temporary over the name when no rank failed, or removes it. Throws
  // collective_error on every rank when any failed, with the lowest failing
  // rank's message.
  void commit();

 private:
  void record(std::string message) noexcept;

  MPI_Comm comm_;
  int rank_ = 0;
  std::string who_;
  std::string name_;
  std::string target_;  // links followed (rank 0)
  std::string temp_;
  unsigned mode_ = 0;  // the permission bits the file gets
  MPI_File file_ = MPI_FILE_NULL;
  bool concurrent_ = false;  // MPI_THREAD_MULTIPLE: writes need no turns
  std::mutex lock_;
  std::atomic<bool> failed_{false};
  std::string error_;
  bool done_ = false;
};

// Agrees on a failure across `comm`: every rank passes its message (empty for
// none) and its kind; when any message is non-empty, throws collective_error
// on every rank with the lowest failing rank's message and kind. Collective.
void agree(MPI_Comm comm, const std::string& message,
           error_kind kind = error_kind::cannot_write);

}  // namespace gridkit::mpi
