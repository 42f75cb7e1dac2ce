// Internal: the process's named temporary files, for their removal by a
// signal handler.
#pragma once

#include <string_view>

namespace gridkit::detail {

// Records the temporary `name` in directory `dir`; returns its entry, or -1
// when every entry is taken (then nothing removes it but its owner). At most
// 64 are recorded at once. Allocates nothing.
int record_temporary(int dir, std::string_view name) noexcept;

// Forgets entry `entry` (nothing for -1). Call it after the file is gone or
// renamed and before `dir` is closed.
void forget_temporary(int entry) noexcept;

}  // namespace gridkit::detail
