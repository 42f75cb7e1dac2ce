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

// The file the name stands for: a symbolic link's target, followed.
std::string resolve(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char* const real = ::realpath(name.c_str(), nullptr);
  if (real == nullptr) return name;
  std::string path(real);
  std::free(real);
  return path;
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

SharedOutputFile::SharedOutputFile(MPI_Comm comm, std::string_view who, std::string_view name)
    : comm_(comm), who_(who), name_(name) {
  MPI_Comm_rank(comm_, &rank_);
  int level = MPI_THREAD_SINGLE;
  MPI_Query_thread(&level);
  concurrent_ = level == MPI_THREAD_MULTIPLE;
  const std::string opening = who_ + ": cannot open '" + gridkit::detail::escaped(name_) + "': ";
  if (rank_ == 0) {
    target_ = resolve(name_);
    struct stat st {};
    mode_t mode = 0;
    if (name_.find('\0') != std::string::npos) {
      error_ = opening + "the file name holds a NUL byte";
    } else if (::stat(target_.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        error_ = opening + "no regular file (MPI-IO writes at offsets)";
      } else if (::access(target_.c_str(), W_OK) != 0) {
        error_ = opening + std::strerror(errno);
      }
      mode = st.st_mode & 07777;
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (error_.empty()) {
      const std::size_t slash = target_.rfind('/');
      const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
      const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
      std::string temp = dir + "." + base.substr(0, 200) + ".XXXXXX";
      const int fd = ::mkstemp(temp.data());
      if (fd < 0) {
        error_ = opening + std::strerror(errno);
      } else {
        // The bits are given at the commit: a read-only mode now would keep
        // the ranks from opening it.
        temp_ = temp;
        mode_ = mode;
        ::close(fd);
      }
    }
  }
  std::string temp = error_.empty() ? temp_ : std::string();
  broadcast(comm_, 0, temp);
  if (temp.empty()) return;  // rank 0 could not make it: commit() reports
  const int rc = MPI_File_open(comm_, temp.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &file_);
  if (rc != MPI_SUCCESS) {
    file_ = MPI_FILE_NULL;
    record(opening + mpi_reason(rc));
  }
}

SharedOutputFile::~SharedOutputFile() {
  if (done_) return;
  if (file_ != MPI_FILE_NULL) MPI_File_close(&file_);
  if (rank_ == 0 && !temp_.empty()) ::unlink(temp_.c_str());
}

void SharedOutputFile::record(std::string message) noexcept {
  if (error_.empty()) error_ = std::move(message);
  failed_.store(true, std::memory_order_relaxed);
}

bool SharedOutputFile::write_at(std::uint64_t offset, const char* data, std::size_t size) noexcept {
  if (failed_.load(std::memory_order_relaxed) || file_ == MPI_FILE_NULL) return false;
  std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
  if (!concurrent_) hold.lock();
  // Counts are ints: large texts go in pieces.
  for (std::size_t done = 0; done < size;) {
    const int piece = static_cast<int>(std::min<std::size_t>(size - done, 1 << 30));
    MPI_Status status;
    const int rc =
        MPI_File_write_at(file_, static_cast<MPI_Offset>(offset) + static_cast<MPI_Offset>(done),
                          data + done, piece, MPI_BYTE, &status);
    int count = 0;
    if (rc == MPI_SUCCESS) MPI_Get_count(&status, MPI_BYTE, &count);
    // A short write goes on from where it stopped; one that writes nothing
    // is a failure (past a file-size limit, or a full disk).
    if (rc != MPI_SUCCESS || count <= 0) {
      if (!hold.owns_lock()) hold.lock();
      try {
        record(who_ + ": cannot write '" + gridkit::detail::escaped(name_) +
               "': " + (rc != MPI_SUCCESS ? mpi_reason(rc) : std::string(std::strerror(EIO))));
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

void SharedOutputFile::commit() {
  done_ = true;
  // Ranks that finish first wait for the others without spinning in MPI's
  // progress loop, which on a machine shared by several ranks takes a core
  // from those still computing.
  MPI_Request arrived = MPI_REQUEST_NULL;
  MPI_Ibarrier(comm_, &arrived);
  for (int all = 0; MPI_Test(&arrived, &all, MPI_STATUS_IGNORE) == MPI_SUCCESS && all == 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (file_ != MPI_FILE_NULL) {
    const int rc = MPI_File_close(&file_);
    if (rc != MPI_SUCCESS) {
      record(who_ + ": cannot close '" + gridkit::detail::escaped(name_) + "': " + mpi_reason(rc));
    }
  }
  try {
    agree(comm_, error_);
  } catch (const collective_error&) {
    if (rank_ == 0 && !temp_.empty()) ::unlink(temp_.c_str());
    throw;
  }
  if (rank_ == 0 &&
      (::chmod(temp_.c_str(), mode_) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0)) {
    record(who_ + ": cannot replace '" + gridkit::detail::escaped(name_) +
           "': " + std::strerror(errno));
    ::unlink(temp_.c_str());
  }
  agree(comm_, error_);
}

}  // namespace gridkit::mpi
