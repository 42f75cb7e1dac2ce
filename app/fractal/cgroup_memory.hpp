// Internal: the memory limit of the control groups the process runs in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fractal::detail {

// The smallest memory limit set on the process's control group or any group
// above it, up to the root of its hierarchy's mount: cgroup v2's memory.max
// and, for a cgroup v1 memory hierarchy, memory.limit_in_bytes. The groups
// are found through /proc/self/cgroup and their mounts through
// /proc/self/mountinfo, every path taken under `root` ("/" for this machine;
// a directory laid out alike for a test). Nothing when no limit is set
// ("max") or nothing can be read. Allocates only texts.
[[nodiscard]] std::optional<std::uint64_t> cgroup_memory_limit(const std::string& root = "/");

}  // namespace fractal::detail
