// Helpers for death tests whose child writes to both standard streams.
#pragma once

#include <unistd.h>

#include <cstdio>

// Sends the child's standard output into its standard error, so that the
// death-test matcher sees both streams in the order they were written.
inline void merge_stdout_into_stderr() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}
