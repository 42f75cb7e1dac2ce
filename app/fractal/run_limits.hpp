// Internal: what a run may take of the machine: threads, memory and the
// space of the output's file system.
#pragma once

#include <cstdint>
#include <string>

namespace fractal::detail {

// Threads started beyond this many per CPU the process may run on only add
// scratch and texts: they cannot compute more at once.
inline constexpr int threads_per_cpu = 4;

// The threads to start for `wanted` threads (gridkit::thread_count()) and
// `tiles` tiles: at most one per tile and threads_per_cpu per CPU of the
// process's affinity mask (sched_getaffinity), at least 1.
[[nodiscard]] int threads_to_start(int wanted, std::uint64_t tiles) noexcept;

// The bytes the tiles kept between rounds may take: three quarters of the
// smaller of the machine's physical memory (sysconf) and the memory limit of
// the process's control groups (cgroup_memory_limit), or 0 (no limit) where
// neither is known.
[[nodiscard]] std::uint64_t storage_limit() noexcept;

// Whether a file of `bytes` bytes may be written under `path`: an empty text
// when the file system that would take it (the file's own, or its
// directory's for a new file) has that many bytes free for the caller
// (statvfs), when its space cannot be told, or when `path` names a FIFO, a
// device or a socket; else the diagnostic "cannot write '<path>': it needs N
// bytes, its file system has M bytes free". Allocates only the texts.
[[nodiscard]] std::string free_space_problem(const std::string& path, std::uint64_t bytes);

}  // namespace fractal::detail
