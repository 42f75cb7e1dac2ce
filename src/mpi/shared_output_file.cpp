// Rank 0 alone touches the directory (the temporary's creation, its rename or
// removal); the ranks share only the open file and their agreement.
#include "gridkit/mpi/shared_output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "gridkit/mpi/collective_error.hpp"
#include "gridkit/utils/text_file_error.hpp"
#include "internal/mpi_reason.hpp"
#include "utils/internal/stop_error.hpp"

namespace gridkit::mpi {

namespace {

using detail::mpi_reason;

// Sends `text` from rank `root` to every rank of `comm`.
void broadcast(MPI_Comm comm, int root, std::string& text) {
  long long length = static_cast<long long>(text.size());
  MPI_Bcast(&length, 1, MPI_LONG_LONG, root, comm);
  text.resize(static_cast<std::size_t>(length));
  // Broadcast counts are ints: long texts go in pieces.
  for (std::size_t done = 0; done < text.size();) {
    const int piece = static_cast<int>(std::min<std::size_t>(text.size() - done, INT_MAX / 2));
    MPI_Bcast(text.data() + done, piece, MPI_CHAR, root, comm);
    done += static_cast<std::size_t>(piece);
  }
}

// The reason of a failed MPI-IO write: the system's, where MPI leaves it in
// errno (Open MPI does), as fractal reports it; else MPI's own.
std::string write_reason(int rc, int err) {
  switch (err) {
    case EFBIG:
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EROFS:
    case EPERM:
    case EACCES:
    case ESTALE:
      return std::strerror(err);
    default:
      return rc != MPI_SUCCESS ? mpi_reason(rc) : std::string(std::strerror(EIO));
  }
}

}  // namespace

void agree(MPI_Comm comm, const std::string& message, error_kind kind) {
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const int mine = message.empty() ? size : rank;
  int lowest = size;
  MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, comm);
  if (lowest == size) return;
  std::string text = rank == lowest ? message : std::string();
  broadcast(comm, lowest, text);
  int code = static_cast<int>(kind);
  MPI_Bcast(&code, 1, MPI_INT, lowest, comm);
  throw collective_error(static_cast<error_kind>(code), text, lowest);
}

SharedOutputFile::SharedOutputFile(MPI_Comm comm, std::string_view who, std::string_view name,
                                   const OutputOptions& options)
    : comm_(comm), who_(who), name_(name), options_(options) {
  MPI_Comm_rank(comm_, &rank_);
  int level = MPI_THREAD_SINGLE;
  MPI_Query_thread(&level);
  concurrent_ = level == MPI_THREAD_MULTIPLE;
  const std::string opening = who_ + ": cannot open '" + gridkit::detail::escaped(name_) + "': ";
  const std::string no_offsets = opening + "no regular file (MPI-IO writes at offsets)";
  std::string temp;
  if (rank_ == 0) {
    // Looked at first: opening a FIFO for writing would wait for a reader.
    struct stat st {};
    if (name_.find('\0') == std::string::npos && ::stat(name_.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode)) {
      error_ = no_offsets;
    } else {
      try {
        OutputOptions shared = options_;
        shared.shared = true;
        shared.dash_is_stdout = false;
        file_.emplace(who_, name_, shared);
        if (!file_->positional()) {
          // A descriptor's name: what it stands for is written in order.
          file_.reset();
          error_ = no_offsets;
        } else {
          temp = file_->temporary_path();
        }
      } catch (const text_file_error& e) {
        error_ = e.what();
      } catch (const std::bad_alloc&) {
        error_ = opening + std::strerror(ENOMEM);
      }
    }
  }
  broadcast(comm_, 0, temp);
  if (temp.empty()) return;  // rank 0 could not make it: finish() reports
  if (rank_ != 0) cleanup_.emplace(temp);
  const int rc = MPI_File_open(comm_, temp.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &mpi_file_);
  if (rc != MPI_SUCCESS) {
    mpi_file_ = MPI_FILE_NULL;
    record(opening + mpi_reason(rc));
  }
}

SharedOutputFile::~SharedOutputFile() {
  if (mpi_file_ != MPI_FILE_NULL) MPI_File_close(&mpi_file_);
  // file_, destroyed, removes rank 0's temporary unless it was renamed.
}

void SharedOutputFile::record(std::string message) noexcept {
  if (error_.empty()) error_ = std::move(message);
  failed_.store(true, std::memory_order_relaxed);
}

bool SharedOutputFile::write_at(std::uint64_t offset, const char* data, std::size_t size) noexcept {
  if (failed_.load(std::memory_order_relaxed) || mpi_file_ == MPI_FILE_NULL) return false;
  std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
  if (!concurrent_) hold.lock();
  // Counts are ints: large texts go in pieces.
  for (std::size_t done = 0; done < size;) {
    const int piece = static_cast<int>(std::min<std::size_t>(size - done, 1 << 30));
    MPI_Status status;
    errno = 0;
    const int rc = MPI_File_write_at(mpi_file_,
                                     static_cast<MPI_Offset>(offset) + static_cast<MPI_Offset>(done),
                                     data + done, piece, MPI_BYTE, &status);
    const int err = errno;
    int count = 0;
    if (rc == MPI_SUCCESS) MPI_Get_count(&status, MPI_BYTE, &count);
    // A short write goes on from where it stopped; one that writes nothing
    // is a failure (past a file-size limit, or a full disk).
    if (rc != MPI_SUCCESS || count <= 0) {
      if (!hold.owns_lock()) hold.lock();
      try {
        record(who_ + ": cannot write '" + gridkit::detail::escaped(name_) +
               "': " + write_reason(rc, err));
      } catch (const std::bad_alloc&) {
        record(who_ + ": cannot write");
      }
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

void SharedOutputFile::fail(const std::string& message) {
  const std::lock_guard<std::mutex> hold(lock_);
  record(who_ + ": " + message);
}

void SharedOutputFile::settle() {
  try {
    agree(comm_, error_);
  } catch (const collective_error&) {
    file_.reset();
    throw;
  }
}

void SharedOutputFile::finish() {
  if (closed_) return;
  closed_ = true;
  // Ranks that finish first wait for the others without spinning in MPI's
  // progress loop, which on a machine shared by several ranks takes a core
  // from those still computing.
  MPI_Request arrived = MPI_REQUEST_NULL;
  MPI_Ibarrier(comm_, &arrived);
  for (int all = 0; MPI_Test(&arrived, &all, MPI_STATUS_IGNORE) == MPI_SUCCESS && all == 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (mpi_file_ != MPI_FILE_NULL) {
    int rc = options_.sync ? MPI_File_sync(mpi_file_) : MPI_SUCCESS;
    const char* step = "cannot write '";
    if (rc == MPI_SUCCESS) {
      rc = MPI_File_close(&mpi_file_);
      step = "cannot close '";
    } else {
      MPI_File_close(&mpi_file_);
    }
    mpi_file_ = MPI_FILE_NULL;
    if (rc != MPI_SUCCESS) {
      record(who_ + ": " + step + gridkit::detail::escaped(name_) + "': " + mpi_reason(rc));
    }
  }
  settle();
  on_rank_0(&OutputFile::finish);
}

void SharedOutputFile::replace() {
  finish();
  on_rank_0(&OutputFile::replace);
}

void SharedOutputFile::on_rank_0(void (OutputFile::*step)()) {
  if (file_) {
    try {
      ((*file_).*step)();
    } catch (const text_file_error& e) {
      record(e.what());
    }
  }
  settle();
}

void SharedOutputFile::commit() {
  finish();
  replace();
}

}  // namespace gridkit::mpi
