// Internal: named temporaries that tell who made them, so that a later
// process can remove those whose maker is dead (killed by SIGKILL, say,
// before it could remove them itself).
#pragma once

#include <sys/types.h>

#include <string>

namespace gridkit::detail {

// What names process `pid` of this machine: a hash of the boot's identity
// and the process's PID namespace (16 hex digits), its pid and its start
// time, as "<machine>-<pid>-<start>"; empty when that cannot be told (no
// /proc, or no such process).
std::string process_tag(pid_t pid);

// A name for a temporary beside `base` that names this process too: ".", at
// most 150 bytes of `base`, ".", 12 hex digits, "." and process_tag of this
// process; temporary_name(base) where the tag cannot be had. Unlikely to
// exist; creation with O_EXCL settles it.
std::string owned_temporary_name(const std::string& base);

// Removes from directory `dir` the files named as owned_temporary_name
// names them for `base` whose maker ran on this machine (and PID namespace)
// and is no longer running: no other file, and none whose maker may live.
// Leaves everything as it is where the directory cannot be read.
void remove_stale_temporaries(int dir, const std::string& base) noexcept;

}  // namespace gridkit::detail
